// Places on the server: no single client keeps the others from signing in
// or calling the gateway for longer than a few read time-outs, whatever it
// sends or does not read. Header fields larger than the HTTP layer holds,
// answers nobody reads, requests sent a byte at a time, idle live sockets
// by the hundred and a model service that never answers are each bounded,
// and the server keeps serving.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { once } from 'node:events';
import {
  KEY, answersIn, exchange, fakeModelService, gatewayFetch, json, listenLocal, openLive, signUp, uniqueEmail,
} from '../harness.mjs';
import {
  MODEL_KEY, bounded, descriptorsBack, eventually, firstAnswer, gatewayHeaders, liveHandshake, liveToken, onServer, openDescriptors,
  openSetUpLive, postText, rawConnection, residentKb, sendAndHangUp, stillServing, withServer,
} from './fixture.mjs';

// A model service that takes connections and what is sent on them, and
// never says a word (a TLS client gets no answer to its hello either).
async function silentService() {
  const seen = { connections: 0, withData: 0, closed: 0 };
  const sockets = new Set();
  const server = createTcpServer((s) => {
    seen.connections += 1;
    sockets.add(s);
    let counted = false;
    s.on('data', () => {
      if (!counted) seen.withData += 1;
      counted = true;
    });
    s.on('error', () => {});
    s.on('close', () => {
      seen.closed += 1;
      sockets.delete(s);
    });
  });
  return {
    seen,
    port: await listenLocal(server),
    // The server has closed every connection it made to the service again.
    async allClosed() {
      assert.ok(await eventually(() => seen.closed === seen.connections, 30_000),
        `the server left ${seen.connections - seen.closed} connections to the model service open`);
    },
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

// ---------------------------------------------------------------- header fields

describe('header fields larger than the HTTP layer holds', () => {
  const srv = withServer([], { account: true });

  test('get 431 and end their connection; the server lives on', { timeout: 120_000 }, async () => {
    const { session } = srv;
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    const bearer = `authorization: Bearer ${session.access_token}\r\n`;
    const cases = [
      ['a value of 65,533 bytes (the largest held)', `GET /health HTTP/1.1\r\n${host}x-big: ${'v'.repeat(65_533)}\r\n\r\n`, 200],
      ['a value of 65,534 bytes', `GET /health HTTP/1.1\r\n${host}x-big: ${'v'.repeat(65_534)}\r\n\r\n`, 431],
      ['a value of 200,000 bytes', `GET /health HTTP/1.1\r\n${host}x-big: ${'v'.repeat(200_000)}\r\n\r\n`, 431],
      ['a name of 70,000 bytes', `GET /health HTTP/1.1\r\n${host}${'n'.repeat(70_000)}: 1\r\n\r\n`, 431],
      ['a 100 KB apikey on /auth/v1/user', `GET /auth/v1/user HTTP/1.1\r\n${host}${bearer}apikey: ${'k'.repeat(100_000)}\r\n\r\n`, 431],
      ['a 100 KB bearer at the gateway', postText(srv.url, '/functions/v1/gw',
        { ...gatewayHeaders(session), authorization: `Bearer ${'b'.repeat(100_000)}` }, '{"contents":[]}'), 431],
      ['a 100 KB live token', liveHandshake(srv.url, 'auth_tokens/' + 't'.repeat(100_000)).replace('Upgrade: websocket',
        `Upgrade: websocket\r\nx-pad: ${'p'.repeat(70_000)}`), 431],
      ['a head of 300 KB in fields the layer holds', `GET /health HTTP/1.1\r\n${host}` +
        Array.from({ length: 5 }, (_, i) => `x-pad-${i}: ${'v'.repeat(60_000)}\r\n`).join('') + '\r\n', 431],
    ];
    for (const [what, text, status] of cases) {
      // exchange() gives what came once the server ended the connection.
      const raw = await bounded(exchange(srv.url, text), 60_000, `${what}: the connection ended`);
      const answers = answersIn(raw);
      assert.equal(answers[0]?.status, status, `${what}: ${JSON.stringify(answers[0]?.head?.slice(0, 200) ?? 'no answer')}`);
      assert.equal(answers.length, 1, what);
      assert.match(answers[0].head, /^connection: close$/im, what);
      if (status === 431) assert.match(JSON.parse(answers[0].body).error.message, /too large/, what);
      assert.deepEqual(await json(await fetch(`${srv.url}/health`)), { status: 'ok' }, `after ${what}`);
    }
    await stillServing(srv, session);
  });
});

// ---------------------------------------------------------------- answers not read

describe('answers the client does not read', () => {
  // A model service whose every answer is 20 MB, far more than the
  // connection's buffers take.
  const big = Buffer.from(JSON.stringify({ candidates: [], pad: 'x'.repeat(20 << 20) }));
  let calls = 0;
  const upstream = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      calls += 1;
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': big.length });
      res.end(big);
    });
  });
  let upstreamPort;
  before(async () => { upstreamPort = await listenLocal(upstream); });
  after(() => { upstream.close(); });
  // Each large block is mapped of its own and unmapped when freed (the C
  // library would otherwise keep freed blocks for reuse, in amounts that
  // vary from run to run), so the server's resident size is what it holds.
  const srv = withServer(() => ['--read-timeout', '1', '--upstream', `http://127.0.0.1:${upstreamPort}`],
    { env: { PELTO_MODEL_KEY: MODEL_KEY, MALLOC_MMAP_THRESHOLD_: String(128 * 1024) }, account: true });

  test('a client that takes nothing of its answer for the read time-out is dropped, with its descriptor and memory', { timeout: 300_000 }, async () => {
    const { session } = srv;
    const baseline = openDescriptors(srv.pid);
    const call = postText(srv.url, '/functions/v1/gw', gatewayHeaders(session), '{"contents":[]}');
    // Six clients that ask and never read; the server must let each go.
    const round = async (what) => {
      const before = calls;
      const socks = await Promise.all(Array.from({ length: 6 }, async () => {
        const s = await rawConnection(srv.url);
        s.pause();
        s.write(call);
        return s;
      }));
      assert.ok(await eventually(() => calls >= before + 6, 60_000), `${what}: the calls reached the model service`);
      await descriptorsBack(srv, baseline, what);
      // The answers' memory is given back too (while their clients still
      // hold their ends open): one of them held is 20 MB, six 120 MB.
      const back = await eventually(() => residentKb(srv.pid) < resident + 16 * 1024, 30_000);
      assert.ok(back, `${what}: the server holds ${Math.round((residentKb(srv.pid) - resident) / 1024)} MB more than before`);
      for (const s of socks) s.destroy();
    };
    const resident = residentKb(srv.pid);
    for (let i = 1; i <= 4; i += 1) await round(`six clients that do not read (round ${i})`);
    // A client that reads gets the whole answer.
    const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] });
    assert.equal(res.status, 200);
    assert.equal((await res.arrayBuffer()).byteLength, big.length);
  });
});

// ---------------------------------------------------------------- requests trickled in

describe('requests sent a byte at a time', () => {
  const srv = withServer(['--read-timeout', '2'], { account: true });

  // Sends `head` at once and then `trickled` one byte every 100 ms (a byte
  // far more often than the read time-out); gives how many bytes of it were
  // left when the server closed the connection.
  async function trickle(head, trickled) {
    const sock = await rawConnection(srv.url);
    sock.resume();
    let closed = false;
    sock.on('close', () => { closed = true; });
    sock.write(head);
    let sent = 0;
    while (!closed && sent < trickled.length) {
      sock.write(trickled.subarray(sent, sent + 1));
      sent += 1;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (!closed) await eventually(() => closed, 60_000);
    sock.destroy();
    return trickled.length - sent;
  }

  test('are closed within twice the read time-out, head or body, while big bodies sent at once go through', { timeout: 300_000 }, async () => {
    const { session } = srv;
    const baseline = openDescriptors(srv.pid);
    // 400 bytes at 10 a second: 40 s, ten times the bound.
    const pad = 'p'.repeat(400);
    const gwBody = Buffer.from(JSON.stringify({ contents: [], pad }));
    const signInBody = Buffer.from(JSON.stringify({ email: session.email, password: session.password, pad }));
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    const cases = [
      ['a head', '', Buffer.from(`GET /health HTTP/1.1\r\n${host}x-pad: ${pad}\r\n\r\n`)],
      ['a gateway body', postText(srv.url, '/functions/v1/gw', gatewayHeaders(session), gwBody.toString()).split('\r\n\r\n')[0] + '\r\n\r\n', gwBody],
      ['a sign-in body', postText(srv.url, '/auth/v1/token?grant_type=password', { apikey: KEY, 'content-type': 'application/json' },
        signInBody.toString()).split('\r\n\r\n')[0] + '\r\n\r\n', signInBody],
      ['a chunked gateway body', `POST /functions/v1/gw HTTP/1.1\r\n${host}` +
        Object.entries(gatewayHeaders(session)).map(([k, v]) => `${k}: ${v}\r\n`).join('') + 'Transfer-Encoding: chunked\r\n\r\n',
      Buffer.from(`${gwBody.length.toString(16)}\r\n${gwBody}\r\n0\r\n\r\n`)],
    ];
    const trickling = Promise.all(cases.map(async ([what, head, trickled]) => {
      const left = await trickle(head, trickled);
      assert.ok(left > 0, `${what}: the connection was held until the whole request had come in`);
      return what;
    }));
    // Meanwhile, and after: signing in, refreshing and the gateway work,
    // and a big body sent at once goes through.
    await stillServing(srv, session);
    const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [], pad: 'x'.repeat(8 << 20) });
    assert.equal(res.status, 200, 'an 8 MB body');
    await res.arrayBuffer();
    await trickling;
    await descriptorsBack(srv, baseline, 'trickled requests');
    await stillServing(srv, session);
  });
});

// ---------------------------------------------------------------- idle live sockets

describe('idle live sockets', () => {
  const srv = withServer();

  // The answer to a live handshake: its status and error message.
  const refusal = async (token) => {
    const answer = await firstAnswer(srv.url, liveHandshake(srv.url, token), 30_000);
    return { status: answer.status, message: answer.status === 101 ? '' : JSON.parse(answer.body).error?.message };
  };
  const closeAll = async (lives) => {
    for (const live of lives) live.close();
    await Promise.all(lives.map((live) => live.whenClosed));
  };

  test('an account holds at most 8 at once; the next is refused with 429, its places come back as they close', { timeout: 120_000 }, async () => {
    const session = await signUp(srv.url);
    const baseline = openDescriptors(srv.pid);
    const token = await liveToken(srv.url, session);
    const lives = [];
    for (let i = 0; i < 8; i += 1) lives.push(await openSetUpLive(srv.url, token));
    for (const t of [token, await liveToken(srv.url, session)]) {
      const { status, message } = await refusal(t);
      assert.equal(status, 429, 'a ninth live socket of the account');
      assert.match(message, /too many live sockets/);
    }
    // Another account still gets one, and everything else still works.
    const other = await signUp(srv.url);
    const theirs = await openSetUpLive(srv.url, await liveToken(srv.url, other));
    await stillServing(srv, session);
    // A socket that closes gives its place back.
    await closeAll(lives.splice(0, 1));
    const reopened = await eventually(async () => {
      const live = openLive(srv.url, token);
      if (!(await live.opened)) return false;
      lives.push(live);
      return true;
    }, 30_000);
    assert.ok(reopened, 'a place of the account came back once one of its sockets closed');
    await closeAll([...lives, theirs]);
    await descriptorsBack(srv, baseline, 'live sockets closed');
  });

  test('at most 128 are open in all; more are refused with 429, and sign-in and the gateway still work', { timeout: 300_000 }, async () => {
    const baseline = openDescriptors(srv.pid);
    const lives = [];
    for (let account = 0; account < 16; account += 1) {
      const token = await liveToken(srv.url, await signUp(srv.url, uniqueEmail('many')));
      for (let i = 0; i < 8; i += 1) lives.push(await openSetUpLive(srv.url, token));
    }
    const late = await signUp(srv.url, uniqueEmail('late'));
    const { status, message } = await refusal(await liveToken(srv.url, late));
    assert.equal(status, 429, 'a live socket past 128 in all');
    assert.match(message, /too many live sockets/);
    await stillServing(srv, late);
    await closeAll(lives);
    await descriptorsBack(srv, baseline, 'live sockets closed');
    (await openSetUpLive(srv.url, await liveToken(srv.url, late))).close();
  });
});

// ---------------------------------------------------------------- the model service

describe('a model service that never answers', () => {
  // Five gateway calls whose clients hang up once the model service has
  // them, and one whose client waits, against a server forwarding to
  // `upstream` with a model time-out of 2 s; `reached(n)`: the model
  // service has n calls (or connections) in all.
  async function givenUp(what, upstream, reached) {
    await onServer(['--upstream', upstream, '--model-timeout', '2'], { env: { PELTO_MODEL_KEY: MODEL_KEY }, account: true }, async (srv) => {
      const { session, baseline } = srv;
      const call = postText(srv.url, '/functions/v1/gw', gatewayHeaders(session), '{"contents":[]}');
      for (let i = 1; i <= 5; i += 1) {
        await sendAndHangUp(srv.url, call, async () => {
          assert.ok(await eventually(() => reached(i), 60_000), `${what}: call ${i} reached the model service`);
        });
      }
      await descriptorsBack(srv, baseline, `${what}: five calls given up by their clients`);
      const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] });
      const body = await json(res);
      assert.equal(res.status, 504, `${what}: ${JSON.stringify(body)}`);
      assert.equal(body.error.status, 'DEADLINE_EXCEEDED');
      assert.match(body.error.message, /did not answer/);
      await descriptorsBack(srv, baseline, `${what}: a call answered 504`);
    });
  }

  test('gateway calls are given up after the model time-out (504), over http and https', { timeout: 300_000 }, async () => {
    // Over http: the fake model service holds every answer.
    const fake = fakeModelService();
    fake.hold();
    const port = await listenLocal(fake.server);
    try {
      await givenUp('http', `http://127.0.0.1:${port}`, (n) => fake.seen.calls.length >= n);
    } finally {
      fake.server.closeAllConnections?.();
      fake.server.close();
    }
    // Over https: not even the TLS handshake is answered.
    const silent = await silentService();
    try {
      await givenUp('https', `https://127.0.0.1:${silent.port}`, (n) => silent.seen.withData >= n);
      await silent.allClosed();
    } finally {
      silent.close();
    }
  });

  test('an answer slower than the read time-out but within the model time-out comes through', { timeout: 120_000 }, async () => {
    const fake = fakeModelService();
    const port = await listenLocal(fake.server);
    try {
      await onServer(['--upstream', `http://127.0.0.1:${port}`, '--read-timeout', '1', '--model-timeout', '60'],
        { env: { PELTO_MODEL_KEY: MODEL_KEY }, account: true }, async (srv) => {
        const { session } = srv;
        fake.hold();
        const answer = gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] });
        assert.ok(await eventually(() => fake.seen.calls.length === 1, 60_000), 'the call reached the model service');
        // A connection that sends nothing is closed after the read time-out,
        // while the answer is still held.
        const quiet = await rawConnection(srv.url);
        quiet.resume();
        await once(quiet, 'close');
        fake.release();
        const res = await answer;
        assert.equal(res.status, 200);
        assert.deepEqual(await json(res), { candidates: [] });
      });
    } finally {
      fake.server.close();
    }
  });

  test('the live relay gives up connecting after the model time-out and closes with 1011, over http and https', { timeout: 300_000 }, async () => {
    const silent = await silentService();
    try {
      for (const scheme of ['http', 'https']) {
        await onServer(['--upstream', `${scheme}://127.0.0.1:${silent.port}`, '--model-timeout', '2', '--read-timeout', '600'],
          { env: { PELTO_MODEL_KEY: MODEL_KEY }, account: true }, async (srv) => {
          const { session, baseline } = srv;
          const token = await liveToken(srv.url, session);
          const lives = Array.from({ length: 3 }, () => openLive(srv.url, token));
          for (const live of lives) {
            assert.ok(await live.opened, `${scheme}: the client's handshake is answered`);
            live.send({ setup: {} });
          }
          for (const live of lives) {
            const closed = await bounded(live.whenClosed, 60_000, `${scheme}: the live socket closed`);
            assert.equal(closed.code, 1011, `${scheme}: ${JSON.stringify(closed)}`);
          }
          await descriptorsBack(srv, baseline, `${scheme}: relays given up`);
        });
      }
      await silent.allClosed();
    } finally {
      silent.close();
    }
  });
});
