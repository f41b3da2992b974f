// The live-voice socket: token required, setup → setupComplete, a turn →
// audio, output transcription and turnComplete, scripted tool calls,
// errors and closes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { KEY, LIVE_PATH, json, openLive, signUp, startBackend, closedPort, startForwarding } from './harness.mjs';

const setupMessage = (automatic) => ({
  setup: {
    model: 'models/gemini-2.5-flash-native-audio-preview-12-2025',
    generationConfig: { responseModalities: ['AUDIO'], speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: 'Kore' } } } },
    realtimeInputConfig: { automaticActivityDetection: automatic ? {} : { disabled: true } },
    tools: [{ googleSearch: {} }, { functionDeclarations: [] }],
    inputAudioTranscription: {},
    outputAudioTranscription: {},
    systemInstruction: { parts: [{ text: '당신은 펠토입니다.' }] },
  },
});

function checkSpokenAnswer(messages) {
  const transcript = messages.filter((m) => m.serverContent?.outputTranscription).map((m) => m.serverContent.outputTranscription.text).join('');
  assert.ok(transcript.length > 0, 'an output transcription');
  const audio = messages.flatMap((m) => m.serverContent?.modelTurn?.parts ?? []).map((p) => p.inlineData).filter(Boolean);
  assert.ok(audio.length > 0, 'audio parts');
  let bytes = 0;
  for (const a of audio) {
    assert.match(a.mimeType, /rate=24000/);
    bytes += Buffer.from(a.data, 'base64').length;
  }
  assert.ok(bytes >= 4800 && bytes % 2 === 0, `${bytes} bytes of 16-bit audio`);
  assert.ok(messages.at(-1).serverContent.turnComplete);
}

describe('live voice socket', () => {
  let srv;
  let liveToken;
  before(async () => {
    srv = await startBackend(['--test-control']);
    const session = await signUp(srv.url);
    const res = await fetch(`${srv.url}/functions/v1/gw/live-token`, {
      method: 'POST', headers: { authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' },
    });
    liveToken = (await json(res)).name;
  });
  after(async () => {
    assert.ok(!srv.output().includes(liveToken), 'the live token reached the log');
    assert.equal(await srv.stop(), 0);
  });

  test('the socket opens only with a live token', async () => {
    for (const token of [null, '', 'auth_tokens/made-up']) {
      const live = openLive(srv.url, token);
      assert.equal(await live.opened, false, String(token));
    }
    const live = openLive(srv.url, liveToken);
    assert.equal(await live.opened, true);
    live.close();
  });

  test('signing out ends the live token of that session', async () => {
    const other = await signUp(srv.url);
    const res = await fetch(`${srv.url}/functions/v1/gw/live-token`, {
      method: 'POST', headers: { authorization: `Bearer ${other.access_token}` },
    });
    const { name } = await json(res);
    const before = openLive(srv.url, name);
    assert.equal(await before.opened, true);
    before.close();
    const out = await fetch(`${srv.url}/auth/v1/logout?scope=local`, {
      method: 'POST', headers: { apikey: KEY, authorization: `Bearer ${other.access_token}` },
    });
    assert.equal(out.status, 204);
    assert.equal(await openLive(srv.url, name).opened, false);
  });

  test('a handshake from a foreign browser origin is refused', async () => {
    const status = await new Promise((resolve, reject) => {
      const req = request(`${srv.url}${LIVE_PATH}?access_token=${encodeURIComponent(liveToken)}`, {
        headers: {
          connection: 'Upgrade', upgrade: 'websocket', origin: 'http://evil.example',
          'sec-websocket-version': '13', 'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==',
        },
      });
      req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
      req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
      req.on('error', reject);
      req.end();
    });
    assert.equal(status, 403);
  });

  test('kickoff turn (automatic mode): setupComplete, then audio, transcription and turnComplete', async () => {
    const live = openLive(srv.url, liveToken);
    assert.ok(await live.opened);
    live.send(setupMessage(true));
    assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
    live.send({ clientContent: { turns: [{ role: 'user', parts: [{ text: '[지금 사용자에게 넛지를 한 문장 건네줘.]' }] }], turnComplete: true } });
    checkSpokenAnswer(await live.untilTurnComplete());
    live.close();
  });

  test('spoken turn (manual mode): microphone chunks and activityEnd get an answer, logged without the audio', async () => {
    await fetch(`${srv.url}/__test/reset`, { method: 'POST' });
    const live = openLive(srv.url, liveToken);
    assert.ok(await live.opened);
    live.send(setupMessage(false));
    await live.nextMessage();
    live.send({ realtimeInput: { activityStart: {} } });
    // More microphone blocks than the log keeps: they push out only older
    // blocks, never the other messages.
    const block = (i) => Buffer.alloc(4096 + 3 * (i % 2)).toString('base64');
    const mic = (i) => ({ realtimeInput: { mediaChunks: [{ mimeType: 'audio/pcm;rate=16000', data: block(i) }] } });
    for (let i = 0; i < 250; i++) live.send(mic(i));
    const samples = Buffer.alloc(6);
    [120, -3000, 2999].forEach((v, i) => samples.writeInt16LE(v, 2 * i));
    live.send({ realtimeInput: { mediaChunks: [{ mimeType: 'audio/pcm;rate=16000', data: samples.toString('base64') }] } });
    live.send({ realtimeInput: { activityEnd: {} } });
    checkSpokenAnswer(await live.untilTurnComplete());
    live.close();
    const log = await json(await fetch(`${srv.url}/__test/requests`));
    const chunks = log.live.filter((m) => m.realtimeInput?.mediaChunks);
    assert.equal(chunks.length, 200);
    assert.deepEqual(chunks.map((m) => m.realtimeInput.mediaChunks[0].data),
      [...Array.from({ length: 199 }, (_, i) => ({ base64Length: block(i + 51).length, peak: 0 })),
        { base64Length: 8, peak: 3000 }]);
    const others = log.live.filter((m) => !m.realtimeInput?.mediaChunks);
    assert.deepEqual(others.map((m) => Object.keys(m.setup ? m : m.realtimeInput)[0]), ['setup', 'activityStart', 'activityEnd']);
  });

  test('scripted tool call, then the tool response is recorded; scripted error and close', async () => {
    await fetch(`${srv.url}/__test/reset`, { method: 'POST' });
    const toolCall = { toolCall: { functionCalls: [
      { id: 'c1', name: 'add_task', args: { text: '팀 회의', due: '2026-12-18' } },
      { id: 'c2', name: 'register_exception', args: { reason: '자료 조사' } },
    ] } };
    const script = {
      live: [
        { messages: [toolCall, { serverContent: { turnComplete: true } }] },
        { messages: [{ error: 'quota exceeded' }], close: 1011, closeReason: 'scripted' },
      ],
    };
    const put = await fetch(`${srv.url}/__test/script`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(script) });
    assert.deepEqual(await json(put), { gateway: 0, live: 2 });

    const live = openLive(srv.url, liveToken);
    assert.ok(await live.opened);
    live.send(setupMessage(false));
    await live.nextMessage();
    live.send({ realtimeInput: { activityEnd: {} } });
    assert.deepEqual(await live.nextMessage(), toolCall);
    assert.deepEqual(await live.nextMessage(), { serverContent: { turnComplete: true } });
    const response = { toolResponse: { functionResponses: [
      { id: 'c1', name: 'add_task', response: { result: '처리했어요' } },
      { id: 'c2', name: 'register_exception', response: { result: '처리했어요' } },
    ] } };
    live.send(response);
    live.send({ realtimeInput: { activityEnd: {} } });
    assert.deepEqual(await live.nextMessage(), { error: 'quota exceeded' });
    const end = await live.next();
    assert.deepEqual(end.close, { code: 1011, reason: 'scripted' });

    const log = await json(await fetch(`${srv.url}/__test/requests`));
    assert.ok(log.live.some((m) => JSON.stringify(m) === JSON.stringify(response)));
  });

  test('bad messages get an error message and the socket keeps serving', async () => {
    const live = openLive(srv.url, liveToken);
    assert.ok(await live.opened);
    live.send({ clientContent: { turns: [], turnComplete: true } });
    assert.match(JSON.stringify(await live.nextMessage()), /setup/);
    live.send('this is not json');
    assert.ok((await live.nextMessage()).error);
    live.send(setupMessage(true));
    assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
    live.send({ somethingElse: 1 });
    assert.ok((await live.nextMessage()).error);
    live.send({ clientContent: { turns: [{ role: 'user', parts: [{ text: '안녕' }] }], turnComplete: true } });
    checkSpokenAnswer(await live.untilTurnComplete());
    live.close();
  });

  test('sockets closed in the middle of an answer do not disturb the server', async () => {
    const closes = [];
    for (let i = 0; i < 20; i++) {
      const live = openLive(srv.url, liveToken);
      assert.ok(await live.opened);
      live.send(setupMessage(true));
      await live.nextMessage();
      live.send({ clientContent: { turns: [{ role: 'user', parts: [{ text: '안녕' }] }], turnComplete: true } });
      live.close();
      closes.push(live.whenClosed);
    }
    await Promise.all(closes);
    const live = openLive(srv.url, liveToken);
    assert.ok(await live.opened);
    live.send(setupMessage(true));
    assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
    live.send({ clientContent: { turns: [{ role: 'user', parts: [{ text: '안녕' }] }], turnComplete: true } });
    checkSpokenAnswer(await live.untilTurnComplete());
    live.close();
  });

  test('two sessions at once are answered independently', async () => {
    const a = openLive(srv.url, liveToken);
    const b = openLive(srv.url, liveToken);
    assert.ok((await a.opened) && (await b.opened));
    for (const s of [a, b]) s.send(setupMessage(true));
    for (const s of [a, b]) assert.deepEqual(await s.nextMessage(), { setupComplete: {} });
    for (const s of [a, b]) s.send({ clientContent: { turns: [{ role: 'user', parts: [{ text: '안녕' }] }], turnComplete: true } });
    const [ma, mb] = await Promise.all([a.untilTurnComplete(), b.untilTurnComplete()]);
    checkSpokenAnswer(ma);
    checkSpokenAnswer(mb);
    a.close();
    b.close();
  });
});

describe('live voice socket relayed to the model service', () => {
  const MODEL_KEY = 'live-model-key-0123456789';
  let fake;
  let srv;
  let liveToken;
  before(async () => {
    ({ fake, srv } = await startForwarding(MODEL_KEY));
    const session = await signUp(srv.url);
    const res = await fetch(`${srv.url}/functions/v1/gw/live-token`, { method: 'POST', headers: { authorization: `Bearer ${session.access_token}` } });
    liveToken = (await json(res)).name;
  });
  after(async () => {
    assert.ok(!srv.output().includes(MODEL_KEY));
    await srv.stop();
    fake.server.close();
  });

  test('messages pass both ways; the key goes in a header and the live token stays here', async () => {
    assert.equal(await openLive(srv.url, 'auth_tokens/made-up').opened, false);
    const live = openLive(srv.url, liveToken);
    assert.ok(await live.opened);
    live.send(setupMessage(true));
    assert.deepEqual(await live.nextMessage(), { setupComplete: {} });
    live.send({ clientContent: { turns: [{ role: 'user', parts: [{ text: '안녕' }] }], turnComplete: true } });
    const got = await live.untilTurnComplete();
    assert.equal(got[0].serverContent.outputTranscription.text, '진짜 모델의 답');
    live.send({ realtimeInput: { activityEnd: {} } });
    assert.deepEqual((await live.next()).close, { code: 1011, reason: 'upstream done' });

    const up = fake.seen.upgrades.at(-1);
    assert.equal(up.url, LIVE_PATH);
    assert.equal(up.headers['x-goog-api-key'], MODEL_KEY);
    assert.ok(!JSON.stringify(up).includes(liveToken));
    assert.deepEqual(fake.seen.messages.slice(-3).map((m) => Object.keys(m)[0]), ['setup', 'clientContent', 'realtimeInput']);
  });

  test('an unreachable model service gives an error message and a close', async () => {
    const dead = await startBackend(['--upstream', `http://127.0.0.1:${await closedPort()}`], { PELTO_MODEL_KEY: MODEL_KEY });
    try {
      const s = await signUp(dead.url);
      const res = await fetch(`${dead.url}/functions/v1/gw/live-token`, { method: 'POST', headers: { authorization: `Bearer ${s.access_token}` } });
      const live = openLive(dead.url, (await json(res)).name);
      assert.ok(await live.opened);
      live.send(setupMessage(true));
      assert.match((await live.nextMessage()).error.message, /model service/);
      assert.equal((await live.next()).close.code, 1011);
    } finally {
      await dead.stop();
    }
  });
});
