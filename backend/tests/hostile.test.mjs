// Hostile and careless clients: huge header lists and lines, simple
// cross-site request shapes, control characters, half-sent requests, floods
// of sign-ins, bodies sent without credentials, live sockets that send
// endless messages or never read, and a long day of the program's own
// traffic. The server answers each with a clear 4xx (or close code), keeps
// its memory and descriptors bounded and keeps serving.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { Agent, createServer, request } from 'node:http';
import { connect } from 'node:net';
import { once } from 'node:events';
import { KEY, LIVE_PATH, exchange, startForwarding, gatewayFetch, json, openLive, signUp, startBackend, uniqueEmail } from './harness.mjs';

const FIXED_ALLOW_HEADERS = 'authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-gemini-path';

// The message of either error shape (account service or gateway).
const messageOf = (body) => body.msg ?? body.message ?? body.error?.message;

// A GET on a connection of its own (no pooled connection the server may
// have closed): status and JSON body.
function freshGet(url) {
  return new Promise((resolve, reject) => {
    const req = request(url, { agent: false, headers: { connection: 'close' } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('hostile requests', () => {
  let srv;
  let session;
  before(async () => {
    srv = await startBackend();
    session = await signUp(srv.url);
  });
  after(async () => {
    assert.equal(await srv.stop(), 0, 'the server ends cleanly');
  });

  async function stillServing() {
    assert.deepEqual(await json(await fetch(`${srv.url}/health`)), { status: 'ok' });
    const gw = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] });
    assert.equal(gw.status, 200);
  }

  test('preflights asking for thousands of headers are answered with the fixed list', async () => {
    // 12,000 one-letter names (about 24 KB) and 32,000 (about 64 KB).
    for (const count of [12_000, 32_000]) {
      const asked = Array.from({ length: count }, (_, i) => String.fromCharCode(97 + (i % 26))).join(',');
      for (const path of ['/auth/v1/token?grant_type=password', '/functions/v1/gw']) {
        const pre = await fetch(`${srv.url}${path}`, {
          method: 'OPTIONS',
          headers: { origin: 'app://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': asked },
        });
        assert.equal(pre.status, 200, `${count} names on ${path}`);
        assert.equal(pre.headers.get('access-control-allow-origin'), 'app://localhost');
        assert.equal(pre.headers.get('access-control-allow-headers'), FIXED_ALLOW_HEADERS);
      }
    }
    // A list that is not plain header names is not echoed either.
    const odd = await fetch(`${srv.url}/functions/v1/gw`, {
      method: 'OPTIONS',
      headers: { origin: 'app://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': 'a b, c' },
    });
    assert.equal(odd.headers.get('access-control-allow-headers'), FIXED_ALLOW_HEADERS);
    await stillServing();
  });

  test('very long model paths and timeline lines are read without trouble', async () => {
    const longModel = 'a'.repeat(40_000);
    const gw = await gatewayFetch(srv.url, session.access_token, longModel, { contents: [] });
    assert.equal(gw.status, 200);
    const badPath = await gatewayFetch(srv.url, session.access_token, null, { contents: [] },
      { 'x-gemini-path': `v1beta/models/${'b'.repeat(40_000)}:streamGenerateContent` });
    assert.equal(badPath.status, 400);
    const line = 'x'.repeat(300_000);
    const requests = [
      ['"sessions"', `활동 타임라인(위=과거, 아래=최신):\n10:00 ${line}\n10:01 ${line} — ${line}`],
      ['"tasks"', `펠토의 답변:\n- ${line}\n1. ${'y '.repeat(150_000)}`],
    ];
    for (const [system, user] of requests) {
      const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.1-flash-lite', {
        systemInstruction: { parts: [{ text: system }] },
        contents: [{ role: 'user', parts: [{ text: user }] }],
      });
      assert.equal(res.status, 200, system);
    }
    await stillServing();
  });

  test('refused request shapes: key in the query, bodies that are not JSON, control characters in e-mails', async () => {
    const json_ = { 'content-type': 'application/json' };
    const body = (email = uniqueEmail('shape')) => JSON.stringify({ email, password: 'pass-word-1' });
    const bearer = { authorization: `Bearer ${session.access_token}`, 'x-gemini-path': 'v1beta/models/m:generateContent' };
    const cases = [
      ['key in the query string (sign-up)', `/auth/v1/signup?apikey=${KEY}`, json_, body(), 401, /No API key/],
      ['key in the query string (sign-in)', `/auth/v1/token?grant_type=password&apikey=${KEY}`, json_, body(), 401, /No API key/],
      ['key in the query string (recovery)', `/auth/v1/recover?apikey=${KEY}`, json_, body(), 401, /No API key/],
      ['text/plain sign-up', '/auth/v1/signup', { apikey: KEY, 'content-type': 'text/plain' }, body(), 415, /application\/json/],
      ['text/plain sign-in', '/auth/v1/token?grant_type=password', { apikey: KEY, 'content-type': 'text/plain;charset=UTF-8' }, body(), 415, /application\/json/],
      ['form sign-up', '/auth/v1/signup', { apikey: KEY, 'content-type': 'application/x-www-form-urlencoded' }, body(), 415, /application\/json/],
      ['multipart recovery', '/auth/v1/recover', { apikey: KEY, 'content-type': 'multipart/form-data; boundary=x' }, body(), 415, /application\/json/],
      ['sign-up without a content type', '/auth/v1/signup', { apikey: KEY }, new TextEncoder().encode(body()), 415, /application\/json/],
      ['text/plain gateway body', '/functions/v1/gw', { ...bearer, 'content-type': 'text/plain' }, '{"contents":[]}', 415, /application\/json/],
      ['gateway body without a content type', '/functions/v1/gw', bearer, new TextEncoder().encode('{"contents":[]}'), 415, /application\/json/],
      ['NUL in the e-mail', '/auth/v1/signup', { apikey: KEY, ...json_ }, body('nul\u0000byte@example.com'), 400, /invalid format/],
      ['BEL in the e-mail', '/auth/v1/signup', { apikey: KEY, ...json_ }, body('bell@exam\u0007ple.com'), 400, /invalid format/],
      ['DEL in the e-mail', '/auth/v1/signup', { apikey: KEY, ...json_ }, body('del\u007f@example.com'), 400, /invalid format/],
      ['C1 control in the e-mail', '/auth/v1/signup', { apikey: KEY, ...json_ }, body('next\u0085line@example.com'), 400, /invalid format/],
      ['escape in the recovery e-mail', '/auth/v1/recover', { apikey: KEY, ...json_ }, body('esc\u001b@example.com'), 400, /invalid format/],
      // Password length counts every character sent, a NUL included.
      ['5 characters led by a NUL', '/auth/v1/signup', { apikey: KEY, ...json_ },
        JSON.stringify({ email: uniqueEmail('nul'), password: '\u0000abcd' }), 422, /at least 6 characters/],
      ['7 characters led by a NUL', '/auth/v1/signup', { apikey: KEY, ...json_ },
        JSON.stringify({ email: uniqueEmail('nul'), password: '\u0000abcdef' }), 200, null],
      ['6 characters with a NUL inside', '/auth/v1/signup', { apikey: KEY, ...json_ },
        JSON.stringify({ email: uniqueEmail('nul'), password: 'abc\u0000ef' }), 200, null],
      // The page's own shapes still go through.
      ['the page\'s sign-up', '/auth/v1/signup', { apikey: KEY, 'content-type': 'application/json;charset=UTF-8' }, body(), 200, null],
      ['upper-case media type', '/auth/v1/recover', { apikey: KEY, 'content-type': 'Application/JSON' }, body(), 200, null],
    ];
    for (const [name, path, headers, payload, status, message] of cases) {
      const res = await fetch(`${srv.url}${path}`, { method: 'POST', headers, body: payload });
      const answer = await json(res);
      assert.equal(res.status, status, `${name}: ${JSON.stringify(answer)}`);
      if (message) assert.match(messageOf(answer), message, name);
    }
    // A refused e-mail made no account.
    const signIn = await fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
      method: 'POST', headers: { apikey: KEY, ...json_ }, body: body('nul\u0000byte@example.com'),
    });
    assert.equal(signIn.status, 400);
    assert.match(messageOf(await json(signIn)), /Invalid login credentials/);
    await stillServing();
  });
});

describe('slow clients', () => {
  let srv;
  before(async () => { srv = await startBackend(['--read-timeout', '1']); });
  after(async () => { assert.equal(await srv.stop(), 0); });

  // Resolves once the server has closed a connection that sent `half` of a
  // request and then nothing.
  async function closedByServer(url, half = '') {
    const sock = connect(Number(new URL(url).port), '127.0.0.1');
    sock.on('error', () => {});
    await once(sock, 'connect');
    const closed = once(sock, 'close');
    sock.write(half);
    sock.resume();
    await closed;  // nothing else closes it
  }

  test('connections that stop sending half way through a request are closed', { timeout: 120_000 }, async () => {
    await Promise.all([
      '',
      'POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: ',
      'POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\ncontent-length: 100\r\n\r\n{"email"',
    ].map((half) => closedByServer(srv.url, half)));
    assert.deepEqual(await freshGet(`${srv.url}/health`), { status: 200, body: { status: 'ok' } });
  });

  test('an idle live socket and an answer slower than the time-out are not cut', { timeout: 120_000 }, async () => {
    // The live socket, idle while a half-sent request is timed out.
    const session = await signUp(srv.url);
    const token = await json(await fetch(`${srv.url}/functions/v1/gw/live-token`, {
      method: 'POST', headers: { authorization: `Bearer ${session.access_token}` },
    }));
    const live = openLive(srv.url, token.name);
    assert.ok(await live.opened);
    live.send({ setup: {} });
    assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
    await closedByServer(srv.url);
    assert.equal(live.ws.readyState, WebSocket.OPEN);
    live.send({ setup: {} });
    assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
    live.close();

    // A gateway answer the model service holds back until a half-sent
    // request to the same server has been timed out.
    let forwarding;
    const upstream = createServer(async (req, res) => {
      req.resume();
      await closedByServer(forwarding.url);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"candidates":[]}');
    });
    upstream.listen(0, '127.0.0.1');
    await once(upstream, 'listening');
    forwarding = await startBackend(['--read-timeout', '1', '--upstream', `http://127.0.0.1:${upstream.address().port}`],
      { PELTO_MODEL_KEY: 'model-key-for-tests' });
    try {
      const fwdSession = await signUp(forwarding.url);
      const gw = await gatewayFetch(forwarding.url, fwdSession.access_token, 'gemini-3.5-flash', { contents: [] });
      assert.equal(gw.status, 200);
      assert.deepEqual(await json(gw), { candidates: [] });
    } finally {
      assert.equal(await forwarding.stop(), 0);
      upstream.close();
    }
  });
});

describe('password hashing under a flood of sign-ins', () => {
  let srv;
  before(async () => { srv = await startBackend(); });
  after(async () => { assert.equal(await srv.stop(), 0); });

  const peakResidentKb = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

  test('200 concurrent sign-ins keep memory bounded, get 400 or 429, and a correct sign-in follows', { timeout: 300_000 }, async () => {
    const account = await signUp(srv.url, uniqueEmail('flood'), 'right-pass-1');
    const signIn = (password) => fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ email: account.email, password }),
    }).then(async (res) => ({ status: res.status, body: await json(res) }));
    const answers = await Promise.all(Array.from({ length: 200 }, (_, i) => signIn(`wrong-pass-${i}`)));
    const peak = peakResidentKb(srv.pid);
    assert.ok(peak < 300 * 1024, `peak resident memory ${Math.round(peak / 1024)} MB`);
    for (const { status, body } of answers) {
      assert.ok(status === 400 || status === 429, `status ${status}`);
      if (status === 400) assert.equal(body.msg, 'Invalid login credentials');
      else assert.deepEqual([body.code, body.error_code, typeof body.msg], ['over_request_rate_limit', 'over_request_rate_limit', 'string']);
    }
    const right = await signIn('right-pass-1');
    assert.equal(right.status, 200, JSON.stringify(right.body));
    assert.ok(right.body.access_token);
  });
});

describe('sign-ins while another account is flooded', () => {
  let srv;
  before(async () => { srv = await startBackend(); });
  after(async () => { assert.equal(await srv.stop(), 0); });

  const signIn = (email, password) => fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ email, password }),
  }).then(async (res) => ({ status: res.status, body: await json(res) }));

  // A sign-in sent, and the connection hung up on at once.
  async function signInAndHangUp(email, password) {
    const payload = JSON.stringify({ email, password });
    const sock = connect(Number(new URL(srv.url).port), '127.0.0.1');
    sock.on('error', () => {});
    await once(sock, 'connect');
    sock.end(`POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: ${new URL(srv.url).host}\r\napikey: ${KEY}\r\n` +
      `content-type: application/json\r\nContent-Length: ${Buffer.byteLength(payload)}\r\n\r\n${payload}`);
    await once(sock, 'finish');
    sock.destroy();
  }

  test('a flood of wrong passwords against one account leaves another account signing in', { timeout: 300_000 }, async () => {
    const victim = await signUp(srv.url, uniqueEmail('victim'), 'victim-pass-1');
    const user = await signUp(srv.url, uniqueEmail('user'), 'user-pass-1');
    let flooding = true;
    const floodStatuses = [];
    const nulStatuses = [];
    const flood = [
      // Ten clients that wait for their answers,
      ...Array.from({ length: 10 }, async (_, i) => {
        for (let n = 0; flooding; n += 1) floodStatuses.push((await signIn(victim.email, `wrong-${i}-${n}`)).status);
      }),
      // two that hang up at once,
      ...Array.from({ length: 2 }, async () => {
        while (flooding) await signInAndHangUp(victim.email, 'wrong-and-gone');
      }),
      // and one with an e-mail that no account can have.
      (async () => {
        while (flooding) nulStatuses.push((await signIn('nul\u0000byte@example.com', 'whatever-1')).status);
      })(),
    ];
    assert.ok(await eventually(() => floodStatuses.length >= 20, 60_000), 'the flood is under way');
    const mine = [];
    for (let i = 0; i < 10; i += 1) mine.push(await signIn(user.email, 'user-pass-1'));
    flooding = false;
    await Promise.all(flood);
    const through = mine.filter((a) => a.status === 200 && a.body.access_token).length;
    assert.ok(through >= 8, `the user got through ${through} times in 10: ${mine.map((a) => a.status)}`);
    assert.ok(floodStatuses.every((st) => st === 400 || st === 429), `flood answers ${[...new Set(floodStatuses)]}`);
    assert.ok(floodStatuses.includes(429), 'the flood is refused');
    // Refused as sign-up refuses it, without a hash: never a 429.
    assert.ok(nulStatuses.length > 0 && nulStatuses.every((st) => st === 400), `NUL e-mail answers ${[...new Set(nulStatuses)]}`);
  });
});

// ---------------------------------------------------------------- descriptors

const openDescriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

// Polls until `ok()` holds or `ms` have passed; gives whether it held.
async function eventually(ok, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await ok()) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One request on a connection of its own, which the client closes once the
// whole answer is in: the program's gateway client opens a new connection
// per call (kept alive by default, as HTTP/1.1 is) and drops it after.
async function requestAndHangUp(url, text) {
  const sock = connect(Number(new URL(url).port), '127.0.0.1');
  await once(sock, 'connect');
  sock.setEncoding('latin1');
  let got = '';
  const answered = new Promise((resolve, reject) => {
    sock.on('data', (d) => {
      got += d;
      const end = got.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/^content-length:\s*(\d+)/im.exec(got.slice(0, end))?.[1] ?? 0);
      if (got.length >= end + 4 + length) resolve(Number(got.split(' ')[1]));
    });
    sock.on('error', reject);
    sock.on('close', () => reject(new Error(`closed before a whole answer: ${got.slice(0, 200)}`)));
  });
  sock.write(text);
  const status = await answered;
  sock.destroy();
  return status;
}

describe('descriptors under a long day of the program\'s own traffic', () => {
  let srv;
  before(async () => { srv = await startBackend(); });
  after(async () => { assert.equal(await srv.stop(), 0); });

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
        const live = openLive(srv.url, token);
        assert.ok(await live.opened);
        live.send({ setup: {} });
        assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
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

// ---------------------------------------------------------------- bodies

// Sends only the head of a request (its body announced, none of it sent)
// and gives the answer, once the server has also ended the connection.
async function answerBeforeBody(url, head) {
  const sock = connect(Number(new URL(url).port), '127.0.0.1');
  sock.on('error', () => {});
  await once(sock, 'connect');
  sock.setEncoding('latin1');
  let got = '';
  sock.on('data', (d) => { got += d; });
  const closed = once(sock, 'close');
  sock.write(head);
  await closed;
  const end = got.indexOf('\r\n\r\n');
  assert.ok(end > 0, `no answer before the body: ${JSON.stringify(got.slice(0, 200))}`);
  return { status: Number(got.split(' ')[1]), head: got.slice(0, end), body: got.slice(end + 4) };
}

describe('credentials before bodies', () => {
  let srv;
  let session;
  before(async () => {
    srv = await startBackend();
    session = await signUp(srv.url);
  });
  after(async () => { assert.equal(await srv.stop(), 0); });

  test('a request without its key or bearer is refused from its headers, before any of its body', { timeout: 120_000 }, async () => {
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    const gw = 'x-gemini-path: v1beta/models/gemini-3.5-flash:generateContent\r\ncontent-type: application/json\r\n';
    const big = 64 * 1024 * 1024;
    const cases = [
      ['gateway without a bearer', `POST /functions/v1/gw HTTP/1.1\r\n${host}${gw}Content-Length: ${big}\r\n\r\n`, /Missing bearer token/],
      ['gateway with a bad bearer', `POST /functions/v1/gw HTTP/1.1\r\n${host}authorization: Bearer x.y.z\r\n${gw}Content-Length: ${big}\r\n\r\n`, /Invalid access token/],
      ['gateway with a chunked body', `POST /functions/v1/gw HTTP/1.1\r\n${host}${gw}Transfer-Encoding: chunked\r\n\r\n`, /Missing bearer token/],
      ['live token without a bearer', `POST /functions/v1/gw/live-token HTTP/1.1\r\n${host}content-type: application/json\r\nContent-Length: ${big}\r\n\r\n`, /Missing bearer token/],
      ['sign-up without the key', `POST /auth/v1/signup HTTP/1.1\r\n${host}content-type: application/json\r\nContent-Length: 1000000\r\n\r\n`, /No API key/],
      ['sign-in with a wrong key', `POST /auth/v1/token?grant_type=password HTTP/1.1\r\n${host}apikey: nope\r\ncontent-type: application/json\r\nContent-Length: 1000000\r\n\r\n`, /Invalid API key/],
    ];
    for (const [name, head, message] of cases) {
      const answer = await answerBeforeBody(srv.url, head);
      assert.equal(answer.status, 401, name);
      assert.match(answer.head, /^connection: close$/im, name);
      assert.match(messageOf(JSON.parse(answer.body)), message, name);
    }
    // With its credentials the same request is read whole as before.
    const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [], pad: 'x'.repeat(4 << 20) });
    assert.equal(res.status, 200);
  });
});

// ---------------------------------------------------------------- live socket

// A live socket spoken to frame by frame over a plain connection, so that
// a test can fragment its messages and stop reading at will.
async function rawLive(url, token) {
  const sock = connect(Number(new URL(url).port), '127.0.0.1');
  sock.on('error', () => {});
  await once(sock, 'connect');
  const key = randomBytes(16).toString('base64');
  sock.write(`GET ${LIVE_PATH}?access_token=${encodeURIComponent(token)} HTTP/1.1\r\nHost: ${new URL(url).host}\r\n` +
    `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  let buf = Buffer.alloc(0);
  const frames = [];  // {opcode, payload}
  const waiters = [];
  let ended = false;
  const wake = () => { for (const w of waiters.splice(0)) w(); };
  let upgraded = false;
  sock.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    if (!upgraded) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      assert.match(buf.subarray(0, end).toString('latin1'), /^HTTP\/1\.1 101 /);
      buf = buf.subarray(end + 4);
      upgraded = true;
    }
    for (;;) {
      if (buf.length < 2) break;
      let len = buf[1] & 0x7f;
      let at = 2;
      if (len === 126) { if (buf.length < 4) break; len = buf.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (buf.length < 10) break; len = Number(buf.readBigUInt64BE(2)); at = 10; }
      if (buf.length < at + len) break;
      frames.push({ opcode: buf[0] & 0x0f, payload: buf.subarray(at, at + len) });
      buf = buf.subarray(at + len);
    }
    wake();
  });
  sock.on('close', () => { ended = true; wake(); });
  const frame = (opcode, fin, payload) => {
    const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
    const head = data.length < 126 ? Buffer.from([0, 0x80 | data.length])
      : data.length < 65536 ? Buffer.from([0, 0x80 | 126, data.length >> 8, data.length & 0xff])
        : Buffer.concat([Buffer.from([0, 0x80 | 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(data.length)); return b; })()]);
    head[0] = (fin ? 0x80 : 0) | opcode;
    const mask = randomBytes(4);
    const masked = Buffer.alloc(data.length);
    for (let i = 0; i < data.length; i += 1) masked[i] = data[i] ^ mask[i & 3];
    return Buffer.concat([head, mask, masked]);
  };
  const closeFrame = () => frames.find((f) => f.opcode === 8);
  return {
    sock,
    frames,
    ended: () => ended,
    // Writes one frame; resolves once the connection takes more.
    async send(opcode, fin, payload) {
      if (!sock.write(frame(opcode, fin, payload)) && !ended) {
        await new Promise((resolve) => { sock.once('drain', resolve); sock.once('close', resolve); });
      }
    },
    sendJson(m) { return this.send(1, true, JSON.stringify(m)); },
    // Resolves once `ok()` holds for what came in, or the connection ended.
    async until(ok) {
      while (!ok() && !ended) await new Promise((r) => waiters.push(r));
      return ok();
    },
    closeFrame,
    closeCode: () => { const f = closeFrame(); return f && f.payload.length >= 2 ? f.payload.readUInt16BE(0) : null; },
    texts: () => frames.filter((f) => f.opcode === 1 || f.opcode === 2).length,
    messages: () => frames.filter((f) => f.opcode === 1 || f.opcode === 2).map((f) => JSON.parse(f.payload.toString('utf8'))),
  };
}

async function liveToken(url, session) {
  const res = await fetch(`${url}/functions/v1/gw/live-token`, {
    method: 'POST', headers: { authorization: `Bearer ${session.access_token}` },
  });
  return (await json(res)).name;
}

const residentKb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('live socket bounds', () => {
  let srv;
  let session;
  const answers = 48;
  before(async () => {
    // Large scripted answers, for a client that lets them pile up.
    const script = path.join(mkdtempSync(path.join(tmpdir(), 'pelto-live-script-')), 'script.json');
    const big = 'x'.repeat(1 << 20);
    writeFileSync(script, JSON.stringify({
      live: Array.from({ length: answers }, () => ({ messages: [{ serverContent: { outputTranscription: { text: big } } }] })),
    }));
    srv = await startBackend(['--script', script, '--test-control']);
    session = await signUp(srv.url);
  });
  after(async () => { assert.equal(await srv.stop(), 0); });

  const turn = (text) => ({ clientContent: { turns: [{ role: 'user', parts: [{ text }] }], turnComplete: true } });
  const closesLogged = () => srv.output().split('\n').filter((l) => l.startsWith('pelto-backend: live socket closed with ')).length;
  // Waits until the server has taken in the turn with this text, or has
  // closed the socket before it (what comes after a close is not taken).
  const receivedByServer = async (text, closesBefore) => {
    const seen = async () => {
      if (closesLogged() > closesBefore) return true;
      const log = await json(await fetch(`${srv.url}/__test/requests`));
      return log.live.some((m) => m.clientContent?.turns?.[0]?.parts?.[0]?.text === text);
    };
    assert.ok(await eventually(seen, 60_000), `the server never got "${text}"`);
  };

  test('a message fragmented past 1 MiB closes the socket with 1009', { timeout: 120_000 }, async () => {
    const live = await rawLive(srv.url, await liveToken(srv.url, session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.messages().length === 1));
    const before = residentKb(srv.pid);
    const piece = Buffer.alloc(64 * 1024, 0x61);
    let sent = 0;
    await live.send(1, false, piece);
    sent += piece.length;
    while (!live.closeFrame() && !live.ended() && sent < 64 * 1024 * 1024) {
      await live.send(0, false, piece);
      sent += piece.length;
      await new Promise(setImmediate);  // lets what came in be read
    }
    assert.ok(sent < 64 * 1024 * 1024 && await live.until(() => live.closeFrame()), `no close after ${sent} bytes in one message`);
    assert.equal(live.closeCode(), 1009);
    const grown = residentKb(srv.pid) - before;
    assert.ok(grown < 32 * 1024, `the server grew by ${Math.round(grown / 1024)} MB`);
    live.sock.destroy();
  });

  test('a client that sends turns and never reads is closed with 1008', { timeout: 120_000 }, async () => {
    // Answers piling up unsent (the scripted answers are 1 MiB each).
    const live = await rawLive(srv.url, await liveToken(srv.url, session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.messages().length === 1));
    live.sock.pause();
    let closes = closesLogged();
    for (let i = 0; i < answers; i += 1) await live.sendJson(turn(`answer me ${i}`));
    await receivedByServer(`answer me ${answers - 1}`, closes);
    live.sock.resume();
    const done = () => live.closeFrame() || live.texts() === 1 + answers;
    assert.ok(await live.until(done), 'the socket ended without a close');
    assert.equal(live.closeCode(), 1008, `${live.texts() - 1} answers of ${answers} came, and no close`);
    live.sock.destroy();

    // Turns sent faster than they are answered pile up too.
    const burst = await rawLive(srv.url, await liveToken(srv.url, session));
    await burst.sendJson({ setup: {} });
    assert.ok(await burst.until(() => burst.messages().length === 1));
    burst.sock.pause();
    closes = closesLogged();
    for (let i = 0; i < 200; i += 1) await burst.sendJson(turn(`turn ${i}`));
    await receivedByServer('turn 199', closes);
    burst.sock.resume();
    const ended = () => burst.closeFrame() || burst.messages().filter((m) => m.serverContent?.turnComplete).length === 200;
    assert.ok(await burst.until(ended), 'the socket ended without a close');
    assert.equal(burst.closeCode(), 1008);
    burst.sock.destroy();
  });
});

// A fake model service and a server forwarding to it with model-service
// key `key`, for the tests of one describe block.
function forwardingServer(key) {
  const both = {};
  before(async () => { Object.assign(both, await startForwarding(key)); });
  after(async () => {
    assert.equal(await both.srv.stop(), 0);
    both.fake.server.close();
  });
  return both;
}

describe('relayed live socket bounds', () => {
  const forwarding = forwardingServer('live-model-key-for-tests');

  test('a client that does not read what the model service sends is closed with 1008', { timeout: 120_000 }, async () => {
    const { fake, srv } = forwarding;
    const session = await signUp(srv.url);
    const live = await rawLive(srv.url, await liveToken(srv.url, session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.texts() === 1));
    live.sock.pause();
    await live.sendJson({ clientContent: { turns: [{ role: 'user', parts: [{ text: 'flood' }] }], turnComplete: true } });
    // Resumed once the model service has handed all its answers over.
    assert.ok(await eventually(() => fake.seen.flooded, 60_000), 'the model service sent its answers');
    live.sock.resume();
    assert.ok(await live.until(() => live.closeFrame() || live.texts() === 1 + 48), 'the socket ended without a close');
    assert.equal(live.closeCode(), 1008, `${live.texts() - 1} answers of 48 came, and no close`);
    live.sock.destroy();
  });
});

// ---------------------------------------------------------------- every way a connection ends

// Descriptors of the server back within a few of `baseline`, however long
// the server takes to let its connections go.
async function descriptorsBack(srv, baseline, what) {
  const ok = await eventually(() => openDescriptors(srv.pid) <= baseline + 4, 60_000);
  assert.ok(ok, `${what}: the server holds ${openDescriptors(srv.pid)} descriptors (${baseline} before)`);
}

// Sends `text` on a connection of its own and hangs up once it is sent;
// `whenWorkedOn`, when given, is awaited first (the server has the request).
// `from` is the loopback address to send from: each its own client to the
// server's per-address budget.
async function sendAndHangUp(url, text, whenWorkedOn = null, from = '127.0.0.1') {
  const sock = connect({ port: Number(new URL(url).port), host: '127.0.0.1', localAddress: from });
  sock.on('error', () => {});
  await once(sock, 'connect');
  sock.write(text);
  if (whenWorkedOn) await whenWorkedOn();
  else await new Promise((resolve) => sock.write('', resolve));
  sock.destroy();
}

// Sends `text`, ends the sending side at once (a half-close) and gives what
// the server sent until it ended the connection.
async function sendHalfClosed(url, text) {
  const sock = connect({ port: Number(new URL(url).port), host: '127.0.0.1', allowHalfOpen: true });
  sock.on('error', () => {});
  await once(sock, 'connect');
  sock.setEncoding('latin1');
  let got = '';
  sock.on('data', (d) => { got += d; });
  const ended = once(sock, 'end');
  sock.end(text);
  await ended;
  sock.destroy();
  return got;
}

const statusOf = (raw) => Number(raw.split(' ')[1]);

function postText(url, path, headers, body) {
  const lines = Object.entries({ Host: new URL(url).host, ...headers, 'Content-Length': Buffer.byteLength(body) })
    .map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return `POST ${path} HTTP/1.1\r\n${lines}\r\n${body}`;
}

const speechBody = JSON.stringify({
  contents: [{ role: 'user', parts: [{ text: '오늘도 힘내세요, 대표님.' }] }],
  generationConfig: { responseModalities: ['AUDIO'], speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: 'Kore' } } } },
});

describe('every way a client ends a request gives its descriptor back', () => {
  let srv;
  let session;
  let baseline;
  const signInText = (email, password) => postText(srv.url, '/auth/v1/token?grant_type=password',
    { apikey: KEY, 'content-type': 'application/json' }, JSON.stringify({ email, password }));
  const signUpText = (email, password) => postText(srv.url, '/auth/v1/signup',
    { apikey: KEY, 'content-type': 'application/json' }, JSON.stringify({ email, password }));
  before(async () => {
    srv = await startBackend();
    session = await signUp(srv.url, uniqueEmail('ends'), 'ends-pass-1');
    baseline = openDescriptors(srv.pid);
  });
  after(async () => { assert.equal(await srv.stop(), 0); });

  test('clients that hang up while their request is worked on', { timeout: 300_000 }, async () => {
    const batches = [
      ['sign-in', () => signInText(uniqueEmail('nobody'), 'some-pass-1')],
      ['sign-up', () => signUpText(uniqueEmail('gone'), 'gone-pass-1')],
      ['speech', () => postText(srv.url, '/functions/v1/gw', {
        authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json',
        'x-gemini-path': 'v1beta/models/gemini-2.5-flash-preview-tts:generateContent',
      }, speechBody)],
    ];
    for (const [what, text] of batches) {
      // Ten at once, as many as the password workers take in.
      await Promise.all(Array.from({ length: 10 }, (_, i) => sendAndHangUp(srv.url, text(), null, `127.0.0.${i + 2}`)));
      await descriptorsBack(srv, baseline, what);
    }
    // Still signing in.
    const res = await fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
      method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ email: session.email, password: 'ends-pass-1' }),
    });
    assert.equal(res.status, 200);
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
      const got = await sendHalfClosed(srv.url, text);
      assert.equal(statusOf(got), status, `${what}: ${JSON.stringify(got.slice(0, 200))}`);
    }
    await descriptorsBack(srv, baseline, 'half-closed requests');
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
    await descriptorsBack(srv, baseline, 'refused requests');
  });

  test('bad body lengths are refused with 400', { timeout: 120_000 }, async () => {
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    for (const length of ['-1', '18446744073709551616', '99999999999999999999999', '1x', '1, 2']) {
      const got = await exchange(srv.url, `POST /auth/v1/token?grant_type=password HTTP/1.1\r\n${host}apikey: ${KEY}\r\n` +
        `content-type: application/json\r\nContent-Length: ${length}\r\n\r\n{}`);
      assert.equal(statusOf(got), 400, `Content-Length: ${length}: ${JSON.stringify(got.slice(0, 200))}`);
    }
    await descriptorsBack(srv, baseline, 'bad lengths');
  });
});

describe('a forwarded model call whose client hangs up', () => {
  const forwarding = forwardingServer('model-key-for-tests');

  test('gives back its descriptors once the model service answers', { timeout: 120_000 }, async () => {
    const { fake, srv } = forwarding;
    const session = await signUp(srv.url);
    const baseline = openDescriptors(srv.pid);
    const call = postText(srv.url, '/functions/v1/gw', {
      authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json',
      'x-gemini-path': 'v1beta/models/gemini-3.5-flash:generateContent',
    }, JSON.stringify({ contents: [{ role: 'user', parts: [{ text: '안녕' }] }] }));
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

describe('live sockets give their descriptors back, however they end', () => {
  let srv;
  let session;
  let baseline;
  before(async () => {
    srv = await startBackend(['--test-control']);
    session = await signUp(srv.url);
    baseline = openDescriptors(srv.pid);
  });
  after(async () => { assert.equal(await srv.stop(), 0); });

  const turn = (text) => ({ clientContent: { turns: [{ role: 'user', parts: [{ text }] }], turnComplete: true } });
  // A raw live socket with its setup answered.
  async function setUp() {
    const live = await rawLive(srv.url, await liveToken(srv.url, session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.messages().length === 1), 'setup answered');
    return live;
  }
  const closedWith = async (live, code) => {
    assert.ok(await live.until(() => live.closeFrame()), 'a close came');
    assert.equal(live.closeCode(), code);
    live.sock.destroy();
  };

  const ways = [
    ['the client closes', async () => {
      const live = openLive(srv.url, await liveToken(srv.url, session));
      assert.ok(await live.opened);
      live.send({ setup: {} });
      assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
      live.close();
      await live.whenClosed;
    }],
    ['the client hangs up without a close', async () => (await setUp()).sock.destroy()],
    ['the client half-closes', async () => {
      const live = await setUp();
      live.sock.end();
      await live.until(() => false);  // until the server ends it too
    }],
    ['the client hangs up while its answer is made', async () => {
      const live = await setUp();
      await live.sendJson(turn('안녕'));
      live.sock.destroy();
    }],
    ['the server closes as a script says', async () => {
      const script = await fetch(`${srv.url}/__test/script`, {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ live: [{ messages: [{ serverContent: { turnComplete: true } }], close: 1011, closeReason: 'scripted' }] }),
      });
      assert.equal(script.status, 200);
      const live = await setUp();
      await live.sendJson(turn('끝내줘'));
      await closedWith(live, 1011);
    }],
    ['a message too big', async () => {
      const live = await setUp();
      await live.send(1, true, Buffer.alloc((1 << 20) + 1, 0x61));
      await closedWith(live, 1009);
    }],
    ['a frame that breaks the protocol', async () => {
      const live = await setUp();
      await live.send(3, true, 'reserved opcode');
      await closedWith(live, 1002);
    }],
    ['a refused handshake', async () => {
      assert.equal(await openLive(srv.url, 'auth_tokens/made-up').opened, false);
    }],
  ];

  test('each way, five times', { timeout: 300_000 }, async () => {
    for (const [what, end] of ways) {
      for (let i = 0; i < 5; i += 1) await end();
      await descriptorsBack(srv, baseline, what);
    }
  });
});

describe('relayed live sockets give their descriptors back, however they end', () => {
  const forwarding = forwardingServer('live-model-key-for-tests');

  test('the model service closes, the client closes, the client hangs up', { timeout: 300_000 }, async () => {
    const { srv } = forwarding;
    const session = await signUp(srv.url);
    const baseline = openDescriptors(srv.pid);
    const setUp = async () => {
      const live = await rawLive(srv.url, await liveToken(srv.url, session));
      await live.sendJson({ setup: {} });
      assert.ok(await live.until(() => live.texts() === 1), 'setup answered');
      return live;
    };
    const ways = [
      ['the model service closes', async () => {
        const live = await setUp();
        await live.sendJson({ realtimeInput: { activityEnd: {} } });
        assert.ok(await live.until(() => live.closeFrame()));
        assert.equal(live.closeCode(), 1011);
        live.sock.destroy();
      }],
      ['the client closes', async () => {
        const live = openLive(srv.url, await liveToken(srv.url, session));
        assert.ok(await live.opened);
        live.send({ setup: {} });
        assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
        live.close();
        await live.whenClosed;
      }],
      ['the client hangs up', async () => (await setUp()).sock.destroy()],
    ];
    for (const [what, end] of ways) {
      for (let i = 0; i < 5; i += 1) await end();
      await descriptorsBack(srv, baseline, what);
    }
  });
});

describe('live socket protocol', () => {
  let srv;
  let session;
  before(async () => {
    srv = await startBackend();
    session = await signUp(srv.url);
  });
  after(async () => { assert.equal(await srv.stop(), 0); });

  test('a close for a message too big ends as soon as the client answers it', { timeout: 120_000 }, async () => {
    // A read time-out of 3 s, shorter than the library's own wait for an
    // answer to a close.
    const quick = await startBackend(['--read-timeout', '3']);
    try {
      const live = await rawLive(quick.url, await liveToken(quick.url, await signUp(quick.url)));
      await live.sendJson({ setup: {} });
      assert.ok(await live.until(() => live.messages().length === 1));
      await live.send(1, true, Buffer.alloc((1 << 20) + 1, 0x61));
      assert.ok(await live.until(() => live.closeFrame()), 'a close came');
      assert.equal(live.closeCode(), 1009);
      // The answering close, and a connection that sends nothing, which the
      // server closes after its read time-out: the live socket ends first.
      const order = [];
      const silent = connect(Number(new URL(quick.url).port), '127.0.0.1');
      silent.on('error', () => {});
      silent.resume();
      silent.on('close', () => order.push('silent connection timed out'));
      await live.send(8, true, Buffer.from([0x03, 0xf1]));
      await live.until(() => false);
      order.push('live socket ended');
      await once(silent, 'close');
      assert.deepEqual(order, ['live socket ended', 'silent connection timed out']);
    } finally {
      assert.equal(await quick.stop(), 0);
    }
  });

  test('a frame length with its top bit set is a protocol error (1002)', { timeout: 120_000 }, async () => {
    const live = await rawLive(srv.url, await liveToken(srv.url, session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.messages().length === 1));
    // FIN + text, masked, 64-bit length 0x8000000000000001, a mask key.
    live.sock.write(Buffer.from([0x81, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4]));
    assert.ok(await live.until(() => live.closeFrame()), 'a close came');
    assert.equal(live.closeCode(), 1002);
    live.sock.destroy();
  });

  test('a handshake of another WebSocket version gets 426 naming version 13', { timeout: 60_000 }, async () => {
    const token = await liveToken(srv.url, session);
    const got = await exchange(srv.url, `GET ${LIVE_PATH}?access_token=${encodeURIComponent(token)} HTTP/1.1\r\n` +
      `Host: ${new URL(srv.url).host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 8\r\n\r\n`);
    assert.equal(statusOf(got), 426, JSON.stringify(got.slice(0, 300)));
    assert.match(got, /^sec-websocket-version: 13\r$/im);
  });

  test('a client that pings and never reads is closed with 1008, and the server stays small', { timeout: 300_000 }, async () => {
    const live = await rawLive(srv.url, await liveToken(srv.url, session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.messages().length === 1));
    live.sock.pause();
    const before = residentKb(srv.pid);
    const ping = Buffer.alloc(125, 0x70);
    // Pings go on until the server says it closes the socket (or 48 MB have
    // gone): the close then waits for the client to read up to it, which
    // it must do before the server's wait for an answering close runs out.
    const from = srv.output().length;
    const closing = () => srv.output().includes('live socket closed with 1008', from);
    let sent = 0;
    while (sent < 48 * 1024 * 1024 && !live.ended() && !closing()) {
      await live.send(9, true, ping);
      sent += ping.length;
      // The connection may take every write at once: let the server's
      // output in now and then.
      if (sent % (64 * 1024) < ping.length) await new Promise((next) => setImmediate(next));
    }
    const grown = residentKb(srv.pid) - before;
    live.sock.resume();
    assert.ok(await live.until(() => live.closeFrame()), `no close after ${sent} bytes of pings`);
    assert.equal(live.closeCode(), 1008);
    assert.ok(grown < 24 * 1024, `the server grew by ${Math.round(grown / 1024)} MB`);
    live.sock.destroy();
  });
});

// ---------------------------------------------------------------- descriptor limits

describe('a full descriptor table', () => {
  // Opens `count` connections that send nothing; gives them and how many
  // of them the server has closed so far.
  async function idleConnections(url, count) {
    const socks = [];
    let closed = 0;
    for (let i = 0; i < count; i += 1) {
      const s = connect(Number(new URL(url).port), '127.0.0.1');
      s.on('error', () => {});
      s.on('close', () => { closed += 1; });
      s.resume();
      await once(s, 'connect');
      socks.push(s);
    }
    return { socks, closed: () => closed };
  }
  async function servingAgain(srv, session) {
    assert.deepEqual(await freshGet(`${srv.url}/health`), { status: 200, body: { status: 'ok' } });
    const res = await fetch(`${srv.url}/auth/v1/token?grant_type=password`, {
      method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ email: session.email, password: session.password }),
    });
    assert.equal(res.status, 200);
    assert.equal((await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] })).status, 200);
  }

  test('past a limit of 256 descriptors, the server serves again once connections end', { timeout: 300_000 }, async () => {
    const srv = await startBackend(['--read-timeout', '600'], {}, { wrapper: ['prlimit', '--nofile=256:256'] });
    try {
      const session = await signUp(srv.url);
      const baseline = openDescriptors(srv.pid);
      const idle = await idleConnections(srv.url, 300);
      assert.ok(await eventually(() => openDescriptors(srv.pid) >= 250, 60_000),
        `the server took ${openDescriptors(srv.pid)} descriptors`);
      for (const s of idle.socks) s.destroy();
      await descriptorsBack(srv, baseline, 'connections past the limit');
      await servingAgain(srv, session);
    } finally {
      assert.equal(await srv.stop(), 0);
    }
  });

  test('the soft descriptor limit is raised to the hard one at start', { timeout: 60_000 }, async () => {
    const srv = await startBackend([], {}, { wrapper: ['prlimit', '--nofile=256:4096'] });
    try {
      const limits = readFileSync(`/proc/${srv.pid}/limits`, 'utf8');
      assert.match(limits, /^Max open files\s+4096\s+4096\s/m);
    } finally {
      assert.equal(await srv.stop(), 0);
    }
  });

  test('at most 512 connections are held; more are closed as they come', { timeout: 300_000 }, async () => {
    const srv = await startBackend(['--read-timeout', '600']);
    try {
      const session = await signUp(srv.url);
      const baseline = openDescriptors(srv.pid);
      const idle = await idleConnections(srv.url, 600);
      assert.ok(await eventually(() => idle.closed() === 600 - 512, 60_000), `${idle.closed()} connections closed by the server`);
      assert.ok(openDescriptors(srv.pid) <= baseline + 512 + 4, `the server holds ${openDescriptors(srv.pid)} descriptors`);
      for (const s of idle.socks) s.destroy();
      await descriptorsBack(srv, baseline, 'connections over the cap');
      await servingAgain(srv, session);
    } finally {
      assert.equal(await srv.stop(), 0);
    }
  });
});

// ---------------------------------------------------------------- request log

describe('the request log', () => {
  test('escapes control characters and cuts long paths', { timeout: 60_000 }, async () => {
    const srv = await startBackend();
    try {
      const host = `Host: ${new URL(srv.url).host}\r\n`;
      const paths = ['/x%0Aforged%201%20200', '/esc%1B[31mred', '/next\u0085line', '/sep\u2028arator', `/${'p'.repeat(5000)}`];
      for (const p of paths) await exchange(srv.url, Buffer.from(`GET ${p} HTTP/1.1\r\n${host}\r\n`, 'utf8'));
      const done = () => srv.output().split('\n').filter((l) => l.startsWith('pelto-backend: GET /')).length >= paths.length;
      assert.ok(await eventually(done, 30_000), srv.output());
      const lines = srv.output().split('\n').filter((l) => l && !l.startsWith('pelto-backend listening on'));
      for (const line of lines) {
        assert.match(line, /^pelto-backend: /, `a line of its own: ${JSON.stringify(line)}`);
        assert.doesNotMatch(line, /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/, `a control character: ${JSON.stringify(line)}`);
        assert.ok(line.length < 400, `${line.length} characters`);
      }
      assert.ok(lines.some((l) => l.includes('/next\\u0085line')), lines.join('\n'));
      assert.ok(lines.some((l) => l.includes('/sep\\u2028arator')), lines.join('\n'));
    } finally {
      assert.equal(await srv.stop(), 0);
    }
  });
});
