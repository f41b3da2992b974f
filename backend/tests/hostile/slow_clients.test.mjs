// Slow clients: connections that stop sending half way through a request
// are closed after the read time-out, while an idle live socket and an
// answer slower than the time-out are left alone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { gatewayFetch, json, listenLocal, signUp } from '../harness.mjs';
import { MODEL_KEY, bounded, freshGet, liveToken, onServer, openSetUpLive, rawConnection, withServer } from './fixture.mjs';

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
    ].map((half) => bounded(closedByServer(srv.url, half), 60_000, `closed by the server after ${JSON.stringify(half)}`, srv)));
    assert.deepEqual(await freshGet(`${srv.url}/health`), { status: 200, body: { status: 'ok' } });
  });

  test('an idle live socket and an answer slower than the time-out are not cut', { timeout: 300_000 }, async () => {
    // Each step is bounded, so that a step that never ends says which.
    const step = (what, promise, on = srv) => bounded(promise, 60_000, what, on);

    // The live socket, idle while a half-sent request is timed out.
    const session = await step('sign-up', signUp(srv.url));
    const token = await step('a live token', liveToken(srv.url, session));
    const live = await step('a live socket set up', openSetUpLive(srv.url, token));
    await step('a connection that sends nothing closed by the server', closedByServer(srv.url));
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
      await bounded(onServer(['--read-timeout', '1', '--upstream', `http://127.0.0.1:${port}`],
        { env: { PELTO_MODEL_KEY: MODEL_KEY }, account: true }, async (started) => {
          forwarding = started;
          const gw = await step('the held gateway answer',
            gatewayFetch(forwarding.url, forwarding.session.access_token, 'gemini-3.5-flash', { contents: [] }), forwarding);
          assert.equal(gw.status, 200);
          assert.deepEqual(await json(gw), { candidates: [] });
        }), 150_000, 'a forwarding server started, called and stopped');
    } finally {
      upstream.close();
    }
  });
});
