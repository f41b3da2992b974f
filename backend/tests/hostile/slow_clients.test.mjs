// Slow clients: connections that stop sending half way through a request
// are closed after the read time-out, while an idle live socket and an
// answer slower than the time-out are left alone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { once } from 'node:events';
import { gatewayFetch, json, openLive, signUp, startBackend } from '../harness.mjs';
import { freshGet, withServer } from './fixture.mjs';

describe('slow clients', () => {
  const srv = withServer(['--read-timeout', '1']);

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
