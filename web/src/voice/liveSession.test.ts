import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const auth = vi.hoisted(() => ({ token: "user-tok" as string | null }));
vi.mock("../app/auth", () => ({
  gatewayUrl: "http://gw.test/functions/v1/gw",
  currentAccessToken: async () => auth.token,
}));

import {
  LiveVoiceSession,
  base64ToBytes,
  broadSearch,
  bytesToBase64,
  decodePcm16,
  encodePcm16,
  type LiveCallbacks,
} from "./liveSession";
import { FakeAudioContext, FakeSocket, installLiveFakes, type LiveFakes } from "./liveFakes";

const text = (description: string) => ({ type: "string", description });
/** The live tool list as the model is to receive it. */
const LIVE_TOOL_LIST = [
  { googleSearch: {} },
  {
    functionDeclarations: [
      {
        name: "add_task",
        description:
          "사용자의 '할 일(세부 업무)' 목록에 항목을 추가한다. 할 일 추가/정리를 요청하거나, 대화·작업 내용을 정리해 할 일로 올려달라고 할 때 호출. 여러 개면 각각 호출.",
        parameters: {
          type: "object",
          properties: { text: text("할 일 내용(간결한 명사구)"), due: text("마감일 YYYY-MM-DD. 없으면 생략.") },
          required: ["text"],
        },
      },
      {
        name: "add_main_task",
        description: "오늘의 '메인 업무' 목록에 추가. 사용자가 메인/중요 업무로 추가를 요청할 때.",
        parameters: { type: "object", properties: { text: text("메인 업무 내용(간결하게)") }, required: ["text"] },
      },
      {
        name: "complete_main_task",
        description: "대화상 끝난 게 분명한 메인 업무를 완료로 표시. 애매하면 호출하지 말 것.",
        parameters: {
          type: "object",
          properties: { text: text("완료된 메인 업무(목록 문구와 가깝게)") },
          required: ["text"],
        },
      },
      {
        name: "register_exception",
        description:
          "사용자가 넛지에 '이건 도피가 아니라 (지금) 필요한 일/업무다'라고 정정하면 호출. 그 활동을 예외로 등록해 앞으로 도피로 판정하지 않게 한다.",
        parameters: {
          type: "object",
          properties: { reason: text("왜 필요한 일인지(사용자가 말한 이유, 간단히)") },
          required: ["reason"],
        },
      },
    ],
  },
];

let fakes: LiveFakes;
beforeEach(() => {
  auth.token = "user-tok";
  fakes = installLiveFakes();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

function recorder() {
  const events: [string, ...unknown[]][] = [];
  const waiting: (() => void)[] = [];
  const push = (e: [string, ...unknown[]]) => {
    events.push(e);
    waiting.splice(0).forEach((check) => check());
  };
  const of = (kind: string) => events.filter((e) => e[0] === kind).map((e) => e.slice(1));
  const cb: Required<LiveCallbacks> = {
    onState: (s) => push(["state", s]),
    onLevel: (l) => push(["level", l]),
    onTranscript: (t, w) => push(["transcript", t, w]),
    onToolCall: (n, a) => push(["tool", n, a]),
    onSearch: (s, q) => push(["search", s, q]),
    onError: (m) => push(["error", m]),
    onClose: () => push(["close"]),
  };
  /** Settles once COUNT events of KIND have been reported. */
  const reported = (kind: string, count: number) =>
    new Promise<void>((resolve) => {
      const check = () => (of(kind).length >= count ? resolve() : waiting.push(check));
      check();
    });
  return { cb, events, of, reported };
}

/** Starts a session and brings its socket to a completed setup. */
async function connected(kickoff?: string) {
  const rec = recorder();
  const s = new LiveVoiceSession(rec.cb);
  await s.start("sys text", "", kickoff);
  const ws = FakeSocket.last();
  ws.open();
  ws.receive({ setupComplete: {} });
  await flush();
  return { s, ws, rec };
}

const realtime = (ws: FakeSocket) =>
  ws.sent.flatMap((m) => {
    const r = (m as { realtimeInput?: Record<string, unknown> }).realtimeInput;
    return r ? Object.keys(r) : [];
  });

describe("start", () => {
  it("asks the gateway for a live token and opens the socket with it", async () => {
    fakes.fetch.mockResolvedValueOnce(new Response(JSON.stringify({ name: "auth tokens/x&y" }), { status: 500 }));
    const rec = recorder();
    await new LiveVoiceSession(rec.cb).start("", "", undefined);
    const [url, init] = fakes.fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://gw.test/functions/v1/gw/live-token");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ authorization: "Bearer user-tok", "content-type": "application/json" });
    expect(init.body).toBeUndefined();
    // An error status with a name is still used.
    expect(FakeSocket.last().url).toBe(`ws://127.0.0.1:54321/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent?access_token=auth%20tokens%2Fx%26y`);
    expect(rec.of("state")).toEqual([["connecting"]]);
  });

  it.each([
    ["signed out", () => (auth.token = null)],
    ["no name", () => fakes.fetch.mockResolvedValueOnce(new Response("{}"))],
    ["empty name", () => fakes.fetch.mockResolvedValueOnce(new Response('{"name":""}'))],
    ["not JSON", () => fakes.fetch.mockResolvedValueOnce(new Response("<html>"))],
    ["network", () => fakes.fetch.mockRejectedValueOnce(new TypeError("fetch failed"))],
  ])("fails without a socket when %s", async (_case, arrange) => {
    arrange();
    const rec = recorder();
    await new LiveVoiceSession(rec.cb).start("s", "Puck");
    expect(FakeSocket.all).toHaveLength(0);
    expect(rec.of("error")).toEqual([["음성 연결 준비 실패 — 로그인 확인 (유료키 필요할 수 있음)"]]);
    expect(rec.of("state")).toEqual([["connecting"]]);
  });

  it("opens no socket when stopped during the token request", async () => {
    const s = new LiveVoiceSession({});
    const started = s.start("s", "");
    s.stop();
    await started;
    expect(FakeSocket.all).toHaveLength(0);
  });

  it("sends the setup on open, with the system text only when there is one", async () => {
    // Manual mode, no system text.
    const manual = new LiveVoiceSession({});
    await manual.start("", "Puck");
    FakeSocket.last().open();
    expect(JSON.stringify(FakeSocket.last().sent[0])).toBe(
      JSON.stringify({
        setup: {
          model: "models/gemini-2.5-flash-native-audio-preview-12-2025",
          generationConfig: {
            responseModalities: ["AUDIO"],
            speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: "Puck" } } },
          },
          realtimeInputConfig: { automaticActivityDetection: { disabled: true } },
          tools: LIVE_TOOL_LIST,
          inputAudioTranscription: {},
          outputAudioTranscription: {},
        },
      }),
    );
    manual.stop();

    // Automatic mode (a kickoff), a system text and no voice: "Kore".
    const auto = new LiveVoiceSession({});
    await auto.start("sys", "", "[kick]");
    FakeSocket.last().open();
    expect(JSON.stringify(FakeSocket.last().sent[0])).toBe(
      JSON.stringify({
        setup: {
          model: "models/gemini-2.5-flash-native-audio-preview-12-2025",
          generationConfig: {
            responseModalities: ["AUDIO"],
            speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: "Kore" } } },
          },
          realtimeInputConfig: { automaticActivityDetection: {} },
          tools: LIVE_TOOL_LIST,
          inputAudioTranscription: {},
          outputAudioTranscription: {},
          systemInstruction: { parts: [{ text: "sys" }] },
        },
      }),
    );
  });
});

describe("turns", () => {
  it("manual mode signals activity after setup and every completed turn, ends it only on sendTurn", async () => {
    const { s, ws, rec } = await connected();
    expect(rec.of("state")).toEqual([["connecting"], ["listening"]]);
    expect(realtime(ws)).toEqual(["activityStart"]);
    s.sendTurn();
    ws.receive({ serverContent: { turnComplete: true } });
    await flush();
    expect(realtime(ws)).toEqual(["activityStart", "activityEnd", "activityStart"]);
  });

  it("automatic mode sends the kickoff once, as a complete user turn, and no activity signals", async () => {
    const { s, ws } = await connected("[kick]");
    expect(ws.sent[1]).toEqual({
      clientContent: { turns: [{ role: "user", parts: [{ text: "[kick]" }] }], turnComplete: true },
    });
    ws.receive({ serverContent: { turnComplete: true } });
    ws.receive({ setupComplete: {} });
    await flush();
    s.sendTurn();
    expect(ws.sent.filter((m) => "clientContent" in (m as object))).toHaveLength(1);
    expect(realtime(ws)).toEqual(["activityEnd"]);
  });

  it("keeps the kickoff pending across a drop before the first setup completion", async () => {
    vi.useFakeTimers();
    const s = new LiveVoiceSession({});
    await s.start("sys", "", "[kick]");
    FakeSocket.last().open();
    FakeSocket.last().drop();
    await vi.advanceTimersByTimeAsync(500);
    const ws = FakeSocket.last();
    expect(FakeSocket.all).toHaveLength(2);
    ws.open();
    ws.receive({ setupComplete: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(ws.sent.some((m) => "clientContent" in (m as object))).toBe(true);
  });

  it("drops messages while the socket is not open", async () => {
    const s = new LiveVoiceSession({});
    await s.start("", "");
    s.sendTurn();
    expect(FakeSocket.last().sent).toEqual([]);
  });
});

describe("reconnects", () => {
  it("waits 500..2500 ms over five drops in a row, then gives up on the sixth", async () => {
    vi.useFakeTimers();
    const rec = recorder();
    const s = new LiveVoiceSession(rec.cb);
    await s.start("", "");
    for (const wait of [500, 1000, 1500, 2000, 2500]) {
      const before = FakeSocket.all.length;
      FakeSocket.last().drop();
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(FakeSocket.all.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeSocket.all.length).toBe(before + 1);
    }
    FakeSocket.last().drop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(FakeSocket.all).toHaveLength(6);
    expect(rec.of("error")).toEqual([["연결이 불안정해요. 위젯을 다시 열어주세요."]]);
    expect(rec.of("close")).toHaveLength(1);
    expect(rec.of("state").filter((x) => x[0] === "connecting")).toHaveLength(6);
  });

  it("counts again from zero after a setup completion", async () => {
    vi.useFakeTimers();
    const s = new LiveVoiceSession({});
    await s.start("", "");
    for (let i = 0; i < 4; i++) {
      FakeSocket.last().drop();
      await vi.advanceTimersByTimeAsync(4000);
    }
    FakeSocket.last().open();
    FakeSocket.last().receive({ setupComplete: {} });
    await vi.advanceTimersByTimeAsync(0);
    const before = FakeSocket.all.length;
    FakeSocket.last().drop();
    await vi.advanceTimersByTimeAsync(500);
    expect(FakeSocket.all.length).toBe(before + 1);
  });

  it("does not reconnect after stop", async () => {
    const { s, ws } = await connected();
    vi.useFakeTimers();
    ws.drop();
    s.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeSocket.all).toHaveLength(1);
  });
});

describe("server messages", () => {
  it("reports transcripts before playing the audio of the same message, and the state around playback", async () => {
    const { ws, rec } = await connected();
    const pcm = bytesToBase64(new Uint8Array(4801));
    ws.receive({
      serverContent: {
        inputTranscription: { text: "안녕" },
        outputTranscription: { text: "네" },
        modelTurn: { parts: [{ inlineData: { data: pcm } }, { inlineData: { data: bytesToBase64(new Uint8Array(1)) } }] },
      },
    });
    await flush();
    const out = FakeAudioContext.byRate(24000)!;
    expect(out.sources).toHaveLength(1);
    expect(out.sources[0].buffer!.length).toBe(2400);
    expect(rec.events.slice(-3)).toEqual([["transcript", "안녕", "user"], ["transcript", "네", "model"], ["state", "speaking"]]);

    // A second chunk follows the first without a gap.
    ws.receive({ serverContent: { modelTurn: { parts: [{ inlineData: { data: pcm } }] } } });
    await flush();
    expect(out.sources[1].startedAt).toBeCloseTo(0.1);

    // Not finished while the turn is open or audio remains.
    out.currentTime = 0.19;
    fakes.runFrame();
    expect(rec.of("state").at(-1)).toEqual(["speaking"]);
    ws.receive({ serverContent: { turnComplete: true } });
    await flush();
    out.currentTime = 0.17;
    fakes.runFrame();
    expect(rec.of("state").at(-1)).toEqual(["speaking"]);
    out.currentTime = 0.185;
    fakes.runFrame();
    expect(rec.of("state").at(-1)).toEqual(["listening"]);
    expect(rec.of("level").at(-1)).toEqual([0]);
  });

  it("reports the playback level while speaking", async () => {
    const { ws, rec } = await connected();
    ws.receive({ serverContent: { modelTurn: { parts: [{ inlineData: { data: bytesToBase64(new Uint8Array(480)) } }] } } });
    await flush();
    FakeAudioContext.byRate(24000)!.analyserBytes.fill(192);
    fakes.runFrame();
    expect(rec.of("level").at(-1)).toEqual([1]);
    FakeAudioContext.byRate(24000)!.analyserBytes.fill(136);
    fakes.runFrame();
    expect(rec.of("level").at(-1)![0]).toBeCloseTo(0.2);
  });

  it("stops playback on interruption without reporting a state", async () => {
    const { ws, rec } = await connected();
    ws.receive({ serverContent: { modelTurn: { parts: [{ inlineData: { data: bytesToBase64(new Uint8Array(480)) } }] } } });
    await flush();
    const states = rec.of("state").length;
    ws.receive({ serverContent: { interrupted: true } });
    await flush();
    expect(FakeAudioContext.byRate(24000)!.sources[0].stopped).toBe(true);
    expect(rec.of("state").length).toBe(states);
    expect(rec.of("level").at(-1)).toEqual([0]);
  });

  it("answers two tool calls in one response, in call order", async () => {
    const { ws, rec } = await connected();
    ws.receive({
      toolCall: {
        functionCalls: [
          { id: "a", name: "add_task", args: { text: "x" } },
          { id: "b", name: "complete_main_task" },
          { id: "c" },
        ],
      },
    });
    await flush();
    expect(rec.of("tool")).toEqual([
      ["add_task", { text: "x" }],
      ["complete_main_task", {}],
    ]);
    expect(ws.sent.at(-1)).toEqual({
      toolResponse: {
        functionResponses: [
          { id: "a", name: "add_task", response: { result: "처리했어요" } },
          { id: "b", name: "complete_main_task", response: { result: "처리했어요" } },
          { id: "c", response: { result: "처리했어요" } },
        ],
      },
    });
  });

  it("passes on search sources and the first query", async () => {
    const { ws, rec } = await connected();
    ws.receive({
      serverContent: {
        groundingMetadata: {
          groundingChunks: [{ web: { uri: "u1", title: "T1" } }, { web: { uri: "u2" } }, { web: { title: "no uri" } }],
          webSearchQueries: ["q1", "q2"],
        },
      },
    });
    ws.receive({ serverContent: { groundingMetadata: { groundingChunks: [] } } });
    await flush();
    expect(rec.of("search")).toEqual([
      [
        [
          { title: "T1", uri: "u1" },
          { title: "u2", uri: "u2" },
        ],
        "q1",
      ],
    ]);
  });

  it.each([
    ["a string, unchanged at any length", "x".repeat(300), "x".repeat(300)],
    ["an object, as JSON cut to 160", { code: 7, message: "y".repeat(300) }, JSON.stringify({ code: 7, message: "y".repeat(300) }).slice(0, 160)],
  ])("reports a server error that is %s", async (_c, error, shown) => {
    const { ws, rec } = await connected();
    ws.receive({ error });
    await flush();
    expect(rec.of("error")).toEqual([[shown]]);
  });

  it("reads blob and array-buffer frames and ignores frames that are not JSON", async () => {
    const rec = recorder();
    const s = new LiveVoiceSession(rec.cb);
    await s.start("", "");
    const ws = FakeSocket.last();
    ws.open();
    ws.onmessage?.({ data: "not json" });
    ws.onmessage?.({ data: new TextEncoder().encode('{"serverContent":{"outputTranscription":{"text":"가"}}}').buffer });
    ws.onmessage?.({ data: new Blob(['{"serverContent":{"inputTranscription":{"text":"나"}}}']) });
    // Blob frames are read asynchronously: wait for both transcripts themselves.
    await rec.reported("transcript", 2);
    expect(rec.of("transcript")).toEqual([
      ["가", "model"],
      ["나", "user"],
    ]);
  });
});

describe("microphone", () => {
  it("streams 2048-sample blocks as PCM while open and reports their level", async () => {
    window.localStorage.setItem("tovu.micDeviceId", "dev-7");
    const { ws, rec } = await connected();
    expect(fakes.getUserMedia).toHaveBeenCalledWith({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, deviceId: { exact: "dev-7" } },
    });
    const mic = FakeAudioContext.byRate(16000)!;
    const block = new Float32Array(2048).fill(0.1);
    mic.processors[0].onaudioprocess!({ inputBuffer: { getChannelData: () => block } });
    const chunk = (ws.sent.at(-1) as { realtimeInput: { mediaChunks: { mimeType: string; data: string }[] } })
      .realtimeInput.mediaChunks[0];
    expect(chunk.mimeType).toBe("audio/pcm;rate=16000");
    expect(base64ToBytes(chunk.data)).toHaveLength(4096);
    expect(rec.of("level").at(-1)![0]).toBeCloseTo(0.4);
    ws.close();
    const count = ws.sent.length;
    mic.processors[0].onaudioprocess!({ inputBuffer: { getChannelData: () => block } });
    expect(ws.sent.length).toBe(count);
  });

  it("reports a refused microphone and goes on; tries again at the next setup completion", async () => {
    fakes.getUserMedia.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
    const { ws, rec } = await connected();
    expect(rec.of("error")).toEqual([["마이크 접근 실패"]]);
    expect(rec.of("state").at(-1)).toEqual(["listening"]);
    expect(realtime(ws)).toEqual(["activityStart"]);
    ws.receive({ setupComplete: {} });
    await flush();
    expect(fakes.getUserMedia).toHaveBeenCalledTimes(2);
    expect(rec.of("error")).toHaveLength(1);
  });

  it("is released with both audio contexts and the socket on stop", async () => {
    const { s, ws } = await connected();
    s.stop();
    expect(fakes.track.stop).toHaveBeenCalled();
    expect(FakeAudioContext.all.every((c) => c.closed)).toBe(true);
    expect(FakeAudioContext.byRate(16000)!.processors[0].disconnect).toHaveBeenCalled();
    expect(ws.readyState).toBe(FakeSocket.CLOSED);
  });
});

describe("PCM", () => {
  it.each([
    [1, 32767],
    [2, 32767],
    [-1, -32768],
    [-2, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0, 0],
  ])("encodes %f as %i", (sample, value) => {
    const { bytes } = encodePcm16(new Float32Array([sample]));
    expect(new DataView(bytes.buffer).getInt16(0, true)).toBe(value);
  });

  it("decodes little-endian samples, ignoring an odd last byte", () => {
    expect(Array.from(decodePcm16(new Uint8Array([0x00, 0x80, 0xff, 0x7f, 0x01])))).toEqual([-1, 32767 / 32768]);
  });
});

describe("broadSearch", () => {
  const answer = (chunks: unknown[]) =>
    new Response(JSON.stringify({ candidates: [{ groundingMetadata: { groundingChunks: chunks } }] }));

  it("gives the first 8 distinct titles that have a URI, in answer order", async () => {
    const chunks = Array.from({ length: 12 }, (_, i) => ({ web: { uri: `u${i}`, title: `t${i}` } }));
    chunks[2] = { web: { uri: "u2", title: "t1" } };
    chunks[4] = { web: { title: "t4" } } as (typeof chunks)[number];
    fakes.fetch.mockResolvedValueOnce(answer(chunks));
    const got = await broadSearch(" 서울 날씨 ");
    expect(got.map((s) => s.title)).toEqual(["t0", "t1", "t3", "t5", "t6", "t7", "t8", "t9"]);
    const [url, init] = fakes.fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://gw.test/functions/v1/gw");
    expect(init.headers).toEqual({
      authorization: "Bearer user-tok",
      "x-gemini-path": "v1beta/models/gemini-3.5-flash:generateContent",
      "content-type": "application/json",
    });
    expect(JSON.parse(init.body as string)).toEqual({
      contents: [{ role: "user", parts: [{ text: " 서울 날씨 " }] }],
      tools: [{ googleSearch: {} }],
    });
  });

  it.each([
    ["a blank query", "  ", () => {}],
    ["no token", "q", () => (auth.token = null)],
    ["an error status", "q", () => fakes.fetch.mockResolvedValueOnce(new Response("{}", { status: 502 }))],
    ["a network failure", "q", () => fakes.fetch.mockRejectedValueOnce(new TypeError("x"))],
    ["a broken answer", "q", () => fakes.fetch.mockResolvedValueOnce(new Response("nope"))],
  ])("gives [] for %s", async (_c, q, arrange) => {
    arrange();
    expect(await broadSearch(q)).toEqual([]);
  });
});
