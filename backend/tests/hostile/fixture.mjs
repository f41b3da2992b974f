// What the hostile-client suites share: a server per describe group, and
// the clients they play (raw connections that hang up, half-close or stop
// reading; live sockets spoken to frame by frame), with the server's own
// state to wait on (its descriptors, its log).
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { request } from 'node:http';
import { connect } from 'node:net';
import { once } from 'node:events';
import { LIVE_PATH, json, signUp, startBackend, startForwarding } from '../harness.mjs';

// A server for the tests of one describe group, started before them with
// `args` (and `env`) and stopped after them, when it must end cleanly: what
// startBackend gives (url, pid, output(), …), filled in before the first
// test. With `account` (true, or [email, password]) it has a signed-up
// `session`; `baseline` is the number of descriptors it holds once set up.
export function withServer(args = [], { env = {}, account = false } = {}) {
  const srv = {};
  before(async () => {
    Object.assign(srv, await startBackend(args, env));
    if (account) srv.session = await signUp(srv.url, ...(account === true ? [] : account));
    srv.baseline = openDescriptors(srv.pid);
  });
  after(async () => {
    assert.equal(await srv.stop(), 0, 'the server ends cleanly');
  });
  return srv;
}

// A fake model service and a server forwarding to it with model-service
// key `key`, for the tests of one describe group.
export function withForwarding(key) {
  const both = {};
  before(async () => { Object.assign(both, await startForwarding(key)); });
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

// One request on a connection of its own, which the client closes once the
// whole answer is in: the program's gateway client opens a new connection
// per call (kept alive by default, as HTTP/1.1 is) and drops it after.
export async function requestAndHangUp(url, text) {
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

// Sends `text` on a connection of its own and hangs up once it is sent;
// `whenWorkedOn`, when given, is awaited first (the server has the request).
// `from` is the loopback address to send from: each its own client to the
// server's per-address budget.
export async function sendAndHangUp(url, text, whenWorkedOn = null, from = '127.0.0.1') {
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
export async function sendHalfClosed(url, text) {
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

export const statusOf = (raw) => Number(raw.split(' ')[1]);

// A whole POST request as text.
export function postText(url, path, headers, body) {
  const lines = Object.entries({ Host: new URL(url).host, ...headers, 'Content-Length': Buffer.byteLength(body) })
    .map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return `POST ${path} HTTP/1.1\r\n${lines}\r\n${body}`;
}

// A live socket spoken to frame by frame over a plain connection, so that
// a test can fragment its messages and stop reading at will.
export async function rawLive(url, token) {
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
    // Writes one frame; resolves once the connection takes more, and fails
    // when it takes nothing for `ms`.
    async send(opcode, fin, payload, ms = 60_000) {
      if (!sock.write(frame(opcode, fin, payload)) && !ended) {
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

export async function liveToken(url, session) {
  const res = await fetch(`${url}/functions/v1/gw/live-token`, {
    method: 'POST', headers: { authorization: `Bearer ${session.access_token}` },
  });
  return (await json(res)).name;
}
