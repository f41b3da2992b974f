// The gateway at /functions/v1/gw and its live-token path: bearer checks,
// the model-path check, forwarding to a model service (a fake one on
// loopback), offline answers for every model request of the program, and
// scripted answers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { decodeJwt, fakeModelService, gatewayFetch, json, listenLocal, openLive, signUp, signWithServerSecret, startBackend, closedPort } from './harness.mjs';

const MODEL_KEY = 'model-key-for-tests-0123456789';

function typed(system, user, maxOutputTokens, mime) {
  const generationConfig = { maxOutputTokens };
  if (mime) generationConfig.responseMimeType = 'application/json';
  return {
    systemInstruction: { parts: [{ text: system }] },
    contents: [{ role: 'user', parts: [{ text: user }] }],
    generationConfig,
  };
}

// The JSON object inside an answer text, as the native readers cut it.
function answerObject(text) {
  const a = text.indexOf('{');
  const b = text.lastIndexOf('}');
  assert.ok(a >= 0 && b > a, `no object in ${text}`);
  return JSON.parse(text.slice(a, b + 1));
}
const firstText = (r) => r.candidates[0].content.parts[0].text;
const isStringList = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');

// One request per model command of the program, as the program sends it,
// with a check that the program's reader accepts the offline answer.
const commands = [
  {
    command: 'chat', model: 'gemini-3.5-flash',
    body: typed('당신은 \'펠토\'...\n\n말투: ...\n사용자를 \'대표님\'(이)라고 부르세요.\n[현재 사용자의 메인 업무: 사업계획서]', '오늘 메인 업무 정했어', 4096, false),
    check: (r) => assert.ok(firstText(r).length > 0),
  },
  {
    command: 'chat_act', model: 'gemini-3.5-flash',
    body: {
      contents: [{ parts: [{ text: '내일 3시 팀 회의 할 일에 추가해줘' }], role: 'user' }],
      generationConfig: { maxOutputTokens: 4096 },
      systemInstruction: { parts: [{ text: '...[오늘 날짜: 2026-12-17] ...' }] },
      tools: [{ functionDeclarations: [{ description: 'd', name: 'add_task', parameters: { properties: {}, required: ['text'], type: 'object' } }] }],
    },
    check: (r) => {
      const parts = r.candidates[0].content.parts;
      assert.ok(parts.some((p) => typeof p.text === 'string'));
      const call = parts.find((p) => p.functionCall)?.functionCall;
      assert.equal(call.name, 'add_task');
      assert.equal(typeof call.args.text, 'string');
    },
  },
  {
    command: 'judge_activity', model: 'gemini-3.5-flash',
    body: typed('... 반드시 아래 JSON 하나만 출력하세요: {"related": true 또는 false, "reason": "판단 근거 한 문장", "nudge": "도피일 때 건넬 다정한 한 문장"}',
      '오늘의 메인 업무: 사업계획서\n\n최근 활동(앱 · 창 제목):\n10:00:00 Code — a.cpp\n\n이 활동이 메인 업무와 연관 있나요?', 8000, true),
    check: (r) => {
      const j = answerObject(firstText(r));
      assert.equal(typeof j.related, 'boolean');
      assert.equal(typeof j.reason, 'string');
      assert.equal(typeof j.nudge, 'string');
    },
  },
  {
    command: 'digest_activity', model: 'gemini-3.1-flash-lite',
    body: typed('... {"sessions":[{"label":"...","category":"main|escape|meeting|break|misc","start":"HH:MM","end":"HH:MM","apps":["앱이름"]}],"currentFocus":"..."}\n\n[오늘의 메인 업무: 사업계획서]',
      '활동 타임라인(위=과거, 아래=최신):\n09:00:00 Code — a.cpp\n09:10:00 Firefox — 검색', 1500, true),
    check: (r) => {
      const d = answerObject(firstText(r));
      assert.ok(Array.isArray(d.sessions) && d.sessions.length > 0);
      for (const s of d.sessions) {
        for (const k of ['label', 'category', 'start', 'end']) assert.equal(typeof s[k], 'string', k);
        assert.ok(isStringList(s.apps));
      }
      for (const k of ['currentFocus', 'status', 'escapeSignal', 'oneLiner']) assert.equal(typeof d[k], 'string', k);
    },
  },
  {
    command: 'small_talk', model: 'gemini-3.1-flash-lite',
    body: typed('... 반드시 아래 JSON 하나만 출력: {"talk": "건넬 한 문장(말 걸 게 없으면 빈 문자열)"}\n\n말투: ...',
      '지금 사용자의 활동:\nCode — main.cpp\n\n민감도: 보통\n\n말을 걸 만한 특별한 순간인가요?', 500, true),
    check: (r) => assert.equal(typeof answerObject(firstText(r)).talk, 'string'),
  },
  {
    command: 'extract_tasks', model: 'gemini-3.5-flash',
    body: typed('... 반드시 아래 JSON 하나만 출력: {"tasks": ["...", "..."]}', '펠토의 답변:\n1. 경쟁사 조사\n2. 초안 쓰기', 800, true),
    check: (r) => assert.deepEqual(answerObject(firstText(r)).tasks, ['경쟁사 조사', '초안 쓰기']),
  },
  {
    command: 'screen_coach', model: 'gemini-3.5-flash',
    body: {
      contents: [{ parts: [{ text: '지금 내 화면이야. 뭘 하다 막혔는지 보고 도와줘.' }, { inlineData: { data: 'iVBORw0KGgo=', mimeType: 'image/png' } }], role: 'user' }],
      generationConfig: { maxOutputTokens: 2000 },
      systemInstruction: { parts: [{ text: '...' }] },
    },
    check: (r) => assert.ok(firstText(r).length > 0),
  },
  {
    command: 'synthesize_speech', model: 'gemini-2.5-flash-preview-tts',
    body: {
      contents: [{ parts: [{ text: '안녕하세요, 펠토예요.' }] }],
      generationConfig: { responseModalities: ['AUDIO'], speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: 'Kore' } } } },
    },
    check: (r) => {
      const d = r.candidates[0].content.parts[0].inlineData;
      assert.match(d.mimeType, /rate=24000/);
      const pcm = Buffer.from(d.data, 'base64');
      assert.ok(pcm.length >= 4800 && pcm.length % 2 === 0, `pcm of ${pcm.length} bytes`);
      let peak = 0;
      for (let i = 0; i < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
      assert.ok(peak > 1000, 'the audio is not silent');
    },
  },
  {
    command: 'broad_search', model: 'gemini-3.5-flash',
    body: { contents: [{ role: 'user', parts: [{ text: '초기 스타트업 IR 자료 작성법' }] }], tools: [{ googleSearch: {} }] },
    check: (r) => {
      const meta = r.candidates[0].groundingMetadata;
      assert.ok(meta.groundingChunks.length > 0);
      for (const c of meta.groundingChunks) {
        assert.match(c.web.uri, /^https:\/\//);
        assert.equal(typeof c.web.title, 'string');
      }
      assert.equal(meta.webSearchQueries[0], '초기 스타트업 IR 자료 작성법');
    },
  },
];

describe('gateway, offline', () => {
  let srv;
  let session;
  before(async () => {
    srv = await startBackend(['--test-control']);
    session = await signUp(srv.url);
  });
  after(async () => {
    assert.ok(!srv.output().includes(session.access_token));
    await srv.stop();
  });

  test('requests without a live access token get 401 with a JSON error message', async () => {
    const claims = decodeJwt(session.access_token);
    const cases = [
      ['no authorization', null],
      ['garbage', 'not-a-token'],
      ['publishable key', 'sb_publishable_pelto_local'],
      ['foreign signature', session.access_token.slice(0, session.access_token.lastIndexOf('.') + 1) + 'AAAA'],
      ['expired', signWithServerSecret(srv.dataDir, { ...claims, exp: Math.floor(Date.now() / 1000) - 5 })],
      ['unknown session', signWithServerSecret(srv.dataDir, { ...claims, session_id: '00000000-0000-4000-8000-000000000000' })],
    ];
    for (const [name, token] of cases) {
      const res = await gatewayFetch(srv.url, token, 'gemini-3.5-flash', { contents: [] });
      assert.equal(res.status, 401, name);
      const body = await json(res);
      assert.equal(typeof body.error.message, 'string', name);
    }
    const lt = await fetch(`${srv.url}/functions/v1/gw/live-token`, { method: 'POST' });
    assert.equal(lt.status, 401);
  });

  test('only v1beta/models/{model}:generateContent is accepted as the model path', async () => {
    const bad = [null, '', 'v1beta/models/m:streamGenerateContent', '/v1beta/models/m:generateContent',
      'v1beta/models/../../admin:generateContent', 'v1beta/models/a/b:generateContent',
      'v1beta/models/m:generateContent?key=x', 'v1/models/m:generateContent', 'v1beta/models/:generateContent'];
    for (const path of bad) {
      const headers = { authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' };
      if (path !== null) headers['x-gemini-path'] = path;
      const res = await fetch(`${srv.url}/functions/v1/gw`, { method: 'POST', headers, body: '{}' });
      assert.equal(res.status, 400, String(path));
      assert.match((await json(res)).error.message, /x-gemini-path/);
    }
  });

  test('every model request of the program gets an answer its reader accepts', async () => {
    await fetch(`${srv.url}/__test/reset`, { method: 'POST' });
    for (const c of commands) {
      const res = await gatewayFetch(srv.url, session.access_token, c.model, c.body);
      assert.equal(res.status, 200, c.command);
      c.check(await json(res));
    }
    const log = await json(await fetch(`${srv.url}/__test/requests`));
    assert.deepEqual(log.gateway.map((r) => r.command), commands.map((c) => c.command));
    assert.deepEqual(log.gateway.map((r) => r.model), commands.map((c) => c.model));
    assert.ok(log.gateway.every((r) => r.answeredBy === 'offline'));
    assert.deepEqual(log.gateway[0].body, commands[0].body);
    const screen = log.gateway.find((r) => r.command === 'screen_coach');
    assert.deepEqual(screen.body.contents[0].parts[1].inlineData, { data: { base64Length: 12 }, mimeType: 'image/png' });

    const cleared = await fetch(`${srv.url}/__test/requests`, { method: 'DELETE' });
    assert.deepEqual(await json(cleared), { gateway: [], live: [] });
  });

  test('scripted answers come back exactly, in order, then the offline responder again', async () => {
    await fetch(`${srv.url}/__test/reset`, { method: 'POST' });
    const script = {
      gateway: [
        { status: 200, body: { candidates: [{ content: { parts: [{ text: '{"talk": "스크립트"}' }] } }] } },
        { status: 503, body: '<html>Service Unavailable</html>', contentType: 'text/html' },
        { status: 401, body: { error: { message: 'Unauthorized' } } },
      ],
    };
    const put = await fetch(`${srv.url}/__test/script`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(script) });
    assert.deepEqual(await json(put), { gateway: 3, live: 0 });
    const r1 = await gatewayFetch(srv.url, session.access_token, 'gemini-3.1-flash-lite', commands[4].body);
    assert.equal(r1.status, 200);
    assert.deepEqual(await r1.json(), script.gateway[0].body);
    const r2 = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', commands[0].body);
    assert.equal(r2.status, 503);
    assert.equal(r2.headers.get('content-type'), 'text/html');
    assert.equal(await r2.text(), '<html>Service Unavailable</html>');
    const r3 = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', commands[0].body);
    assert.equal(r3.status, 401);
    assert.deepEqual(await r3.json(), { error: { message: 'Unauthorized' } });
    const r4 = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', commands[0].body);
    assert.equal(r4.status, 200);
    const log = await json(await fetch(`${srv.url}/__test/requests`));
    assert.deepEqual(log.gateway.map((r) => r.answeredBy), ['script', 'script', 'script', 'offline']);
  });

  test('a bad script is refused whole', async () => {
    await fetch(`${srv.url}/__test/reset`, { method: 'POST' });
    const bad = [
      { gateway: [{ status: 200, body: {} }, { status: 99, body: {} }] },
      { gateway: [{ status: 200 }] },
      { live: [{ messages: {} }] },
      { live: [{ messages: [], close: 1006 }] },
      { other: [] },
      [],
    ];
    for (const s of bad) {
      const res = await fetch(`${srv.url}/__test/script`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(s) });
      assert.equal(res.status, 400, JSON.stringify(s));
      assert.equal(typeof (await json(res)).error.message, 'string');
    }
    assert.deepEqual(await json(await fetch(`${srv.url}/__test/script`)), { gateway: 0, live: 0 });
    await fetch(`${srv.url}/__test/script`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ gateway: [{ body: {} }], live: [{ messages: [] }] }) });
    assert.deepEqual(await json(await fetch(`${srv.url}/__test/script`)), { gateway: 1, live: 1 });
    const dropped = await fetch(`${srv.url}/__test/script`, { method: 'DELETE' });
    assert.deepEqual(await json(dropped), { gateway: 0, live: 0 });
  });

  test('the live token is issued to a signed-in user only, by POST', async () => {
    const res = await fetch(`${srv.url}/functions/v1/gw/live-token`, {
      method: 'POST', headers: { authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' },
    });
    assert.equal(res.status, 200);
    const { name } = await json(res);
    assert.match(name, /^auth_tokens\/[A-Za-z0-9_-]{20,}$/);
    const get = await fetch(`${srv.url}/functions/v1/gw/live-token`, { headers: { authorization: `Bearer ${session.access_token}` } });
    assert.equal(get.status, 405);
    assert.ok(!srv.output().includes(name));
  });
});

describe('gateway, forwarding to the model service', () => {
  let upstream;
  let seen = [];
  let answers = [];
  let srv;
  let session;
  before(async () => {
    upstream = createServer((req, res) => {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, headers: req.headers, body });
        const a = answers.shift() ?? { status: 200, type: 'application/json', body: '{}' };
        res.writeHead(a.status, { 'content-type': a.type });
        res.end(a.body);
      });
    });
    srv = await startBackend(['--upstream', `http://127.0.0.1:${await listenLocal(upstream)}`], { PELTO_MODEL_KEY: MODEL_KEY });
    session = await signUp(srv.url);
  });
  after(async () => {
    const log = srv.output();
    assert.ok(!log.includes(MODEL_KEY), 'the model key reached the log');
    assert.ok(!log.includes(session.access_token));
    await srv.stop();
    upstream.close();
  });

  test('status and body come back unchanged; the key is sent and the bearer is not', async () => {
    const cases = [
      { status: 200, type: 'application/json', body: '{"candidates":[{"content":{"parts":[{"text":"안녕"}]}}],  "x":1}' },
      { status: 429, type: 'application/json', body: '{"error":{"code":429,"message":"Resource exhausted"}}' },
      { status: 503, type: 'text/html', body: '<html>down</html>' },
    ];
    for (const c of cases) {
      seen = [];
      answers = [c];
      const sent = JSON.stringify(commands[2].body);
      const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', sent);
      assert.equal(res.status, c.status);
      assert.equal(await res.text(), c.body);
      assert.equal(seen.length, 1);
      const req = seen[0];
      assert.equal(req.method, 'POST');
      assert.equal(req.url, '/v1beta/models/gemini-3.5-flash:generateContent');
      assert.equal(req.headers['x-goog-api-key'], MODEL_KEY);
      assert.equal(req.headers.authorization, undefined);
      assert.equal(req.body, sent);
    }
  });

  test('bearer and path are still checked before anything is forwarded', async () => {
    seen = [];
    assert.equal((await gatewayFetch(srv.url, 'bad', 'gemini-3.5-flash', {})).status, 401);
    assert.equal((await gatewayFetch(srv.url, session.access_token, 'x/../y', {})).status, 400);
    assert.equal(seen.length, 0);
  });

  test('an unreachable model service gives 502 with a JSON error', async () => {
    const dead = await startBackend(['--upstream', `http://127.0.0.1:${await closedPort()}`], { PELTO_MODEL_KEY: MODEL_KEY });
    try {
      const s = await signUp(dead.url);
      const res = await gatewayFetch(dead.url, s.access_token, 'gemini-3.5-flash', {});
      assert.equal(res.status, 502);
      assert.equal(typeof (await json(res)).error.message, 'string');
    } finally {
      await dead.stop();
    }
  });
});

// A certificate (for 127.0.0.1, valid 2000 to 2099) and its key, made for
// these tests: trusted only where a test says so.
const TEST_KEY = `-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgPpf66ezodqp3jLmY
GqiantEE+eEUXaJVmIXvubrfGRGhRANCAASZsMK6/rDMEBJohpq9Y/1IPEeN797G
BhlPE4hgYnf8KBY1BMDrWliQV0V/MToqZY+iHNYL9puRKiq+kIoWSUVQ
-----END PRIVATE KEY-----
`;
const TEST_CERT = `-----BEGIN CERTIFICATE-----
MIIBizCCATCgAwIBAgICEAAwCgYIKoZIzj0EAwIwHTEbMBkGA1UEAwwSbW9kZWwt
c2VydmljZS50ZXN0MCAXDTAwMDEwMTAwMDAwMFoYDzIwOTkxMjMxMDAwMDAwWjAd
MRswGQYDVQQDDBJtb2RlbC1zZXJ2aWNlLnRlc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASZsMK6/rDMEBJohpq9Y/1IPEeN797GBhlPE4hgYnf8KBY1BMDrWliQ
V0V/MToqZY+iHNYL9puRKiq+kIoWSUVQo14wXDAPBgNVHRMBAf8EBTADAQH/MBoG
A1UdEQQTMBGHBH8AAAGCCWxvY2FsaG9zdDAOBgNVHQ8BAf8EBAMCAoQwHQYDVR0O
BBYEFC2wzxMiGQQzy0cWCERjLcLO9CULMAoGCCqGSM49BAMCA0kAMEYCIQC4X91M
EMD9ha0pE3TIP8eD0wDv7gT+cSLJRpRNQlYRWAIhANlGMBm/4WVMa4sjHJKm1SgN
pOhDxgks3alCOU6vwOt2
-----END CERTIFICATE-----
`;

// A certificate of another name (other-service.test only, valid 2000 to
// 2099) and its key: trusted, it still does not name 127.0.0.1.
const OTHER_NAME_KEY = `-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgnSPkTQ4cLo15JMQ8
j+nv85NL98KKSHwO3g6yoZOjaFChRANCAAQZ3V/NZ40xCnBdEUroqcOtqeuo5zLW
TMXsYLwN4ryGa4XCMqWlxzsTjbd/agoV7vGshc4pm6YtUoJI2WYk7VCK
-----END PRIVATE KEY-----
`;
const OTHER_NAME_CERT = `-----BEGIN CERTIFICATE-----
MIIBjjCCATOgAwIBAgICEAAwCgYIKoZIzj0EAwIwHTEbMBkGA1UEAwwSb3RoZXIt
c2VydmljZS50ZXN0MCAXDTAwMDEwMTAwMDAwMFoYDzIwOTkxMjMxMDAwMDAwWjAd
MRswGQYDVQQDDBJvdGhlci1zZXJ2aWNlLnRlc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQZ3V/NZ40xCnBdEUroqcOtqeuo5zLWTMXsYLwN4ryGa4XCMqWlxzsT
jbd/agoV7vGshc4pm6YtUoJI2WYk7VCKo2EwXzAPBgNVHRMBAf8EBTADAQH/MB0G
A1UdEQQWMBSCEm90aGVyLXNlcnZpY2UudGVzdDAOBgNVHQ8BAf8EBAMCAoQwHQYD
VR0OBBYEFIaL/bqhqZ5isScGWqFhAk6XWQeqMAoGCCqGSM49BAMCA0kAMEYCIQD1
p5uMNpF7t5u4+HGxF4sUwVGNg4wmLvncwUtDMNiLvQIhALM7muv7BpayrYW3p1de
sYODk5PWaaXjnBhxkoKnOXR7
-----END CERTIFICATE-----
`;

describe('a model service over TLS', () => {
  let fake;
  before(async () => {
    fake = fakeModelService({ tls: { key: TEST_KEY, cert: TEST_CERT } });
    await listenLocal(fake.server);
  });
  after(() => { fake.server.close(); });

  // A server forwarding to the fake service `to` (listening), trusting the
  // system's certificates, and `trusted` too when given (OpenSSL reads a
  // file of them from SSL_CERT_FILE).
  async function forwarding(trusted = null, to = fake) {
    const env = { PELTO_MODEL_KEY: MODEL_KEY };
    if (trusted) {
      env.SSL_CERT_FILE = path.join(mkdtempSync(path.join(tmpdir(), 'pelto-trust-')), 'trusted.pem');
      writeFileSync(env.SSL_CERT_FILE, trusted);
    }
    return startBackend(['--upstream', `https://127.0.0.1:${to.server.address().port}`], env);
  }
  async function liveTokenOf(srv, session) {
    return (await json(await fetch(`${srv.url}/functions/v1/gw/live-token`, {
      method: 'POST', headers: { authorization: `Bearer ${session.access_token}` },
    }))).name;
  }

  // A gateway call gets 502 and the live socket 1011, and the model service
  // `seen` by the fake is neither called nor asked to upgrade: the key never
  // reaches it.
  async function refusedForItsCertificate(srv, seen) {
    const session = await signUp(srv.url);
    const before = { calls: seen.calls.length, upgrades: seen.upgrades.length };
    const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', commands[0].body);
    assert.equal(res.status, 502);
    assert.match((await json(res)).error.message, /certificate/);
    const live = openLive(srv.url, await liveTokenOf(srv, session));
    assert.ok(await live.opened);
    live.send({ setup: {} });
    assert.match((await live.nextMessage()).error.message, /model service/);
    assert.equal((await live.next()).close.code, 1011);
    assert.deepEqual({ calls: seen.calls.length, upgrades: seen.upgrades.length }, before);
  }

  test('with its certificate trusted, calls and the live socket go through', async () => {
    const srv = await forwarding(TEST_CERT);
    try {
      const session = await signUp(srv.url);
      const calls = fake.seen.calls.length;
      const res = await gatewayFetch(srv.url, session.access_token, 'gemini-3.5-flash', commands[0].body);
      assert.equal(res.status, 200);
      assert.deepEqual(await json(res), { candidates: [] });
      assert.equal(fake.seen.calls.length, calls + 1);
      assert.equal(fake.seen.calls.at(-1).headers['x-goog-api-key'], MODEL_KEY);
      const live = openLive(srv.url, await liveTokenOf(srv, session));
      assert.ok(await live.opened);
      live.send({ setup: {} });
      assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
      assert.equal(fake.seen.upgrades.at(-1).headers['x-goog-api-key'], MODEL_KEY);
      live.close();
      await live.whenClosed;
    } finally {
      assert.equal(await srv.stop(), 0);
    }
  });

  test('with a trusted certificate of another name, it is never sent the key', async () => {
    const other = fakeModelService({ tls: { key: OTHER_NAME_KEY, cert: OTHER_NAME_CERT } });
    await listenLocal(other.server);
    const srv = await forwarding(OTHER_NAME_CERT, other);
    try {
      await refusedForItsCertificate(srv, other.seen);
    } finally {
      assert.equal(await srv.stop(), 0);
      other.server.close();
    }
  });

  test('with its certificate not trusted, it is never sent the key', async () => {
    const srv = await forwarding();
    try {
      await refusedForItsCertificate(srv, fake.seen);
    } finally {
      assert.equal(await srv.stop(), 0);
    }
  });
});
