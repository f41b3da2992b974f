// The live socket against clients that break its protocol, send endless
// messages or never read: each is closed with its close code, the server
// stays small, and every way a socket ends gives its descriptor back.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { connect } from 'node:net';
import { once } from 'node:events';
import { LIVE_PATH, exchange, json, openLive, signUp, startBackend, wsFrame } from '../harness.mjs';
import {
  descriptorsBack, eventually, liveToken, openDescriptors, rawLive, residentKb, statusOf, withServer,
} from './fixture.mjs';

describe('live sockets give their descriptors back, however they end', () => {
  const srv = withServer(['--test-control'], { account: true });

  const turn = (text) => ({ clientContent: { turns: [{ role: 'user', parts: [{ text }] }], turnComplete: true } });
  // A raw live socket with its setup answered.
  async function setUp() {
    const live = await rawLive(srv.url, await liveToken(srv.url, srv.session));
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
      const live = openLive(srv.url, await liveToken(srv.url, srv.session));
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
      assert.ok(await live.until(() => live.ended()), 'the server ended the half-closed socket');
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
      await descriptorsBack(srv, srv.baseline, what);
    }
  });
});

describe('live socket protocol', () => {
  const srv = withServer([], { account: true });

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
      assert.ok(await live.until(() => live.ended()), 'the server ended the live socket');
      order.push('live socket ended');
      await once(silent, 'close');
      assert.deepEqual(order, ['live socket ended', 'silent connection timed out']);
    } finally {
      assert.equal(await quick.stop(), 0);
    }
  });

  test('a frame length with its top bit set is a protocol error (1002)', { timeout: 120_000 }, async () => {
    const live = await rawLive(srv.url, await liveToken(srv.url, srv.session));
    await live.sendJson({ setup: {} });
    assert.ok(await live.until(() => live.messages().length === 1));
    // FIN + text, masked, 64-bit length 0x8000000000000001, a mask key.
    live.sock.write(Buffer.from([0x81, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4]));
    assert.ok(await live.until(() => live.closeFrame()), 'a close came');
    assert.equal(live.closeCode(), 1002);
    live.sock.destroy();
  });

  test('a close is answered with its own code when a client may send it, else with 1002', { timeout: 120_000 }, async () => {
    // RFC 6455 §7.4.2: 1000–2999 as the protocol defines them, 3000–4999
    // for libraries and applications, none below or above.
    const cases = [[1000, 1000], [1001, 1001], [3000, 3000], [4999, 4999], [999, 1002], [1005, 1002], [5000, 1002], [65535, 1002]];
    const got = [];
    for (const [sent] of cases) {
      const live = await rawLive(srv.url, await liveToken(srv.url, srv.session));
      await live.sendJson({ setup: {} });
      assert.ok(await live.until(() => live.messages().length === 1), 'setup answered');
      const code = Buffer.alloc(2);
      code.writeUInt16BE(sent);
      await live.send(8, true, code);
      assert.ok(await live.until(() => live.closeFrame()), `no close answered the close with ${sent}`);
      got.push([sent, live.closeCode()]);
      live.sock.destroy();
    }
    assert.deepEqual(got, cases);
  });

  test('a handshake of another WebSocket version gets 426 naming version 13', { timeout: 60_000 }, async () => {
    const token = await liveToken(srv.url, srv.session);
    const got = await exchange(srv.url, `GET ${LIVE_PATH}?access_token=${encodeURIComponent(token)} HTTP/1.1\r\n` +
      `Host: ${new URL(srv.url).host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 8\r\n\r\n`);
    assert.equal(statusOf(got), 426, JSON.stringify(got.slice(0, 300)));
    assert.match(got, /^sec-websocket-version: 13\r$/im);
  });

  test('a client that pings and never reads is closed with 1008, and the server stays small', { timeout: 300_000 }, async () => {
    const live = await rawLive(srv.url, await liveToken(srv.url, srv.session));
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

// One masked client frame, whole.
const frame = (opcode, payload) => wsFrame(opcode, payload, { mask: true });

describe('a live socket ends within the read time-out of its close, whatever the client does', () => {
  // A client that never reads: the server's answers to its pings wait
  // unsent; then it closes (or breaks the protocol), never reading the
  // answer, and keeps its connection open, still sending.
  const readTimeout = 2;
  const ends = [
    ['a close', Buffer.from([0x03, 0xe8]), 8],
    ['a frame that breaks the protocol', Buffer.from('reserved opcode'), 3],
  ];
  for (const [what, payload, opcode] of ends) {
    test(`after ${what}`, { timeout: 180_000 }, async () => {
      const quick = await startBackend(['--read-timeout', String(readTimeout)]);
      try {
        const baseline = openDescriptors(quick.pid);
        const live = await rawLive(quick.url, await liveToken(quick.url, await signUp(quick.url)));
        await live.sendJson({ setup: {} });
        assert.ok(await live.until(() => live.messages().length === 1), 'setup answered');
        live.sock.pause();
        // More answers than the connection holds, fewer than the server
        // closes a socket for.
        const ping = Buffer.alloc(125, 0x70);
        for (let sent = 0; sent < 6 * 1024 * 1024; sent += ping.length) {
          live.sock.write(frame(9, ping));
          if (sent % (64 * 1024) < ping.length) await new Promise((next) => setImmediate(next));
        }
        live.sock.write(frame(opcode, payload));
        // Pings go on behind it (a client blocked in its write), until the
        // connection ends or the bound has passed.
        let writing = true;
        (async () => {
          while (writing && !live.sock.destroyed) {
            if (!live.sock.write(frame(9, ping))) {
              await new Promise((resolve) => {
                const go = () => { clearTimeout(timer); live.sock.off('drain', go); live.sock.off('close', go); resolve(); };
                const timer = setTimeout(go, 1000);
                live.sock.once('drain', go);
                live.sock.once('close', go);
              });
            }
          }
        })().catch(() => {});
        const bound = 10 * readTimeout * 1000;
        const back = await eventually(() => openDescriptors(quick.pid) <= baseline, bound);
        writing = false;
        assert.ok(back, `the live socket still holds its descriptor ${bound / 1000} s after ${what} ` +
          `(read time-out ${readTimeout} s): ${openDescriptors(quick.pid)} held, ${baseline} before`);
        live.sock.destroy();
      } finally {
        assert.equal(await quick.stop(), 0);
      }
    });
  }
});

describe('live socket bounds', () => {
  const answers = 48;
  // Large scripted answers, for a client that lets them pile up.
  const script = path.join(mkdtempSync(path.join(tmpdir(), 'pelto-live-script-')), 'script.json');
  const big = 'x'.repeat(1 << 20);
  writeFileSync(script, JSON.stringify({
    live: Array.from({ length: answers }, () => ({ messages: [{ serverContent: { outputTranscription: { text: big } } }] })),
  }));
  const srv = withServer(['--script', script, '--test-control'], { account: true });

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
    const live = await rawLive(srv.url, await liveToken(srv.url, srv.session));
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
    const live = await rawLive(srv.url, await liveToken(srv.url, srv.session));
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
    const burst = await rawLive(srv.url, await liveToken(srv.url, srv.session));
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
