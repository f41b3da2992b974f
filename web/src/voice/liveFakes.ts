// Test stand-ins for the live session's browser facilities: WebSocket,
// Web Audio, the microphone, animation frames and fetch.
import { vi } from "vitest";

export class FakeSocket {
  static OPEN = 1;
  static CLOSED = 3;
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = FakeSocket.CLOSED;
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  /** The server closes the socket. */
  drop(code = 1006, reason = "") {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code, reason });
  }
  receive(msg: unknown) {
    this.onmessage?.({ data: typeof msg === "string" ? msg : JSON.stringify(msg) });
  }
  static last(): FakeSocket {
    return FakeSocket.all[FakeSocket.all.length - 1];
  }
}

export class FakeBufferSource {
  buffer: { duration: number; length: number } | null = null;
  onended: (() => void) | null = null;
  startedAt = -1;
  stopped = false;
  connect() {}
  start(at: number) {
    this.startedAt = at;
  }
  stop() {
    this.stopped = true;
  }
}

export class FakeAudioContext {
  static all: FakeAudioContext[] = [];
  currentTime = 0;
  destination = {};
  closed = false;
  sources: FakeBufferSource[] = [];
  processors: { onaudioprocess: ((e: unknown) => void) | null; disconnect: () => void }[] = [];
  analyserBytes = new Uint8Array(128).fill(128);
  constructor(public opts: { sampleRate: number }) {
    FakeAudioContext.all.push(this);
  }
  async resume() {}
  async close() {
    this.closed = true;
  }
  createAnalyser() {
    const ctx = this;
    return {
      fftSize: 2048,
      connect() {},
      getByteTimeDomainData(out: Uint8Array) {
        out.set(ctx.analyserBytes.subarray(0, out.length));
      },
    };
  }
  createBuffer(_ch: number, length: number, rate: number) {
    const data = new Float32Array(length);
    return { length, duration: length / rate, getChannelData: () => data };
  }
  createBufferSource() {
    const s = new FakeBufferSource();
    this.sources.push(s);
    return s;
  }
  createMediaStreamSource() {
    return { connect() {} };
  }
  createScriptProcessor() {
    const p = { onaudioprocess: null, connect() {}, disconnect: vi.fn() };
    this.processors.push(p);
    return p;
  }
  createGain() {
    return { gain: { value: 1 }, connect() {} };
  }
  static byRate(rate: number): FakeAudioContext | undefined {
    return FakeAudioContext.all.find((c) => c.opts.sampleRate === rate);
  }
}

export interface LiveFakes {
  getUserMedia: ReturnType<typeof vi.fn>;
  track: { stop: ReturnType<typeof vi.fn> };
  frames: (() => void)[];
  runFrame(): void;
  fetch: ReturnType<typeof vi.fn>;
}

/** Installs the stand-ins as globals; `vi.unstubAllGlobals()` removes them. */
export function installLiveFakes(): LiveFakes {
  FakeSocket.all = [];
  FakeAudioContext.all = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  vi.stubGlobal("AudioContext", FakeAudioContext);
  const track = { stop: vi.fn() };
  const getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia } });
  const frames: (() => void)[] = [];
  vi.stubGlobal("requestAnimationFrame", (fn: () => void) => {
    frames.push(fn);
    return frames.length;
  });
  vi.stubGlobal("cancelAnimationFrame", () => {});
  const fetch = vi.fn(async () => new Response(JSON.stringify({ name: "auth_tokens/abc" }), { status: 200 }));
  vi.stubGlobal("fetch", fetch);
  return {
    getUserMedia,
    track,
    frames,
    runFrame() {
      const pending = frames.splice(0);
      for (const f of pending) f();
    },
    fetch,
  };
}
