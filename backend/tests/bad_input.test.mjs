// Bad input: malformed JSON, oversized bodies, unknown paths, wrong methods
// and garbage on the socket all get clear 4xx answers, and the server keeps
// serving.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { once } from 'node:events';
import { KEY, gatewayFetch, json, signUp, startBackend } from './harness.mjs';

describe('bad input', () => {
  let srv;
  let session;
  before(async () => {
    srv = await startBackend(['--max-body-mb', '1']);
    session = await signUp(srv.url);
  });
  after(async () => {
    assert.equal(await srv.stop(), 0, 'the server ends cleanly');
  });

  async function stillServing() {
    const res = await fetch(`${srv.url}/health`);
    assert.deepEqual(await json(res), { status: 'ok' });
    const gw = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', { contents: [] });
    assert.equal(gw.status, 200);
  }

  test('malformed JSON bodies get 400 with a JSON error', async () => {
    const authHeaders = { apikey: KEY, 'content-type': 'application/json' };
    const bodies = ['{', 'not json', '[1,2]', '"text"', '{"email": "a@b.c", "password": "x" ', '\u0000', ''];
    for (const body of bodies) {
      for (const url of [`${srv.url}/auth/v1/signup`, `${srv.url}/auth/v1/token?grant_type=password`, `${srv.url}/auth/v1/recover`]) {
        const res = await fetch(url, { method: 'POST', headers: authHeaders, body });
        assert.equal(res.status, 400, `${url} ${body}`);
        assert.equal(typeof (await json(res)).msg, 'string');
      }
      const gw = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', body);
      assert.equal(gw.status, 400, `gateway ${body}`);
      assert.equal(typeof (await json(gw)).error.message, 'string');
    }
    // Invalid UTF-8 inside a JSON string.
    const raw = Buffer.concat([Buffer.from('{"contents":"'), Buffer.from([0xff, 0xfe]), Buffer.from('"}')]);
    const gw = await fetch(`${srv.url}/functions/v1/gw`, {
      method: 'POST',
      headers: { authorization: `Bearer ${session.access_token}`, 'x-gemini-path': 'v1beta/models/m:generateContent', 'content-type': 'application/json' },
      body: raw,
    });
    assert.equal(gw.status, 400);
    await stillServing();
  });

  test('wrong field types and unknown grants get 400', async () => {
    const cases = [
      ['/auth/v1/signup', { email: 5, password: 'secret1' }],
      ['/auth/v1/signup', { email: 'a@example.com', password: null }],
      ['/auth/v1/token?grant_type=password', { email: ['x'], password: 'secret1' }],
      ['/auth/v1/token?grant_type=refresh_token', { refresh_token: 42 }],
      ['/auth/v1/token?grant_type=refresh_token', { refresh_token: 'unknown-token' }],
      ['/auth/v1/token?grant_type=magic', {}],
      ['/auth/v1/token', {}],
    ];
    for (const [path, body] of cases) {
      const res = await fetch(`${srv.url}${path}`, {
        method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' }, body: JSON.stringify(body),
      });
      assert.equal(res.status, 400, `${path} ${JSON.stringify(body)}`);
      assert.equal(typeof (await json(res)).msg, 'string');
    }
  });

  test('oversized bodies get 413, with or without a length, and nothing is kept', async () => {
    const big = 'x'.repeat(2 * 1024 * 1024);
    const signup = await fetch(`${srv.url}/auth/v1/signup`, {
      method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' }, body: big,
    });
    assert.equal(signup.status, 413);
    assert.equal(typeof (await json(signup)).error.message, 'string');
    const gw = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', JSON.stringify({ contents: [{ parts: [{ text: big }] }] }));
    assert.equal(gw.status, 413);
    // Chunked, with no length announced.
    const chunk = new TextEncoder().encode('y'.repeat(256 * 1024));
    let sent = 0;
    const stream = new ReadableStream({
      pull(controller) {
        if (sent >= 8) controller.close();
        else { controller.enqueue(chunk); sent += 1; }
      },
    });
    const chunked = await fetch(`${srv.url}/functions/v1/gw`, {
      method: 'POST',
      headers: { authorization: `Bearer ${session.access_token}`, 'x-gemini-path': 'v1beta/models/m:generateContent', 'content-type': 'application/json' },
      body: stream,
      duplex: 'half',
    });
    assert.equal(chunked.status, 413);
    // Just under the limit still goes through.
    const fits = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash',
      JSON.stringify({ contents: [{ parts: [{ text: 'z'.repeat(1024 * 1024 - 100) }] }] }));
    assert.equal(fits.status, 200);
    await stillServing();
  });

  test('unknown paths get 404 and wrong methods 405, as JSON', async () => {
    const cases = [
      ['GET', '/', 404], ['GET', '/nothing/here', 404], ['POST', '/auth/v1/unknown', 404],
      ['GET', '/__test/requests', 404], ['POST', '/__test/script', 404],
      ['GET', '/functions/v1/gw', 405], ['PUT', '/functions/v1/gw', 405], ['DELETE', '/functions/v1/gw/live-token', 405],
      ['GET', '/auth/v1/signup', 405], ['DELETE', '/auth/v1/user', 405], ['POST', '/health', 405],
    ];
    for (const [method, path, status] of cases) {
      const res = await fetch(`${srv.url}${path}`, { method, headers: { apikey: KEY } });
      assert.equal(res.status, status, `${method} ${path}`);
      const body = await json(res);
      assert.ok(typeof body.error?.message === 'string' || typeof body.msg === 'string', `${method} ${path}`);
      if (status === 405) assert.ok(res.headers.get('allow'));
    }
    await stillServing();
  });

  test('garbage and half requests on the socket do not stop the server', async () => {
    for (const bytes of ['GARBAGE\r\n\r\n', 'POST /auth/v1/signup HTTP/1.1\r\nContent-Length: 100\r\n\r\n{"a"', '\u0000\u0001\u0002']) {
      const sock = connect(Number(new URL(srv.url).port), '127.0.0.1');
      await once(sock, 'connect');
      sock.end(bytes);
      sock.resume();
      await once(sock, 'close');
    }
    await stillServing();
  });
});
