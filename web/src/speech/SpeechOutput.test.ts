import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, resetBridge } from "../test/fakeBridge";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

type Speech = typeof import("./SpeechOutput");

// ---- fake Web Audio and platform voice ----

class FakeBuffer {
  constructor(
    public numberOfChannels: number,
    public length: number,
    public sampleRate: number,
  ) {
    this.data = new Float32Array(length);
  }
  data: Float32Array;
  getChannelData() {
    return this.data;
  }
}

class FakeSource {
  buffer: FakeBuffer | null = null;
  playbackRate = { value: 1 };
  onended: (() => void) | null = null;
  started = false;
  stopped = false;
  connect = vi.fn();
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
  /** The buffer played to its end. */
  finish() {
    this.onended?.();
  }
}

class FakeContext {
  static instances: FakeContext[] = [];
  /** "suspended" with `resumes` false: a context whose resume never settles. */
  static startState: AudioContextState = "running";
  static resumes = true;
  state: AudioContextState = FakeContext.startState;
  destination = {};
  sources: FakeSource[] = [];
  buffers: FakeBuffer[] = [];
  decoded: ArrayBuffer[] = [];
  constructor() {
    FakeContext.instances.push(this);
  }
  resume() {
    if (!FakeContext.resumes) return new Promise<void>(() => {});
    this.state = "running";
    return Promise.resolve();
  }
  createBuffer(channels: number, length: number, rate: number) {
    const b = new FakeBuffer(channels, length, rate);
    this.buffers.push(b);
    return b;
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
  createAnalyser() {
    return {
      fftSize: 0,
      connect: vi.fn(),
      getByteTimeDomainData: (a: Uint8Array) => a.fill(160),
    };
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    this.decoded.push(bytes);
    return new FakeBuffer(1, 24000, 24000);
  }
}

class FakeUtterance {
  lang = "";
  voice: { lang: string; name: string } | null = null;
  rate = 1;
  onstart: (() => void) | null = null;
  onend: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public text: string) {}
}

const englishVoices = [
  { lang: "en-US", name: "kal" },
  { lang: "en-GB", name: "rms" },
];
const koreanVoice = { lang: "ko-KR", name: "korean" };

const synth = {
  voices: [] as { lang: string; name: string }[],
  getVoices: () => synth.voices,
  spoken: [] as FakeUtterance[],
  speak: vi.fn((u: FakeUtterance) => void synth.spoken.push(u)),
  cancel: vi.fn(),
};

/** Base64 of 16-bit little-endian samples. */
function pcm(samples: number[]): string {
  let s = "";
  for (const v of samples) {
    const u = v < 0 ? v + 0x10000 : v;
    s += String.fromCharCode(u & 0xff, u >> 8);
  }
  return btoa(s);
}

const audio = (samples = [0, 16384, -32768], sampleRate = 24000) => ({ data: pcm(samples), sampleRate });

const ctx = () => FakeContext.instances[0];
const lastSource = () => ctx().sources[ctx().sources.length - 1];
const speechCalls = () => invoke.mock.calls.filter(([c]) => c === "synthesize_speech");
/** Lets pending promise reactions run. */
const settle = () => new Promise<void>((r) => setTimeout(r, 0));

let S: Speech;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  resetBridge();
  FakeContext.instances = [];
  FakeContext.startState = "running";
  FakeContext.resumes = true;
  synth.spoken = [];
  synth.voices = [...englishVoices, koreanVoice];
  synth.speak.mockClear();
  synth.cancel.mockClear();
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("SpeechSynthesisUtterance", FakeUtterance);
  vi.stubGlobal("speechSynthesis", synth);
  vi.stubGlobal("requestAnimationFrame", vi.fn(() => 7));
  vi.stubGlobal("cancelAnimationFrame", vi.fn());
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  invoke.mockImplementation(async (cmd: string) => (cmd === "synthesize_speech" ? audio() : undefined));
  vi.resetModules();
  S = await import("./SpeechOutput");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  errors.mockRestore();
});

describe("stripMarkdown", () => {
  const cases: [string, string, string][] = [
    ["bold and inline code keep their words", "이건 **중요**하고 `npm run` 하세요", "이건 중요하고 npm run 하세요"],
    ["a fenced block alone becomes nothing", "```\nconst a = 1;\n```", ""],
    ["a fenced block between words becomes one space", "앞```js\nx\n```뒤", "앞 뒤"],
    ["italic, underscores and strike-through", "*기울임* __굵게__ _밑줄_ ~~취소~~", "기울임 굵게 밑줄 취소"],
    ["headings, quotes and bullets at line starts", "# 제목\n> 인용문\n- 하나\n  * 둘\n+ 셋", "제목\n인용문\n하나\n둘\n셋"],
    ["links keep their text", "[문서](https://example.com/a) 참고", "문서 참고"],
    ["stray marks are removed", "a * b _ c # d ~ e `", "a b c d e"],
    ["numbered lists and single line breaks stay", "1. 첫째\n2. 둘째", "1. 첫째\n2. 둘째"],
    ["runs of white space collapse, ends trimmed", "  가\n\n나   다\t\t라  ", "가 나 다 라"],
    ["only marks leave nothing", "** __ ~~ ##", ""],
  ];
  it.each(cases)("%s", (_n, input, want) => expect(S.stripMarkdown(input)).toBe(want));
});

describe("voice catalogue", () => {
  it("offers the 30 sample voices with Kore first and as the default", () => {
    const names = S.voiceCatalogue.map((v) => v.name);
    expect(names).toHaveLength(30);
    expect([...names].sort()).toEqual(
      ("Achernar Achird Algenib Algieba Alnilam Aoede Autonoe Callirrhoe Charon Despina Enceladus Erinome Fenrir " +
        "Gacrux Iapetus Kore Laomedeia Leda Orus Puck Pulcherrima Rasalgethi Sadachbia Sadaltager Schedar Sulafat " +
        "Umbriel Vindemiatrix Zephyr Zubenelgenubi").split(" "),
    );
    expect(S.voiceCatalogue[0]).toEqual({ name: "Kore", label: "Kore — 단정·차분" });
    expect(S.voiceCatalogue[29]).toEqual({ name: "Sadaltager", label: "Sadaltager — 지적인 톤" });
    for (const v of S.voiceCatalogue) expect(v.label.startsWith(`${v.name} — `)).toBe(true);
    expect(S.defaultVoice).toBe("Kore");
    expect(S.sampleSentence).toBe("안녕하세요, 저는 펠토예요. 잘 부탁드려요.");
  });
});

describe("speak", () => {
  it("synthesizes the stripped text and plays the PCM through an analyser", async () => {
    const cb = { onStart: vi.fn(), onLevel: vi.fn(), onEnd: vi.fn(), onError: vi.fn() };
    await S.speak("**안녕**하세요", { voice: "Puck", ...cb });
    expect(speechCalls()).toEqual([["synthesize_speech", { text: "안녕하세요", voice: "Puck" }]]);
    const buf = ctx().buffers[0];
    expect([buf.numberOfChannels, buf.length, buf.sampleRate]).toEqual([1, 3, 24000]);
    expect([...buf.data]).toEqual([0, 0.5, -1]);
    const src = lastSource();
    expect(src.started).toBe(true);
    expect(src.playbackRate.value).toBe(1);
    expect(cb.onStart).toHaveBeenCalledTimes(1);
    expect(cb.onEnd).not.toHaveBeenCalled();
    src.finish();
    expect(cb.onLevel).toHaveBeenLastCalledWith(0);
    expect(cb.onEnd).toHaveBeenCalledTimes(1);
    expect(cb.onError).not.toHaveBeenCalled();
  });

  it("takes the voice from the option, else the stored voice, else Kore", async () => {
    await S.speak("하나");
    window.localStorage.setItem("tovu.ttsVoice", "Leda");
    await S.speak("둘");
    await S.speak("셋", { voice: "Orus" });
    expect(speechCalls().map(([, a]) => (a as { voice: string }).voice)).toEqual(["Kore", "Leda", "Orus"]);
  });

  const rates: [string, number | undefined, number][] = [
    ["rate absent plays at normal speed", undefined, 1],
    ["rate 0 plays at normal speed", 0, 1],
    ["rate 1.5 sets the playback rate", 1.5, 1.5],
  ];
  it.each(rates)("%s", async (_n, rate, want) => {
    await S.speak("속도", { rate });
    expect(lastSource().playbackRate.value).toBe(want);
  });

  it("plays an answer with sample rate 0 at 24000 Hz and an odd byte count as whole samples", async () => {
    invoke.mockImplementation(async () => ({ data: btoa("\x00\x40\x00\x40\x01"), sampleRate: 0 }));
    await S.speak("샘플");
    expect([ctx().buffers[0].length, ctx().buffers[0].sampleRate]).toEqual([2, 24000]);
  });

  it("a text of marks only ends at once, asks nothing and leaves what plays", async () => {
    await S.speak("첫 문장");
    const first = lastSource();
    const onEnd = vi.fn();
    await S.speak("```\ncode\n```", { onEnd });
    await S.speak("** ~~", { onEnd });
    expect(onEnd).toHaveBeenCalledTimes(2);
    expect(speechCalls()).toHaveLength(1);
    expect(first.stopped).toBe(false);
  });

  it("a second speak stops the first without its end callbacks", async () => {
    const first = { onEnd: vi.fn(), onLevel: vi.fn() };
    await S.speak("첫째", first);
    const src = lastSource();
    await S.speak("둘째");
    expect(src.stopped).toBe(true);
    expect(src.onended).toBeNull();
    expect(first.onEnd).not.toHaveBeenCalled();
    expect(first.onLevel).not.toHaveBeenCalledWith(0);
  });

  it("keeps 32 answers: the 33rd key evicts the first inserted, even one used a moment ago", async () => {
    for (let i = 1; i <= 32; i++) await S.speak(`문장 ${i}`);
    await S.speak("문장 1"); // a hit: no request, and the entry does not move
    expect(speechCalls()).toHaveLength(32);
    await S.speak("문장 33");
    expect(speechCalls()).toHaveLength(33);
    await S.speak("문장 2"); // still cached
    expect(speechCalls()).toHaveLength(33);
    await S.speak("문장 1"); // evicted: asked again
    expect(speechCalls()).toHaveLength(34);
    expect(speechCalls()[33][1]).toEqual({ text: "문장 1", voice: "Kore" });
  });

  it("the same text with two voices makes two entries and two requests", async () => {
    await S.speak("같은 말", { voice: "Kore" });
    await S.speak("같은 말", { voice: "Puck" });
    await S.speak("같은 말", { voice: "Kore" });
    await S.speak("같은 말", { voice: "Puck" });
    expect(speechCalls()).toHaveLength(2);
  });

  it("drops a late answer for a speak that a later one overtook", async () => {
    let answerFirst: (a: unknown) => void = () => {};
    invoke.mockImplementationOnce(() => new Promise((r) => (answerFirst = r)));
    const first = { onStart: vi.fn(), onEnd: vi.fn(), onError: vi.fn() };
    const pending = S.speak("먼저", first);
    await S.speak("나중");
    expect(ctx().sources).toHaveLength(1);
    answerFirst(audio());
    await pending;
    expect(ctx().sources).toHaveLength(1);
    expect(lastSource().stopped).toBe(false);
    expect(first.onStart).not.toHaveBeenCalled();
    expect(synth.speak).not.toHaveBeenCalled();
    // The answer is still cached for the next time.
    await S.speak("먼저");
    expect(speechCalls()).toHaveLength(2);
  });

  it("a failure of an overtaken speak does not start the platform voice", async () => {
    let failFirst: (e: unknown) => void = () => {};
    invoke.mockImplementationOnce(() => new Promise((_, rej) => (failFirst = rej)));
    const pending = S.speak("먼저");
    await S.speak("나중");
    failFirst("요청 실패: timeout");
    await pending;
    expect(synth.speak).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
  });

  it("falls back to the platform voice when the audio context never resumes", async () => {
    vi.useFakeTimers();
    FakeContext.startState = "suspended";
    FakeContext.resumes = false;
    const cb = { onStart: vi.fn(), onLevel: vi.fn(), onEnd: vi.fn(), onError: vi.fn() };
    const done = S.speak("들리나요", { rate: 1.5, ...cb });
    await vi.advanceTimersByTimeAsync(S.RESUME_TIMEOUT_MS);
    await done;
    expect(cb.onError).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toBe("Gemini TTS 실패, Windows 음성으로 대체:");
    expect(synth.spoken).toHaveLength(1);
    const u = synth.spoken[0];
    expect([u.text, u.lang, u.rate, u.voice]).toEqual(["들리나요", "ko-KR", 1.5, koreanVoice]);
    expect(ctx().sources).toHaveLength(0);
    u.onstart?.();
    expect(cb.onStart).toHaveBeenCalledTimes(1);
    u.onend?.();
    expect(cb.onLevel).toHaveBeenLastCalledWith(0);
    expect(cb.onEnd).toHaveBeenCalledTimes(1);
  });

  // A failed synthesis is not cached; an answer that arrived is, also when it cannot be played.
  const failures: [string, () => Promise<unknown>, number][] = [
    ["empty audio data", async () => ({ data: "", sampleRate: 24000 }), 1],
    ["undecodable audio data", async () => ({ data: "%%%", sampleRate: 24000 }), 1],
    ["a synthesis error", async () => Promise.reject("Gemini TTS 오류(500 Internal Server Error): boom"), 2],
  ];
  it.each(failures)("%s falls back to the platform voice", async (_n, answer, requests) => {
    invoke.mockImplementation(answer);
    const cb = { onError: vi.fn(), onEnd: vi.fn() };
    await S.speak("대체", cb);
    expect(cb.onError).toHaveBeenCalledTimes(1);
    expect(synth.spoken.map((u) => u.text)).toEqual(["대체"]);
    synth.spoken[0].onerror?.();
    expect(cb.onEnd).toHaveBeenCalledTimes(1);
    await S.speak("대체");
    expect(speechCalls()).toHaveLength(requests);
  });

  it("the platform voice ends the speech when it cannot speak or never begins", async () => {
    vi.useFakeTimers();
    invoke.mockImplementation(async () => Promise.reject("요청 실패"));
    const never = { onEnd: vi.fn() };
    await S.speak("시작 안 함", never);
    expect(never.onEnd).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(S.PLATFORM_START_TIMEOUT_MS);
    expect(never.onEnd).toHaveBeenCalledTimes(1);

    synth.speak.mockImplementationOnce(() => {
      throw new Error("no voice");
    });
    const throws = { onEnd: vi.fn() };
    await S.speak("던짐", throws);
    expect(throws.onEnd).toHaveBeenCalledTimes(1);
  });

  it("without a Korean platform voice the fallback ends at once and says so once", async () => {
    synth.voices = [...englishVoices];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    invoke.mockImplementation(async () => Promise.reject("요청 실패"));
    for (const text of ["하나", "둘"]) {
      const cb = { onStart: vi.fn(), onEnd: vi.fn() };
      await S.speak(text, cb);
      expect(cb.onEnd).toHaveBeenCalledTimes(1);
      expect(cb.onStart).not.toHaveBeenCalled();
    }
    expect(synth.speak).not.toHaveBeenCalled();
    expect(warn.mock.calls).toEqual([[S.NO_KOREAN_VOICE]]);

    // A Korean voice in any region form is taken.
    synth.voices = [...englishVoices, { lang: "ko", name: "plain" }];
    await S.speak("셋");
    expect(synth.spoken.map((u) => u.voice?.name)).toEqual(["plain"]);
  });

  it("a platform voice stopped by the next speak calls none of its callbacks", async () => {
    invoke.mockImplementationOnce(async () => Promise.reject("요청 실패"));
    const first = { onEnd: vi.fn(), onLevel: vi.fn() };
    await S.speak("첫째", first);
    const u = synth.spoken[0];
    u.onstart?.();
    await S.speak("둘째");
    u.onerror?.(); // the cancelled utterance reports its interruption
    expect(first.onEnd).not.toHaveBeenCalled();
    expect(first.onLevel).not.toHaveBeenCalledWith(0);
  });
});

describe("previewVoice", () => {
  it("plays the embedded sample at the given rate", async () => {
    const fetchMock = vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    await S.previewVoice("Leda", { rate: 1.2 });
    expect(fetchMock).toHaveBeenCalledWith("/voice-samples/tovu-Leda.wav");
    expect(ctx().decoded).toHaveLength(1);
    expect(lastSource().playbackRate.value).toBe(1.2);
    expect(speechCalls()).toHaveLength(0);
  });

  it("a voice without a sample speaks the sample sentence with that voice", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 404 })));
    await S.previewVoice("Nobody", { rate: 1.1 });
    expect(errors.mock.calls[0][0]).toBe("샘플 재생 실패, API로 합성:");
    expect(String(errors.mock.calls[0][1])).toContain("샘플 없음(404)");
    expect(speechCalls()).toEqual([
      ["synthesize_speech", { text: "안녕하세요, 저는 펠토예요. 잘 부탁드려요.", voice: "Nobody" }],
    ]);
    expect(lastSource().playbackRate.value).toBe(1.1);
  });

  it("a speak that begins while the sample loads wins", async () => {
    let answer: (r: Response) => void = () => {};
    vi.stubGlobal("fetch", vi.fn(() => new Promise<Response>((r) => (answer = r))));
    const pending = S.previewVoice("Kore");
    await settle();
    await S.speak("답장");
    answer(new Response(new Uint8Array([1]), { status: 200 }));
    await pending;
    expect(ctx().sources).toHaveLength(1);
    expect(lastSource().stopped).toBe(false);
  });
});
