// Descriptors: however a connection ends (the answer sent, the client
// hanging up while its request is worked on, a half-close, a refused
// request), and however many come at once, the server gives its
// descriptors back and serves again.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { KEY, exchange, gatewayFetch, json, signUp, uniqueEmail } from '../harness.mjs';
import {
  MODEL_KEY, answersLogged, descriptorsBack, eventually, gatewayHeaders, liveToken, onServer, openDescriptors, openSetUpLive,
  postText, rawConnection, requestAndHangUp, sendAndHangUp, signIn, statusOf, stillServing, withForwarding, withServer,
} from './fixture.mjs';

const speechBody = JSON.stringify({
  contents: [{ role: 'user', parts: [{ text: '오늘도 힘내세요, 대표님.' }] }],
  generationConfig: { responseModalities: ['AUDIO'], speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: 'Kore' } } } },
});

describe('descriptors under a long day of the program\'s own traffic', () => {
  const srv = withServer();

  test('2,000 requests as the program makes them leave no descriptor behind', { timeout: 300_000 }, async () => {
    const baseline = openDescriptors(srv.pid);
    const session = await signUp(srv.url);
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    const body = JSON.stringify({
      systemInstruction: { parts: [{ text: '답변에서 할 일을 뽑아 {"tasks": []} JSON으로만 답해.' }] },
      contents: [{ role: 'user', parts: [{ text: '펠토의 답변:\n1. 회의 준비' }] }],
      generationConfig: { maxOutputTokens: 800, responseMimeType: 'application/json' },
    });
    // The native gateway client: one connection per call.
    const nativeCall = () => requestAndHangUp(srv.url,
      `POST /functions/v1/gw HTTP/1.1\r\n${host}Accept: */*\r\nauthorization: Bearer ${session.access_token}\r\n` +
      `x-gemini-path: v1beta/models/gemini-3.5-flash:generateContent\r\ncontent-type: application/json\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    // The page: pooled keep-alive connections, preflights before its calls.
    const page = () => {
      const agent = new Agent({ keepAlive: true, maxSockets: 4 });
      const call = (method, path, headers, payload) => new Promise((resolve, reject) => {
        const req = request(`${srv.url}${path}`, { method, agent, headers: { origin: 'app://localhost', ...headers } }, (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode));
        });
        req.on('error', reject);
        req.end(payload);
      });
      return { agent, call };
    };
    const pageCalls = [
      (c) => c('OPTIONS', '/functions/v1/gw', { 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type,x-gemini-path' }),
      (c) => c('GET', '/auth/v1/user', { apikey: KEY, authorization: `Bearer ${session.access_token}` }),
      (c) => c('POST', '/functions/v1/gw/live-token', { authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' }),
      (c) => c('POST', '/functions/v1/gw', { authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json',
        'x-gemini-path': 'v1beta/models/gemini-3.5-flash:generateContent' }, body),
    ];
    let sent = 0;
    for (let round = 0; round < 10; round += 1) {
      const { agent, call } = page();
      await Promise.all(Array.from({ length: 10 }, async (_, lane) => {
        for (let i = 0; i < 10; i += 1) {
          assert.equal(await nativeCall(), 200);
          assert.equal(await pageCalls[(lane + i) % pageCalls.length](call), 200);
          sent += 2;
        }
      }));
      agent.destroy();  // the page's idle connections end
      // The voice widget's live socket, opened and closed by the page.
      const token = await liveToken(srv.url, session);
      for (let i = 0; i < 2; i += 1) {
        const live = await openSetUpLive(srv.url, token);
        live.close();
        await live.whenClosed;
      }
      const ok = await eventually(() => openDescriptors(srv.pid) <= baseline + 4);
      assert.ok(ok, `after ${sent} requests the server holds ${openDescriptors(srv.pid)} descriptors (${baseline} at start)`);
    }
    assert.equal(sent, 2000);
    assert.deepEqual(await json(await fetch(`${srv.url}/health`)), { status: 'ok' });
  });
});

describe('every way a client ends a request gives its descriptor back', () => {
  const srv = withServer([], { account: [uniqueEmail('ends'), 'ends-pass-1'] });
  const signInText = (email, password) => postText(srv.url, '/auth/v1/token?grant_type=password',
    { apikey: KEY, 'content-type': 'application/json' }, JSON.stringify({ email, password }));
  const signUpText = (email, password) => postText(srv.url, '/auth/v1/signup',
    { apikey: KEY, 'content-type': 'application/json' }, JSON.stringify({ email, password }));

  test('clients that hang up while their request is worked on', { timeout: 300_000 }, async () => {
    const batches = [
      ['sign-in', '/auth/v1/token', () => signInText(uniqueEmail('nobody'), 'some-pass-1')],
      ['sign-up', '/auth/v1/signup', () => signUpText(uniqueEmail('gone'), 'gone-pass-1')],
      ['speech', '/functions/v1/gw', () => postText(srv.url, '/functions/v1/gw',
        gatewayHeaders(srv.session, 'gemini-2.5-flash-preview-tts'), speechBody)],
    ];
    for (const [what, path, text] of batches) {
      const logged = answersLogged(srv, 'POST', path);
      // Ten at once, as many as the password workers take in.
      await Promise.all(Array.from({ length: 10 }, (_, i) => sendAndHangUp(srv.url, text(), null, `127.0.0.${i + 2}`)));
      // All ten worked off: each is logged once its answer is written.
      assert.ok(await eventually(() => answersLogged(srv, 'POST', path) >= logged + 10, 120_000),
        `${what}: ${answersLogged(srv, 'POST', path) - logged} of 10 answered`);
      await descriptorsBack(srv, srv.baseline, what);
    }
    // Still signing in.
    assert.equal((await signIn(srv.url, srv.session.email, 'ends-pass-1')).status, 200);
  });

  test('clients that half-close after sending get their answers', { timeout: 120_000 }, async () => {
    const email = uniqueEmail('half');
    const cases = [
      ['sign-up', signUpText(email, 'half-pass-1'), 200],
      ['sign-in', signInText(email, 'half-pass-1'), 200],
      ['wrong sign-in', signInText(email, 'wrong-pass-1'), 400],
      ['health', `GET /health HTTP/1.1\r\nHost: ${new URL(srv.url).host}\r\n\r\n`, 200],
    ];
    for (const [what, text, status] of cases) {
      const got = await exchange(srv.url, text, { halfClose: true });
      assert.equal(statusOf(got), status, `${what}: ${JSON.stringify(got.slice(0, 200))}`);
    }
    await descriptorsBack(srv, srv.baseline, 'half-closed requests');
  });

  test('requests the HTTP layer refuses get an answer that ends the connection', { timeout: 120_000 }, async () => {
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    const cases = [
      ['NUL in the path', `GET /health%00 HTTP/1.1\r\n${host}\r\n`],
      ['OPTIONS *', `OPTIONS * HTTP/1.1\r\n${host}\r\n`],
      ['a header line without a colon', `GET /health HTTP/1.1\r\n${host}no colon here\r\n\r\n`],
      ['an unknown version', `GET /health HTTP/7.1\r\n${host}\r\n`],
    ];
    for (let round = 0; round < 20; round += 1) {
      for (const [what, text] of cases) {
        // exchange() gives what came once the server ended the connection.
        const got = await exchange(srv.url, text);
        if (round === 0 && got) assert.match(got, /^connection: close$/im, `${what}: ${JSON.stringify(got.slice(0, 200))}`);
      }
    }
    await descriptorsBack(srv, srv.baseline, 'refused requests');
  });

  test('bad body lengths are refused with 400', { timeout: 120_000 }, async () => {
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    for (const length of ['-1', '18446744073709551616', '99999999999999999999999', '1x', '1, 2']) {
      const got = await exchange(srv.url, `POST /auth/v1/token?grant_type=password HTTP/1.1\r\n${host}apikey: ${KEY}\r\n` +
        `content-type: application/json\r\nContent-Length: ${length}\r\n\r\n{}`);
      assert.equal(statusOf(got), 400, `Content-Length: ${length}: ${JSON.stringify(got.slice(0, 200))}`);
    }
    await descriptorsBack(srv, srv.baseline, 'bad lengths');
  });
});

describe('a forwarded model call whose client hangs up', () => {
  const forwarding = withForwarding(MODEL_KEY, { account: true });

  test('gives back its descriptors once the model service answers', { timeout: 120_000 }, async () => {
    const { fake, srv } = forwarding;
    const { session, baseline } = srv;
    const call = postText(srv.url, '/functions/v1/gw', gatewayHeaders(session),
      JSON.stringify({ contents: [{ role: 'user', parts: [{ text: '안녕' }] }] }));
    fake.hold();
    const before = fake.seen.calls.length;
    // Each client hangs up once the model service has its call.
    for (let i = 1; i <= 10; i += 1) {
      await sendAndHangUp(srv.url, call, async () => {
        assert.ok(await eventually(() => fake.seen.calls.length >= before + i, 60_000), 'the call reached the model service');
      });
    }
    fake.release();
    await descriptorsBack(srv, baseline, 'forwarded calls hung up on');
    assert.equal((await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] })).status, 200);
  });
});

describe('a full descriptor table', () => {
  // Opens `count` connections that send nothing; gives them and how many
  // of them the server has closed so far.
  async function idleConnections(url, count) {
    const socks = [];
    let closed = 0;
    for (let i = 0; i < count; i += 1) {
      const s = await rawConnection(url);
      s.on('close', () => { closed += 1; });
      s.resume();
      socks.push(s);
    }
    return { socks, closed: () => closed };
  }

  test('past a limit of 256 descriptors, the server serves again once connections end', { timeout: 300_000 }, async () => {
    await onServer(['--read-timeout', '600'], { account: true, wrapper: ['prlimit', '--nofile=256:256'] }, async (srv) => {
      const { baseline } = srv;
      const idle = await idleConnections(srv.url, 300);
      assert.ok(await eventually(() => openDescriptors(srv.pid) >= 250, 60_000),
        `the server took ${openDescriptors(srv.pid)} descriptors`);
      for (const s of idle.socks) s.destroy();
      await descriptorsBack(srv, baseline, 'connections past the limit');
      await stillServing(srv);
    });
  });

  test('the soft descriptor limit is raised to the hard one at start', { timeout: 60_000 }, async () => {
    await onServer([], { wrapper: ['prlimit', '--nofile=256:4096'] }, async (srv) => {
      const limits = readFileSync(`/proc/${srv.pid}/limits`, 'utf8');
      assert.match(limits, /^Max open files\s+4096\s+4096\s/m);
    });
  });

  test('at most 512 connections are held; more are closed as they come', { timeout: 300_000 }, async () => {
    await onServer(['--read-timeout', '600'], { account: true }, async (srv) => {
      const { baseline } = srv;
      const idle = await idleConnections(srv.url, 600);
      assert.ok(await eventually(() => idle.closed() === 600 - 512, 60_000), `${idle.closed()} connections closed by the server`);
      assert.ok(openDescriptors(srv.pid) <= baseline + 512 + 4, `the server holds ${openDescriptors(srv.pid)} descriptors`);
      for (const s of idle.socks) s.destroy();
      await descriptorsBack(srv, baseline, 'connections over the cap');
      await stillServing(srv);
    });
  });
});
