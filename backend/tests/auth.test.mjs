// The page's auth library (@supabase/auth-js, the auth client of supabase-js;
// the page's own copy) against the real server: every account call the page
// makes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { connect } from 'node:net';
import { once } from 'node:events';
import { KEY, json, startBackend, authJs, uniqueEmail, gatewayFetch, signUp, exchange, answersIn } from './harness.mjs';

const { AuthClient } = authJs();

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, v); },
    removeItem: (k) => { m.delete(k); },
  };
}

// A client configured like the page's (web/src/app/auth.ts: session
// persisted, no URL detection); automatic refresh is off so the test
// controls when refreshes happen.
function pageClient(url, key = KEY) {
  const auth = new AuthClient({
    url: `${url}/auth/v1`,
    headers: { Authorization: `Bearer ${key}`, apikey: key },
    storageKey: `sb-${new URL(url).hostname.split('.')[0]}-auth-token`,
    persistSession: true,
    autoRefreshToken: false,
    detectSessionInUrl: false,
    storage: memoryStorage(),
  });
  return { auth };
}

function watchEvents(client) {
  const events = [];
  const { data } = client.auth.onAuthStateChange((event, session) => {
    events.push({ event, token: session?.access_token ?? null });
  });
  return { events, stop: () => data.subscription.unsubscribe() };
}

// Preflights of the page's calls and a plain request from each origin;
// `allowed` says whether the origin gets CORS access.
async function checkCors(url, origins) {
  const preflights = [
    ['/auth/v1/token?grant_type=password', 'apikey,authorization,content-type,x-client-info,x-supabase-api-version'],
    ['/functions/v1/gw', 'authorization,content-type,x-gemini-path'],
    ['/functions/v1/gw/live-token', 'authorization,content-type'],
  ];
  for (const [origin, allowed] of origins) {
    for (const [path, asked] of preflights) {
      const pre = await fetch(`${url}${path}`, {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': asked },
      });
      assert.equal(pre.status, 200);
      assert.equal(pre.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
      if (allowed) {
        const h = pre.headers.get('access-control-allow-headers').toLowerCase();
        for (const name of asked.split(',')) assert.ok(h.includes(name), `${name} allowed`);
        assert.ok(pre.headers.get('access-control-allow-methods').includes('POST'));
      }
    }
    const res = await fetch(`${url}/health`, { headers: { origin } });
    assert.equal(res.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
  }
}

const secrets = [];

describe('accounts without e-mail confirmation', () => {
  let srv;
  before(async () => { srv = await startBackend(); });
  after(async () => {
    const log = srv.output();
    for (const s of secrets) assert.ok(!log.includes(s), 'a token or password reached the log');
    assert.equal(await srv.stop(), 0);
  });

  test('sign-up gives a session, reported to listeners and kept by getSession', async () => {
    const client = pageClient(srv.url);
    const w = watchEvents(client);
    const email = uniqueEmail('Up');
    const { data, error } = await client.auth.signUp({ email, password: 'pass-word-1' });
    assert.equal(error, null);
    assert.ok(data.session?.access_token);
    assert.equal(data.user.email, email.toLowerCase());
    secrets.push(data.session.access_token, data.session.refresh_token, 'pass-word-1');
    const { data: s } = await client.auth.getSession();
    assert.equal(s.session.access_token, data.session.access_token);
    assert.ok(w.events.some((e) => e.event === 'SIGNED_IN' && e.token === data.session.access_token));
    const { data: u, error: ue } = await client.auth.getUser();
    assert.equal(ue, null);
    assert.equal(u.user.id, data.user.id);
    w.stop();
  });

  test('sign-in, refresh with rotation, sign-out', async () => {
    const email = uniqueEmail('flow');
    await pageClient(srv.url).auth.signUp({ email, password: 'pass-word-2' });
    const client = pageClient(srv.url);
    const w = watchEvents(client);
    const { data, error } = await client.auth.signInWithPassword({ email, password: 'pass-word-2' });
    assert.equal(error, null);
    const first = data.session;
    secrets.push(first.access_token, first.refresh_token, 'pass-word-2');
    assert.equal(first.token_type, 'bearer');
    assert.ok(first.expires_at > Date.now() / 1000);

    const { data: r, error: re } = await client.auth.refreshSession();
    assert.equal(re, null);
    secrets.push(r.session.access_token, r.session.refresh_token);
    assert.notEqual(r.session.refresh_token, first.refresh_token, 'the refresh token rotates');
    assert.ok(w.events.some((e) => e.event === 'TOKEN_REFRESHED' && e.token === r.session.access_token));
    const gw = await gatewayFetch(srv.url, r.session.access_token, 'gemini-3.5-flash', { contents: [] });
    assert.equal(gw.status, 200, 'the refreshed token opens the gateway');

    const { error: oe } = await client.auth.signOut();
    assert.equal(oe, null);
    assert.ok(w.events.some((e) => e.event === 'SIGNED_OUT' && e.token === null));
    const { data: after } = await client.auth.getSession();
    assert.equal(after.session, null);
    // The signed-out session's tokens are dead everywhere.
    const user = await fetch(`${srv.url}/auth/v1/user`, {
      headers: { apikey: KEY, authorization: `Bearer ${r.session.access_token}` },
    });
    assert.equal(user.status, 403);
    const gw2 = await gatewayFetch(srv.url, r.session.access_token, 'gemini-3.5-flash', { contents: [] });
    assert.equal(gw2.status, 401);
    const again = await pageClient(srv.url).auth.refreshSession({ refresh_token: r.session.refresh_token });
    assert.ok(again.error);
    w.stop();
  });

  test('windows refreshing one session at once end up with the same refresh token', async () => {
    const email = uniqueEmail('windows');
    const { data } = await pageClient(srv.url).auth.signUp({ email, password: 'pass-word-5' });
    secrets.push(data.session.refresh_token, 'pass-word-5');
    const refresh = () => fetch(`${srv.url}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ refresh_token: data.session.refresh_token }),
    }).then(json);
    const answers = await Promise.all([refresh(), refresh(), refresh()]);
    const tokens = new Set(answers.map((a) => a.refresh_token));
    assert.equal(tokens.size, 1, JSON.stringify(answers.map((a) => a.msg ?? 'ok')));
    assert.notEqual([...tokens][0], data.session.refresh_token);
    secrets.push(...tokens);
    // The agreed token keeps the session going.
    const { data: next, error } = await pageClient(srv.url).auth.refreshSession({ refresh_token: [...tokens][0] });
    assert.equal(error, null);
    assert.ok(next.session.access_token);
  });

  test('wrong password and unknown e-mail give the library\'s invalid-credentials message', async () => {
    const email = uniqueEmail('wrong');
    await pageClient(srv.url).auth.signUp({ email, password: 'right-pass' });
    for (const [e, p] of [[email, 'wrong-pass'], [uniqueEmail('nobody'), 'whatever1']]) {
      const { data, error } = await pageClient(srv.url).auth.signInWithPassword({ email: e, password: p });
      assert.equal(data.session, null);
      assert.match(error.message, /Invalid login credentials/);
      assert.equal(error.status, 400);
    }
  });

  test('a taken e-mail, a short password and a bad address are refused with the library\'s messages', async () => {
    const email = uniqueEmail('taken');
    await pageClient(srv.url).auth.signUp({ email, password: 'pass-word-3' });
    const cases = [
      [{ email: email.toUpperCase(), password: 'pass-word-3' }, /User already registered/],
      [{ email: uniqueEmail('short'), password: '12345' }, /at least 6 characters/],
      [{ email: 'not-an-email', password: 'pass-word-3' }, /invalid format/],
    ];
    for (const [cred, message] of cases) {
      const { data, error } = await pageClient(srv.url).auth.signUp(cred);
      assert.equal(data.session, null);
      assert.match(error?.message ?? '', message);
    }
  });

  test('password reset is accepted with the redirect', async () => {
    const { error } = await pageClient(srv.url).auth.resetPasswordForEmail(uniqueEmail('reset'), {
      redirectTo: `${srv.url}/functions/v1/reset`,
    });
    assert.equal(error, null);
  });

  test('a wrong or missing publishable key is refused', async () => {
    const { error } = await pageClient(srv.url, 'sb_publishable_wrong').auth.signInWithPassword({
      email: uniqueEmail(), password: 'whatever1',
    });
    assert.match(error.message, /Invalid API key/);
    const res = await fetch(`${srv.url}/auth/v1/signup`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}',
    });
    assert.equal(res.status, 401);
    assert.match((await json(res)).message, /No API key/);
  });

  test('CORS answers the app origin only; the development origins need --test-control', async () => {
    await checkCors(srv.url, [
      ['app://localhost', true], ['http://localhost:1420', false], ['http://127.0.0.1:1420', false],
      ['http://evil.example', false],
    ]);
  });

  test('every answer says that it ends its connection, and ends it', async () => {
    // Each sent with a second request behind it, as a client that reuses the
    // connection at once would: only the first is answered.
    const host = `Host: ${new URL(srv.url).host}\r\n`;
    const health = `GET /health HTTP/1.1\r\n${host}\r\n`;
    const { access_token } = await signUp(srv.url);
    const firsts = [
      ['preflight', `OPTIONS /functions/v1/gw HTTP/1.1\r\n${host}Origin: app://localhost\r\n` +
        `Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: authorization,content-type\r\n\r\n`, 200],
      ['health', health, 200],
      ['user', `GET /auth/v1/user HTTP/1.1\r\n${host}apikey: ${KEY}\r\nAuthorization: Bearer ${access_token}\r\n\r\n`, 200],
      ['not found', `GET /nothing HTTP/1.1\r\n${host}\r\n`, 404],
      ['sign-out (no body)', `POST /auth/v1/logout?scope=local HTTP/1.1\r\n${host}apikey: ${KEY}\r\n` +
        `Authorization: Bearer ${access_token}\r\nContent-Length: 0\r\n\r\n`, 204],
    ];
    for (const [name, first, status] of firsts) {
      const answers = answersIn(await exchange(srv.url, first + health));
      assert.deepEqual(answers.map((a) => a.status), [status], name);
      assert.match(answers[0].head, /^connection: close$/im, name);
    }
    const preflight = answersIn(await exchange(srv.url, firsts[0][1]))[0];
    assert.match(preflight.head, /^access-control-allow-origin: app:\/\/localhost$/im);
    assert.match(preflight.head, /^content-length: 0$/im);
  });

  test('a client that waits for 100 Continue gets it before it sends its body', async () => {
    const body = JSON.stringify({ email: uniqueEmail('continue'), password: 'pass-word-9' });
    const sock = connect(Number(new URL(srv.url).port), '127.0.0.1');
    await once(sock, 'connect');
    sock.setEncoding('latin1');
    let got = '';
    let ended = false;
    let wake = () => {};
    sock.on('data', (d) => { got += d; wake(); });
    sock.on('close', () => { ended = true; wake(); });
    // Waits until `ok()` holds or the connection ended, 30 s at most.
    const until = async (ok, what) => {
      const end = Date.now() + 30_000;
      while (!ok() && !ended) {
        assert.ok(Date.now() < end, `${what} in 30 s; came: ${JSON.stringify(got.slice(0, 200))}`);
        await new Promise((r) => {
          const timer = setTimeout(r, 1000);
          wake = () => { clearTimeout(timer); r(); };
        });
      }
    };
    sock.write(`POST /auth/v1/signup HTTP/1.1\r\nHost: ${new URL(srv.url).host}\r\napikey: ${KEY}\r\n` +
      `content-type: application/json\r\nExpect: 100-continue\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n`);
    await until(() => got.includes('\r\n\r\n'), 'no interim answer');
    assert.match(got, /^HTTP\/1\.1 100 Continue\r\n/);
    const interim = got.indexOf('\r\n\r\n') + 4;
    sock.write(body);
    await until(() => ended, 'the connection did not end');
    const answers = answersIn(got.slice(interim));
    assert.deepEqual(answers.map((a) => a.status), [200]);
    assert.ok(JSON.parse(answers[0].body).access_token);
  });

  test('the signing secret and the database are private to the user', () => {
    assert.equal(statSync(srv.dataDir).mode & 0o777, 0o700);
    for (const f of ['jwt-secret', 'accounts.db'])
      assert.equal(statSync(path.join(srv.dataDir, f)).mode & 0o077, 0, f);
  });
});

describe('accounts with e-mail confirmation', () => {
  let srv;
  before(async () => { srv = await startBackend(['--confirm-email', '--test-control']); });
  after(async () => { await srv.stop(); });

  test('sign-up gives a user without a session; sign-in waits for the confirmation', async () => {
    const email = uniqueEmail('confirm');
    const client = pageClient(srv.url);
    const w = watchEvents(client);
    const { data, error } = await client.auth.signUp({ email, password: 'pass-word-4' });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user.email, email);
    assert.ok(!w.events.some((e) => e.event === 'SIGNED_IN'));

    const early = await client.auth.signInWithPassword({ email, password: 'pass-word-4' });
    assert.match(early.error.message, /Email not confirmed/);

    const c = await fetch(`${srv.url}/__test/confirm`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email }) });
    assert.equal(c.status, 200);
    const { data: d2, error: e2 } = await client.auth.signInWithPassword({ email, password: 'pass-word-4' });
    assert.equal(e2, null);
    assert.ok(d2.session.access_token);
    assert.ok(d2.user.email_confirmed_at);
    w.stop();
  });

  test('with --test-control the development origins on port 1420 get CORS access too', async () => {
    await checkCors(srv.url, [
      ['app://localhost', true], ['http://localhost:1420', true], ['http://127.0.0.1:1420', true],
      ['http://localhost:1421', false], ['http://evil.example', false],
    ]);
  });
});
