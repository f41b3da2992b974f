// What the hostile-client suites share: a server per describe group (or
// one of a test's own, for flags of its own), the clients they play (raw
// connections that hang up or stop reading; live sockets spoken to frame
// by frame) and the checks that the server still serves, with the server's
// own state to wait on (its descriptors, its log).
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { request } from 'node:http';
import { connect } from 'node:net';
import { once } from 'node:events';
import {
  KEY, LIVE_PATH, gatewayFetch, json, openLive, signUp, startBackend, startForwarding, wsFrame, wsFrameIn,
} from '../harness.mjs';

// The model-service key of the servers that forward to a fake one.
export const MODEL_KEY = 'model-key-for-tests';

// Starts a server with `args` and `env` (through `wrapper`, as startBackend
// does): what startBackend gives (url, pid, output(), stop(), …). With
// `account` (true, or [email, password]) it has a signed-up `session`;
// `baseline` is the number of descriptors it holds once set up.
async function startServer(args = [], { env = {}, account = false, wrapper = [] } = {}) {
  const srv = await startBackend(args, env, { wrapper });
  if (account) {
    try {
      srv.session = await signUp(srv.url, ...(account === true ? [] : account));
    } catch (e) {
      await srv.stop();
      throw e;
    }
  }
  srv.baseline = openDescriptors(srv.pid);
  return srv;
}

// A server for the tests of one describe group, started before them as
// startServer does and stopped after them, when it must end cleanly; filled
// in before the first test. `args` may be a function giving them, for
// arguments known only once other hooks have run (a model service's port).
export function withServer(args = [], options = {}) {
  const srv = {};
  before(async () => {
    Object.assign(srv, await startServer(typeof args === 'function' ? args() : args, options));
  });
  after(async () => {
    assert.equal(await srv.stop(), 0, 'the server ends cleanly');
  });
  return srv;
}

// Runs `body` with a server of its own, for a test that needs its own
// flags: started as startServer does, and stopped after `body`, when it
// must end cleanly.
export async function onServer(args, options, body) {
  const srv = await startServer(args, options);
  try {
    return await body(srv);
  } finally {
    assert.equal(await srv.stop(), 0, 'the server ends cleanly');
  }
}

// A fake model service and a server forwarding to it with model-service
// key `key`, for the tests of one describe group; `account` and `baseline`
// as with withServer.
export function withForwarding(key, { account = false } = {}) {
  const both = {};
  before(async () => {
    Object.assign(both, await startForwarding(key));
    if (account) both.srv.session = await signUp(both.srv.url, ...(account === true ? [] : account));
    both.srv.baseline = openDescriptors(both.srv.pid);
  });
  after(async () => {
    assert.equal(await both.srv.stop(), 0);
    both.fake.server.close();
  });
  return both;
}

// The message of either error shape (account service or gateway).
export const messageOf = (body) => body.msg ?? body.message ?? body.error?.message;

// A GET on a connection of its own (no pooled connection the server may
// have closed): status and JSON body.
export function freshGet(url) {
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

export const openDescriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;
export const residentKb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// Polls until `ok()` holds or `ms` have passed; gives whether it held.
export async function eventually(ok, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await ok()) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// What `promise` gives, once it settles within `ms`; otherwise fails
// with a message naming `what` did not happen (and, with `srv`, the end
// of what that server printed).
export async function bounded(promise, ms, what, srv = null) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const log = srv ? `; the server's last lines:\n${srv.output().split('\n').slice(-20).join('\n')}` : '';
      reject(new Error(`${what}: not within ${ms / 1000} s${log}`));
    }, ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// How many `method` requests to `path` the server has logged; each is
// logged once its answer is written (or the client is found gone).
export const answersLogged = (srv, method, path) =>
  srv.output().split('\n').filter((l) => l.startsWith(`pelto-backend: ${method} ${path} `)).length;

// Descriptors of the server back within a few of `baseline`, however long
// the server takes to let its connections go.
export async function descriptorsBack(srv, baseline, what) {
  const ok = await eventually(() => openDescriptors(srv.pid) <= baseline + 4, 60_000);
  assert.ok(ok, `${what}: the server holds ${openDescriptors(srv.pid)} descriptors (${baseline} before)`);
}

// A plain connection to the server at `url`, once connected, from the
// loopback address `from`; its errors (a reset, once the server has given
// up on it) are the test's to see in what it reads, not thrown.
export async function rawConnection(url, { from = '127.0.0.1' } = {}) {
  const sock = connect({ port: Number(new URL(url).port), host: '127.0.0.1', localAddress: from });
  sock.on('error', () => {});
  await once(sock, 'connect');
  return sock;
}

// The first answer to `text`, sent on a connection of its own, as
// { status, head, body }, once it has come whole (a 101 at the end of its
// head); the connection is then dropped. Fails when the server ends the
// connection first or `ms` pass without the whole answer.
export async function firstAnswer(url, text, ms = 60_000) {
  const sock = await rawConnection(url);
  sock.setEncoding('latin1');
  let got = '';
  let timer;
  const answered = new Promise((resolve, reject) => {
    sock.on('data', (d) => {
      got += d;
      const end = got.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/^content-length:\s*(\d+)/im.exec(got.slice(0, end))?.[1] ?? 0);
      if (got.startsWith('HTTP/1.1 101 ') || got.length >= end + 4 + length) {
        resolve({ status: statusOf(got), head: got.slice(0, end), body: got.slice(end + 4, end + 4 + length) });
      }
    });
    sock.on('close', () => reject(new Error(`closed before a whole answer: ${JSON.stringify(got.slice(0, 200))}`)));
    timer = setTimeout(() => reject(new Error(`no whole answer in ${ms / 1000} s: ${JSON.stringify(got.slice(0, 200))}`)), ms);
  });
  sock.write(text);
  try {
    return await answered;
  } finally {
    clearTimeout(timer);
    sock.destroy();
  }
}

// The status of one request on a connection of its own, which the client
// closes once the whole answer is in: the program's gateway client opens a
// new connection per call (kept alive by default, as HTTP/1.1 is) and
// drops it after.
export const requestAndHangUp = async (url, text) => (await firstAnswer(url, text)).status;

// Sends `text` on a connection of its own and hangs up once it is sent;
// `whenWorkedOn`, when given, is awaited first (the server has the request).
// `from` is the loopback address to send from: each its own client to the
// server's per-address budget.
export async function sendAndHangUp(url, text, whenWorkedOn = null, from = '127.0.0.1') {
  const sock = await rawConnection(url, { from });
  sock.write(text);
  if (whenWorkedOn) await whenWorkedOn();
  else await new Promise((resolve) => sock.write('', resolve));
  sock.destroy();
}

export const statusOf = (raw) => Number(raw.split(' ')[1]);

// A whole POST request as text.
export function postText(url, path, headers, body) {
  const lines = Object.entries({ Host: new URL(url).host, ...headers, 'Content-Length': Buffer.byteLength(body) })
    .map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return `POST ${path} HTTP/1.1\r\n${lines}\r\n${body}`;
}

// The headers of a gateway call of `session` to `model`.
export const gatewayHeaders = (session, model = 'gemini-3.5-flash') => ({
  authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json',
  'x-gemini-path': `v1beta/models/${model}:generateContent`,
});

// A password sign-in: the response.
export const signIn = (url, email, password) => fetch(`${url}/auth/v1/token?grant_type=password`, {
  method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' }, body: JSON.stringify({ email, password }),
});

// The health check (on a connection of its own, so that no pooled
// connection the server has closed is taken), signing in, refreshing and a
// gateway call of `session` all go through.
export async function stillServing(srv, session = srv.session) {
  assert.deepEqual(await freshGet(`${srv.url}/health`), { status: 200, body: { status: 'ok' } }, 'health');
  assert.equal((await signIn(srv.url, session.email, session.password)).status, 200, 'sign-in');
  const refresh = await fetch(`${srv.url}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ refresh_token: session.refresh_token }),
  });
  assert.equal(refresh.status, 200, 'refresh');
  session.refresh_token = (await json(refresh)).refresh_token;
  const gw = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] });
  assert.equal(gw.status, 200, 'gateway');
  await gw.arrayBuffer();
}

// The text of a live-socket handshake with `token`.
export const liveHandshake = (url, token) => `GET ${LIVE_PATH}?access_token=${encodeURIComponent(token)} HTTP/1.1\r\n` +
  `Host: ${new URL(url).host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`;

// A live socket spoken to frame by frame over a plain connection, so that
// a test can fragment its messages and stop reading at will.
export async function rawLive(url, token) {
  const sock = await rawConnection(url);
  sock.write(liveHandshake(url, token));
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
    for (let f = wsFrameIn(buf); f; f = wsFrameIn(buf)) {
      frames.push({ opcode: f.opcode, payload: f.payload });
      buf = buf.subarray(f.size);
    }
    wake();
  });
  sock.on('close', () => { ended = true; wake(); });
  const closeFrame = () => frames.find((f) => f.opcode === 8);
  return {
    sock,
    frames,
    ended: () => ended,
    // Writes one frame; resolves once the connection takes more, and fails
    // when it takes nothing for `ms`.
    async send(opcode, fin, payload, ms = 60_000) {
      if (!sock.write(wsFrame(opcode, payload, { fin, mask: true })) && !ended) {
        let timer;
        const took = await new Promise((resolve) => {
          sock.once('drain', () => resolve(true));
          sock.once('close', () => resolve(true));
          timer = setTimeout(() => resolve(false), ms);
        });
        clearTimeout(timer);
        assert.ok(took, `the server took nothing more of what was sent for ${ms / 1000} s`);
      }
    },
    sendJson(m) { return this.send(1, true, JSON.stringify(m)); },
    // Resolves once `ok()` holds for what came in, the connection ended, or
    // `ms` have passed; gives whether `ok()` held.
    async until(ok, ms = 60_000) {
      const end = Date.now() + ms;
      while (!ok() && !ended && Date.now() < end) {
        await new Promise((r) => {
          const timer = setTimeout(r, end - Date.now());
          waiters.push(() => { clearTimeout(timer); r(); });
        });
      }
      return ok();
    },
    closeFrame,
    closeCode: () => { const f = closeFrame(); return f && f.payload.length >= 2 ? f.payload.readUInt16BE(0) : null; },
    texts: () => frames.filter((f) => f.opcode === 1 || f.opcode === 2).length,
    messages: () => frames.filter((f) => f.opcode === 1 || f.opcode === 2).map((f) => JSON.parse(f.payload.toString('utf8'))),
  };
}

// A raw live socket (rawLive) with its setup answered.
export async function rawSetUpLive(url, token) {
  const live = await rawLive(url, token);
  await live.sendJson({ setup: {} });
  assert.ok(await live.until(() => live.texts() === 1), 'setup answered');
  return live;
}

// A live token of `session`.
export async function liveToken(url, session) {
  const res = await fetch(`${url}/functions/v1/gw/live-token`, {
    method: 'POST', headers: { authorization: `Bearer ${session.access_token}` },
  });
  const body = await json(res);
  assert.equal(res.status, 200, `a live token: ${JSON.stringify(body)}`);
  return body.name;
}

// A live socket (openLive), open with its setup answered.
export async function openSetUpLive(url, token) {
  const live = openLive(url, token);
  assert.ok(await live.opened, 'the live socket opened');
  live.send({ setup: {} });
  assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
  return live;
}
