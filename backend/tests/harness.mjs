// Starts the real pelto-backend on a free port for one test file and
// offers small helpers around it. Readiness is the server's own
// "listening on" line; nothing here sleeps for a fixed time.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import assert from 'node:assert/strict';

const here = path.dirname(fileURLToPath(import.meta.url));
export const KEY = 'sb_publishable_pelto_local';

export function backendBin() {
  const bin = process.env.PELTO_BACKEND_BIN;
  if (!bin) throw new Error('PELTO_BACKEND_BIN is not set (run through ctest)');
  return bin;
}

// The page's own auth library, from the page's node_modules.
export function authJs() {
  const webDir = process.env.PELTO_WEB_DIR ?? path.join(here, '..', '..', 'web');
  return createRequire(path.join(webDir, 'package.json'))('@supabase/auth-js');
}

// `wrapper` runs the server through another program that then becomes it
// (such as prlimit, which sets the descriptor limit and runs the server in
// its own place, under the same process id).
export async function startBackend(args = [], env = {}, { wrapper = [] } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'pelto-backend-test-'));
  const command = [...wrapper, backendBin(), '--port', '0', '--data-dir', dataDir, ...args];
  const child = spawn(command[0], command.slice(1), {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let output = '';
  child.stderr.setEncoding('utf8');  // a character split between reads stays whole
  child.stderr.on('data', (d) => { output += d; });
  const url = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.on('line', (line) => {
      output += line + '\n';
      const m = line.match(/listening on (http:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`pelto-backend exited (${code}): ${output}`)));
  });
  const exited = once(child, 'exit');
  return {
    url,
    dataDir,
    pid: child.pid,
    // Everything the server printed so far (stdout and stderr).
    output: () => output,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const [code] = await exited;
      // PELTO_BACKEND_LOG=FILE keeps what the server printed (for debugging).
      if (process.env.PELTO_BACKEND_LOG) appendFileSync(process.env.PELTO_BACKEND_LOG, output);
      rmSync(dataDir, { recursive: true, force: true });
      return code;
    },
  };
}

export async function json(res) {
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`not JSON (status ${res.status}): ${text.slice(0, 200)}`);
  }
}

let counter = 0;
export function uniqueEmail(tag = 'user') {
  counter += 1;
  return `${tag}.${process.pid}.${counter}@example.com`;
}

// Signs up through the raw account API and gives the session.
export async function signUp(url, email = uniqueEmail(), password = 'secret-pass-1') {
  const res = await fetch(`${url}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  const body = await json(res);
  if (res.status !== 200 || !body.access_token) throw new Error(`sign-up failed: ${JSON.stringify(body)}`);
  return { ...body, email, password };
}

export function gatewayFetch(url, token, model, body, extraHeaders = {}) {
  const headers = { 'content-type': 'application/json', ...extraHeaders };
  if (token !== null) headers.authorization = `Bearer ${token}`;
  if (model !== null) headers['x-gemini-path'] = `v1beta/models/${model}:generateContent`;
  return fetch(`${url}/functions/v1/gw`, {
    method: 'POST',
    headers,
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

// An HS256 token signed with the server's own secret (for expiry tests).
export function signWithServerSecret(dataDir, claims) {
  const secret = readFileSync(path.join(dataDir, 'jwt-secret'), 'utf8').trim();
  const b64 = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const input = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64(claims)}`;
  return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
}

// A loopback port with nothing listening on it (taken, then released).
export async function closedPort() {
  const { createServer } = await import('node:net');
  const srv = createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// Writes `text` (one or more requests, sent together) on one connection and
// gives everything the server sent until it closed the connection.
// With `halfClose` the client ends its sending side once `text` is sent,
// and the server's answers still come.
export async function exchange(url, text, { halfClose = false } = {}) {
  const { connect } = await import('node:net');
  const sock = connect({ port: Number(new URL(url).port), host: '127.0.0.1', allowHalfOpen: halfClose });
  await once(sock, 'connect');
  let got = '';
  sock.setEncoding('latin1');
  sock.on('data', (d) => { got += d; });
  const closed = once(sock, 'close');
  if (halfClose) sock.end(text);
  else sock.write(text);
  await closed;
  return got;
}

// The answers in what `exchange` gave, each as { status, head, body }
// (bodies are read by their Content-Length).
export function answersIn(raw) {
  const out = [];
  while (raw.length) {
    const end = raw.indexOf('\r\n\r\n');
    if (end < 0) throw new Error(`cut answer: ${raw.slice(0, 200)}`);
    const head = raw.slice(0, end);
    const length = Number(/^content-length:\s*(\d+)/im.exec(head)?.[1] ?? 0);
    out.push({ status: Number(head.split(' ')[1]), head, body: raw.slice(end + 4, end + 4 + length) });
    raw = raw.slice(end + 4 + length);
  }
  return out;
}

export function decodeJwt(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

// The live-voice socket.
export const LIVE_PATH = '/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent';

// A socket whose incoming messages can be awaited one by one.
export function openLive(url, token) {
  const wsUrl = `${url.replace(/^http/, 'ws')}${LIVE_PATH}` + (token === null ? '' : `?access_token=${encodeURIComponent(token)}`);
  const ws = new WebSocket(wsUrl);
  const queue = [];
  const waiters = [];
  const push = (item) => {
    const w = waiters.shift();
    if (w) w(item);
    else queue.push(item);
  };
  ws.addEventListener('message', async (ev) => {
    const text = typeof ev.data === 'string' ? ev.data : Buffer.from(await ev.data.arrayBuffer()).toString('utf8');
    push({ message: JSON.parse(text) });
  });
  let onClosed;
  const whenClosed = new Promise((r) => { onClosed = r; });
  ws.addEventListener('close', (ev) => {
    const closed = { code: ev.code, reason: ev.reason };
    push({ close: closed });
    onClosed(closed);
  });
  // A refused handshake reports an error (and, in some versions, no close).
  const opened = new Promise((resolve) => {
    ws.addEventListener('open', () => resolve(true));
    ws.addEventListener('error', () => resolve(false));
    ws.addEventListener('close', () => resolve(false));
  });
  return {
    ws,
    opened,
    whenClosed,
    send: (m) => ws.send(typeof m === 'string' ? m : JSON.stringify(m)),
    // The next message ({message}) or close ({close}); {nothing} once `ms`
    // have passed without either.
    next: (ms = 60_000) => (queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => {
      const waiter = (item) => { clearTimeout(timer); resolve(item); };
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(waiter), 1);
        resolve({ nothing: `no message or close in ${ms / 1000} s` });
      }, ms);
      waiters.push(waiter);
    })),
    async nextMessage() {
      const item = await this.next();
      assert.ok(item.message, `expected a message, got ${JSON.stringify(item)}`);
      return item.message;
    },
    // Reads messages until turnComplete and gives them all.
    async untilTurnComplete() {
      const got = [];
      for (;;) {
        const m = await this.nextMessage();
        got.push(m);
        if (m.serverContent?.turnComplete) return got;
      }
    },
    close: () => ws.close(),
  };
}

// Starts `server` (HTTP or TCP) on a free loopback port and gives the port.
export async function listenLocal(server) {
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server.address().port;
}

// One WebSocket frame of `payload` (a Buffer or text) under `opcode`, the
// last of its message when `fin`; with `mask`, masked as a client sends it.
export function wsFrame(opcode, payload, { fin = true, mask = false } = {}) {
  const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const len = data.length;
  const head = len < 126 ? Buffer.from([0, len])
    : len < 65536 ? Buffer.from([0, 126, len >> 8, len & 255])
      : Buffer.concat([Buffer.from([0, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(len)); return b; })()]);
  head[0] = (fin ? 0x80 : 0) | opcode;
  if (!mask) return Buffer.concat([head, data]);
  head[1] |= 0x80;
  const key = randomBytes(4);
  const masked = Buffer.alloc(len);
  for (let i = 0; i < len; i += 1) masked[i] = data[i] ^ key[i & 3];
  return Buffer.concat([head, key, masked]);
}

// The WebSocket frame at the start of `buf`, once it is whole, as
// { opcode, payload, size } (the payload unmasked, `size` the bytes the
// frame takes); null while it is not.
export function wsFrameIn(buf) {
  if (buf.length < 2) return null;
  let len = buf[1] & 0x7f;
  let at = 2;
  if (len === 126) { if (buf.length < 4) return null; len = buf.readUInt16BE(2); at = 4; }
  else if (len === 127) { if (buf.length < 10) return null; len = Number(buf.readBigUInt64BE(2)); at = 10; }
  const maskLen = (buf[1] & 0x80) !== 0 ? 4 : 0;
  if (buf.length < at + maskLen + len) return null;
  let payload = buf.subarray(at + maskLen, at + maskLen + len);
  if (maskLen) {
    const key = buf.subarray(at, at + 4);
    payload = Buffer.from(payload);
    for (let i = 0; i < payload.length; i += 1) payload[i] ^= key[i & 3];
  }
  return { opcode: buf[0] & 0x0f, payload, size: at + maskLen + len };
}

// A fake model service on a free port and a server that forwards to it
// with model-service key `key`.
export async function startForwarding(key) {
  const fake = fakeModelService();
  const port = await listenLocal(fake.server);
  const srv = await startBackend(['--upstream', `http://127.0.0.1:${port}`], { PELTO_MODEL_KEY: key });
  return { fake, srv };
}

// A minimal model service on loopback: generateContent calls, answered
// with an empty candidate list (or held until the test lets them go), and
// the live endpoint's WebSocket handshake and frames, answering like the
// model service (binary JSON frames). With `tls` ({key, cert}) it speaks
// HTTPS.
export function fakeModelService({ tls = null } = {}) {
  const seen = { upgrades: [], messages: [], calls: [] };
  let holding = false;
  const held = [];
  const serve = (req, res) => {
    if (req.method !== 'POST') {
      res.writeHead(404);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.calls.push({ url: req.url, headers: req.headers, body });
      const answer = () => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end('{"candidates":[]}');
      };
      if (holding) held.push(answer);
      else answer();
    });
  };
  const server = tls ? createTlsServer(tls, serve) : createServer(serve);
  if (tls) server.on('tlsClientError', () => {});
  const sendJson = (socket, m) => socket.write(wsFrame(2, JSON.stringify(m)));
  const closeWith = (socket, code, reason) => {
    const p = Buffer.alloc(2 + Buffer.byteLength(reason));
    p.writeUInt16BE(code);
    p.write(reason, 2);
    socket.write(wsFrame(8, p));
  };
  server.on('upgrade', (req, socket) => {
    seen.upgrades.push({ url: req.url, headers: req.headers });
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let buf = Buffer.alloc(0);
    socket.on('error', () => {});
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const frame = wsFrameIn(buf);
        if (!frame) return;
        const { opcode: op, payload } = frame;
        buf = buf.subarray(frame.size);
        if (op === 8) { socket.end(wsFrame(8, payload.subarray(0, 2))); return; }
        if (op !== 1 && op !== 2) continue;
        const m = JSON.parse(payload.toString('utf8'));
        seen.messages.push(m);
        if (m.setup) sendJson(socket, { setupComplete: {} });
        else if (m.clientContent?.turns?.[0]?.parts?.[0]?.text === 'flood') {
          // Answers of 1 MiB each, more than a client that does not read can be sent.
          const big = 'x'.repeat(1 << 20);
          for (let i = 0; i < 48; i += 1) sendJson(socket, { serverContent: { outputTranscription: { text: big } } });
          const flushed = () => { seen.flooded = true; };
          if (socket.writableLength === 0) flushed();
          else socket.once('drain', flushed);
        } else if (/^one of \d+ bytes$/.test(m.clientContent?.turns?.[0]?.parts?.[0]?.text ?? '')) {
          // One answer of that many bytes, then the end of the turn.
          const size = Number(m.clientContent.turns[0].parts[0].text.split(' ')[2]);
          const envelope = JSON.stringify({ serverContent: { outputTranscription: { text: '' } } }).length;
          sendJson(socket, { serverContent: { outputTranscription: { text: 'x'.repeat(size - envelope) } } });
          sendJson(socket, { serverContent: { turnComplete: true } });
        } else if (m.clientContent) {
          sendJson(socket, { serverContent: { outputTranscription: { text: '진짜 모델의 답' } } });
          sendJson(socket, { serverContent: { turnComplete: true } });
        } else if (m.realtimeInput?.activityEnd) closeWith(socket, 1011, 'upstream done');
      }
    });
  });
  return {
    server,
    seen,
    // From now on generateContent answers wait until release().
    hold() { holding = true; },
    // Sends the answers held so far, and answers at once again.
    release() {
      holding = false;
      for (const answer of held.splice(0)) answer();
    },
  };
}
