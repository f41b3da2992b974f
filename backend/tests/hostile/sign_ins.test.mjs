// Floods of sign-ins: the password workers and their queue stay bounded,
// the flood gets 400 or 429, and other accounts keep signing in, whoever
// else has abandoned theirs.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { KEY, json, signUp, uniqueEmail } from '../harness.mjs';
import { answersLogged, eventually, postText, sendAndHangUp, signIn as signInFetch, withServer } from './fixture.mjs';

// A password sign-in: its status and body.
const signInAnswer = (url, email, password) =>
  signInFetch(url, email, password).then(async (res) => ({ status: res.status, body: await json(res) }));

describe('password hashing under a flood of sign-ins', () => {
  const srv = withServer();

  const peakResidentKb = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

  test('200 concurrent sign-ins keep memory bounded, get 400 or 429, and a correct sign-in follows', { timeout: 300_000 }, async () => {
    const account = await signUp(srv.url, uniqueEmail('flood'), 'right-pass-1');
    const signIn = (password) => signInAnswer(srv.url, account.email, password);
    const answers = await Promise.all(Array.from({ length: 200 }, (_, i) => signIn(`wrong-pass-${i}`)));
    const peak = peakResidentKb(srv.pid);
    assert.ok(peak < 300 * 1024, `peak resident memory ${Math.round(peak / 1024)} MB`);
    for (const { status, body } of answers) {
      assert.ok(status === 400 || status === 429, `status ${status}`);
      if (status === 400) assert.equal(body.msg, 'Invalid login credentials');
      else assert.deepEqual([body.code, body.error_code, typeof body.msg], ['over_request_rate_limit', 'over_request_rate_limit', 'string']);
    }
    const right = await signIn('right-pass-1');
    assert.equal(right.status, 200, JSON.stringify(right.body));
    assert.ok(right.body.access_token);
  });
});

describe('sign-ins while another account is flooded', () => {
  const srv = withServer();

  const signIn = (email, password) => signInAnswer(srv.url, email, password);

  // A sign-in sent, and the connection hung up on at once.
  const signInAndHangUp = (email, password) => sendAndHangUp(srv.url, postText(srv.url, '/auth/v1/token?grant_type=password',
    { apikey: KEY, 'content-type': 'application/json' }, JSON.stringify({ email, password })));

  test('a flood of wrong passwords against one account leaves another account signing in', { timeout: 300_000 }, async () => {
    const victim = await signUp(srv.url, uniqueEmail('victim'), 'victim-pass-1');
    const user = await signUp(srv.url, uniqueEmail('user'), 'user-pass-1');
    let flooding = true;
    const floodStatuses = [];
    const nulStatuses = [];
    const flood = [
      // Ten clients that wait for their answers,
      ...Array.from({ length: 10 }, async (_, i) => {
        for (let n = 0; flooding; n += 1) floodStatuses.push((await signIn(victim.email, `wrong-${i}-${n}`)).status);
      }),
      // two that hang up at once,
      ...Array.from({ length: 2 }, async () => {
        while (flooding) await signInAndHangUp(victim.email, 'wrong-and-gone');
      }),
      // and one with an e-mail that no account can have.
      (async () => {
        while (flooding) nulStatuses.push((await signIn('nul\u0000byte@example.com', 'whatever-1')).status);
      })(),
    ];
    assert.ok(await eventually(() => floodStatuses.length >= 20, 60_000), 'the flood is under way');
    const mine = [];
    for (let i = 0; i < 10; i += 1) mine.push(await signIn(user.email, 'user-pass-1'));
    flooding = false;
    await Promise.all(flood);
    const through = mine.filter((a) => a.status === 200 && a.body.access_token).length;
    assert.ok(through >= 8, `the user got through ${through} times in 10: ${mine.map((a) => a.status)}`);
    assert.ok(floodStatuses.every((st) => st === 400 || st === 429), `flood answers ${[...new Set(floodStatuses)]}`);
    assert.ok(floodStatuses.includes(429), 'the flood is refused');
    // Refused as sign-up refuses it, without a hash: never a 429.
    assert.ok(nulStatuses.length > 0 && nulStatuses.every((st) => st === 400), `NUL e-mail answers ${[...new Set(nulStatuses)]}`);
  });
});

describe('sign-ins and sign-ups that clients abandoned', () => {
  const srv = withServer([], { account: [uniqueEmail('right'), 'right-pass-1'] });
  const json_ = { apikey: KEY, 'content-type': 'application/json' };

  test('a right request right after ten abandoned ones gets its answer, not 429', { timeout: 300_000 }, async () => {
    const cases = [
      ['sign-in', '/auth/v1/token?grant_type=password', () => ({ email: uniqueEmail('nobody'), password: 'some-pass-1' }),
        () => ({ email: srv.session.email, password: 'right-pass-1' })],
      ['sign-up', '/auth/v1/signup', () => ({ email: uniqueEmail('gone'), password: 'gone-pass-1' }),
        () => ({ email: uniqueEmail('new'), password: 'new-pass-1' })],
    ];
    for (const [what, target, abandoned, right] of cases) {
      const path = target.split('?')[0];
      const logged = answersLogged(srv, 'POST', path);
      // Ten clients, each from an address of its own, hang up as soon as
      // their requests are sent: enough to fill the workers and their queue.
      await Promise.all(Array.from({ length: 10 }, (_, i) =>
        sendAndHangUp(srv.url, postText(srv.url, target, json_, JSON.stringify(abandoned())), null, `127.0.0.${i + 2}`)));
      const res = await fetch(`${srv.url}${target}`, {
        method: 'POST', headers: json_, body: JSON.stringify(right()), signal: AbortSignal.timeout(120_000),
      });
      const body = await json(res);
      assert.equal(res.status, 200, `${what} after ten abandoned: ${JSON.stringify(body)}`);
      assert.ok(body.access_token, what);
      // The abandoned ones are worked off too (each is logged once its
      // answer is written), before the next case.
      assert.ok(await eventually(() => answersLogged(srv, 'POST', path) >= logged + 11, 120_000),
        `${what}: ${answersLogged(srv, 'POST', path) - logged} of 11 answered`);
    }
  });
});
