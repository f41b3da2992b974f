// Hostile request shapes: huge header lists and lines, simple cross-site
// request shapes, control characters, and bodies sent without credentials.
// The server answers each with a clear 4xx from what it has read, and
// keeps serving.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY, exchange, gatewayFetch, json, uniqueEmail } from '../harness.mjs';
import { messageOf, stillServing, withServer } from './fixture.mjs';

const FIXED_ALLOW_HEADERS = 'authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-gemini-path';

describe('hostile requests', () => {
  const srv = withServer([], { account: true });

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
    await stillServing(srv);
  });

  test('very long model paths and timeline lines are read without trouble', async () => {
    const longModel = 'a'.repeat(40_000);
    const gw = await gatewayFetch(srv.url, srv.session.access_token, longModel, { contents: [] });
    assert.equal(gw.status, 200);
    const badPath = await gatewayFetch(srv.url, srv.session.access_token, null, { contents: [] },
      { 'x-gemini-path': `v1beta/models/${'b'.repeat(40_000)}:streamGenerateContent` });
    assert.equal(badPath.status, 400);
    const line = 'x'.repeat(300_000);
    const requests = [
      ['"sessions"', `활동 타임라인(위=과거, 아래=최신):\n10:00 ${line}\n10:01 ${line} — ${line}`],
      ['"tasks"', `펠토의 답변:\n- ${line}\n1. ${'y '.repeat(150_000)}`],
    ];
    for (const [system, user] of requests) {
      const res = await gatewayFetch(srv.url, srv.session.access_token, 'gemini-3.1-flash-lite', {
        systemInstruction: { parts: [{ text: system }] },
        contents: [{ role: 'user', parts: [{ text: user }] }],
      });
      assert.equal(res.status, 200, system);
    }
    await stillServing(srv);
  });

  test('refused request shapes: key in the query, bodies that are not JSON, control characters in e-mails', async () => {
    const json_ = { 'content-type': 'application/json' };
    const body = (email = uniqueEmail('shape')) => JSON.stringify({ email, password: 'pass-word-1' });
    const bearer = { authorization: `Bearer ${srv.session.access_token}`, 'x-gemini-path': 'v1beta/models/m:generateContent' };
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
    await stillServing(srv);
  });
});

// Sends only the head of a request (its body announced, none of it sent)
// and gives the answer, once the server has also ended the connection.
async function answerBeforeBody(url, head) {
  const got = await exchange(url, head);
  const end = got.indexOf('\r\n\r\n');
  assert.ok(end > 0, `no answer before the body: ${JSON.stringify(got.slice(0, 200))}`);
  return { status: Number(got.split(' ')[1]), head: got.slice(0, end), body: got.slice(end + 4) };
}

describe('credentials before bodies', () => {
  const srv = withServer([], { account: true });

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
    const res = await gatewayFetch(srv.url, srv.session.access_token, 'gemini-3.5-flash', { contents: [], pad: 'x'.repeat(4 << 20) });
    assert.equal(res.status, 200);
  });
});
