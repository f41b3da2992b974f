// Slow clients: connections that stop sending half way through a request
// are closed after the read time-out, while an idle live socket and an
// answer slower than the time-out are left alone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { gatewayFetch, json, listenLocal, signUp } from '../harness.mjs';
import { MODEL_KEY, freshGet, liveToken, onServer, openSetUpLive, rawConnection, withServer } from './fixture.mjs';

describe('slow clients', () => {
  const srv = withServer(['--read-timeout', '1']);

  // Resolves once the server has closed a connection that sent `half` of a
  // request and then nothing.
  async function closedByServer(url, half = '') {
    const sock = await rawConnection(url);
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
    const live = await openSetUpLive(srv.url, await liveToken(srv.url, session));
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
    const port = await listenLocal(upstream);
    try {
      await onServer(['--read-timeout', '1', '--upstream', `http://127.0.0.1:${port}`],
        { env: { PELTO_MODEL_KEY: MODEL_KEY }, account: true }, async (started) => {
        forwarding = started;
        const gw = await gatewayFetch(forwarding.url, forwarding.session.access_token, 'gemini-3.5-flash', { contents: [] });
        assert.equal(gw.status, 200);
        assert.deepEqual(await json(gw), { candidates: [] });
      });
    } finally {
      upstream.close();
    }
  });
});
