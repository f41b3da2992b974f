// One spoken conversation with the live native-audio model over its
// bidirectional websocket: a short-lived token from the gateway, the setup,
// the microphone streamed up as 16 kHz PCM, the model's 24 kHz PCM played
// back gap-free, transcripts, levels, tool calls and search sources. A
// dropped socket is reconnected at most five times in a row.
//
// `broadSearch` is a one-shot grounded web search through the gateway.

import { currentAccessToken, gatewayUrl } from "../app/auth";
import { keys, readText } from "../store/storage";

export const LIVE_MODEL = "models/gemini-2.5-flash-native-audio-preview-12-2025";
export const LIVE_PATH = "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
export const RECONNECT_LIMIT = 5;
export const BROAD_SEARCH_MODEL = "gemini-3.5-flash";
export const DEFAULT_LIVE_VOICE = "Kore";
export const MIC_RATE = 16000;
export const MIC_BLOCK = 2048;
export const MIC_MIME = "audio/pcm;rate=16000";
export const PLAY_RATE = 24000;

export const TOKEN_FAIL_TEXT = "음성 연결 준비 실패 — 로그인 확인 (유료키 필요할 수 있음)";
export const GIVE_UP_TEXT = "연결이 불안정해요. 위젯을 다시 열어주세요.";
export const MIC_FAIL_TEXT = "마이크 접근 실패";
export const TOOL_RESULT = "처리했어요";

/** Origin (ws: or wss:) of the live model service; a build setting. */
export const liveOrigin: string = (import.meta.env.VITE_PELTO_LIVE_ORIGIN || "ws://127.0.0.1:54321").replace(/\/+$/, "");
export const liveTokenUrl = `${gatewayUrl}/live-token`;

export type LiveState = "connecting" | "listening" | "speaking";

export interface Source {
  title: string;
  uri: string;
}

export interface LiveCallbacks {
  onState?(state: LiveState): void;
  onLevel?(level: number): void;
  onTranscript?(text: string, who: "user" | "model"): void;
  onToolCall?(name: string, args: unknown): void;
  onSearch?(sources: Source[], query: string): void;
  onError?(message: string): void;
  onClose?(): void;
}

const stringProp = (description: string) => ({ type: "string", description });

export const LIVE_TOOLS = [
  { googleSearch: {} },
  {
    functionDeclarations: [
      {
        name: "add_task",
        description:
          "사용자의 '할 일(세부 업무)' 목록에 항목을 추가한다. 할 일 추가/정리를 요청하거나, 대화·작업 내용을 정리해 할 일로 올려달라고 할 때 호출. 여러 개면 각각 호출.",
        parameters: {
          type: "object",
          properties: {
            text: stringProp("할 일 내용(간결한 명사구)"),
            due: stringProp("마감일 YYYY-MM-DD. 없으면 생략."),
          },
          required: ["text"],
        },
      },
      {
        name: "add_main_task",
        description: "오늘의 '메인 업무' 목록에 추가. 사용자가 메인/중요 업무로 추가를 요청할 때.",
        parameters: {
          type: "object",
          properties: { text: stringProp("메인 업무 내용(간결하게)") },
          required: ["text"],
        },
      },
      {
        name: "complete_main_task",
        description: "대화상 끝난 게 분명한 메인 업무를 완료로 표시. 애매하면 호출하지 말 것.",
        parameters: {
          type: "object",
          properties: { text: stringProp("완료된 메인 업무(목록 문구와 가깝게)") },
          required: ["text"],
        },
      },
      {
        name: "register_exception",
        description:
          "사용자가 넛지에 '이건 도피가 아니라 (지금) 필요한 일/업무다'라고 정정하면 호출. 그 활동을 예외로 등록해 앞으로 도피로 판정하지 않게 한다.",
        parameters: {
          type: "object",
          properties: { reason: stringProp("왜 필요한 일인지(사용자가 말한 이유, 간단히)") },
          required: ["reason"],
        },
      },
    ],
  },
];

/** The `setup` message (members in the protocol's order). */
export function setupMessage(system: string, voice: string, auto: boolean): Record<string, unknown> {
  const setup: Record<string, unknown> = {
    model: LIVE_MODEL,
    generationConfig: {
      responseModalities: ["AUDIO"],
      speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: voice } } },
    },
    realtimeInputConfig: { automaticActivityDetection: auto ? {} : { disabled: true } },
    tools: LIVE_TOOLS,
    inputAudioTranscription: {},
    outputAudioTranscription: {},
  };
  if (system !== "") setup.systemInstruction = { parts: [{ text: system }] };
  return { setup };
}

/** The wait before reconnect attempt n (1-based). */
export function reconnectDelay(n: number): number {
  return Math.min(4000, 500 * n);
}

// ---- PCM and Base64 ----

/** A block of float samples as signed 16-bit little-endian PCM bytes, and the block's RMS. */
export function encodePcm16(samples: Float32Array): { bytes: Uint8Array; rms: number } {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  let sum = 0;
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    sum += s * s;
    view.setInt16(i * 2, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return { bytes, rms: samples.length ? Math.sqrt(sum / samples.length) : 0 };
}

/** Signed 16-bit little-endian PCM bytes as float samples; an odd last byte is ignored. */
export function decodePcm16(bytes: Uint8Array): Float32Array {
  const n = Math.floor(bytes.length / 2);
  const out = new Float32Array(n);
  const view = new DataView(bytes.buffer, bytes.byteOffset, n * 2);
  for (let i = 0; i < n; i++) out[i] = view.getInt16(i * 2, true) / 32768;
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

export function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// ---- server messages ----

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The web sources of grounding chunks that carry a URI (the title falls back to the URI). */
export function groundingSources(chunks: unknown): Source[] {
  const out: Source[] = [];
  for (const c of list(chunks)) {
    const web = isObj(c) && isObj(c.web) ? c.web : undefined;
    const uri = web && typeof web.uri === "string" ? web.uri : "";
    if (!web || uri === "") continue;
    const title = typeof web.title === "string" && web.title !== "" ? web.title : uri;
    out.push({ title, uri });
  }
  return out;
}

const isBlob = (v: unknown): v is Blob => Object.prototype.toString.call(v) === "[object Blob]";

/** A blob's bytes as UTF-8 text (through a FileReader where Blob has no text()). */
function blobText(blob: Blob): Promise<string> {
  if (typeof blob.text === "function") return blob.text();
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsText(blob, "utf-8");
  });
}

async function frameText(data: unknown): Promise<string | undefined> {
  if (typeof data === "string") return data;
  if (Object.prototype.toString.call(data) === "[object ArrayBuffer]") return new TextDecoder().decode(data as ArrayBuffer);
  if (isBlob(data)) return blobText(data);
  return undefined;
}

type AudioContextClass = typeof AudioContext;
function audioContextClass(): AudioContextClass {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  const C = w.AudioContext ?? w.webkitAudioContext;
  if (!C) throw new Error("Web Audio is not available");
  return C;
}

export class LiveVoiceSession {
  private cb: LiveCallbacks;
  private ws: WebSocket | null = null;
  private micCtx: AudioContext | null = null;
  private micStream: MediaStream | null = null;
  private micProc: ScriptProcessorNode | null = null;
  private micPending: Promise<void> | null = null;
  private outCtx: AudioContext | null = null;
  private outAnalyser: AnalyserNode | null = null;
  private playbackReady = false;
  private sources = new Set<AudioBufferSourceNode>();
  private playHead = 0;
  private turnDone = true;
  private speaking = false;
  private raf = 0;
  private closed = false;
  private sys = "";
  private voice = DEFAULT_LIVE_VOICE;
  private liveToken = "";
  private reconnects = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private kickoff = "";
  private auto = false;

  constructor(cb: LiveCallbacks = {}) {
    this.cb = cb;
  }

  async start(system: string, voice: string, kickoff?: string): Promise<void> {
    this.sys = system;
    this.voice = voice || DEFAULT_LIVE_VOICE;
    this.kickoff = kickoff ?? "";
    this.auto = this.kickoff !== "";
    this.cb.onState?.("connecting");

    let token = "";
    try {
      const access = await currentAccessToken();
      if (!access) throw new Error("not signed in");
      const res = await fetch(liveTokenUrl, {
        method: "POST",
        headers: { authorization: `Bearer ${access}`, "content-type": "application/json" },
      });
      const body: unknown = await res.json();
      token = isObj(body) && typeof body.name === "string" ? body.name : "";
      if (token === "") throw new Error("no live token");
    } catch {
      this.cb.onError?.(TOKEN_FAIL_TEXT);
      return;
    }
    if (this.closed) return;
    this.liveToken = token;
    this.connect();
  }

  sendTurn(): void {
    this.send({ realtimeInput: { activityEnd: {} } });
    console.info("[live] 턴 전송(activityEnd)");
  }

  stop(): void {
    this.closed = true;
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
    this.stopPlayback();
    try {
      this.micProc?.disconnect();
    } catch {
      /* already disconnected */
    }
    this.micProc = null;
    this.micStream?.getTracks().forEach((t) => t.stop());
    this.micStream = null;
    for (const ctx of [this.micCtx, this.outCtx]) ctx?.close().catch(() => {});
    this.micCtx = null;
    this.outCtx = null;
    this.outAnalyser = null;
    try {
      this.ws?.close();
    } catch {
      /* closing a socket that never opened */
    }
    this.ws = null;
  }

  // ---- socket ----

  private connect(): void {
    if (this.closed) return;
    console.info("[live] 연결 중…");
    const ws = new WebSocket(`${liveOrigin}${LIVE_PATH}?access_token=${encodeURIComponent(this.liveToken)}`);
    this.ws = ws;
    ws.onopen = () => {
      console.info("[live] WebSocket open → setup 전송");
      this.send(setupMessage(this.sys, this.voice, this.auto));
    };
    ws.onerror = () => console.error("[live] WebSocket 오류");
    ws.onclose = (e: CloseEvent) => this.onSocketClose(ws, e);
    ws.onmessage = (e: MessageEvent) => {
      if (this.ws === ws) void this.onFrame(e.data);
    };
  }

  private onSocketClose(ws: WebSocket, e: CloseEvent): void {
    console.info("[live] 연결 종료", e.code, e.reason ?? "");
    if (this.closed || this.ws !== ws) return;
    this.ws = null;
    if (this.reconnects >= RECONNECT_LIMIT) {
      this.cb.onError?.(GIVE_UP_TEXT);
      this.cb.onClose?.();
      return;
    }
    this.reconnects += 1;
    const delay = reconnectDelay(this.reconnects);
    console.info(`[live] 자동 재연결 ${this.reconnects}/${RECONNECT_LIMIT} — ${delay}ms 후`);
    this.cb.onState?.("connecting");
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.closed) this.connect();
    }, delay);
  }

  /** Sends a message while the socket is open; drops it otherwise. Returns whether it went out. */
  private send(msg: unknown): boolean {
    const ws = this.ws;
    if (!ws || ws.readyState !== WebSocket.OPEN) return false;
    ws.send(JSON.stringify(msg));
    return true;
  }

  private async onFrame(data: unknown): Promise<void> {
    let msg: unknown;
    try {
      const text = await frameText(data);
      if (text === undefined) return;
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!isObj(msg) || this.closed) return;

    if (msg.setupComplete !== undefined) {
      await this.onSetupComplete();
      return;
    }
    if (isObj(msg.serverContent)) this.onServerContent(msg.serverContent);
    if (isObj(msg.toolCall)) this.onToolCall(msg.toolCall);
    if (msg.error !== undefined && msg.error !== null) {
      const text = typeof msg.error === "string" ? msg.error : JSON.stringify(msg.error).slice(0, 160);
      console.error("[live] 서버 오류:", text);
      this.cb.onError?.(text);
    }
  }

  private async onSetupComplete(): Promise<void> {
    console.info("[live] setupComplete — 듣기 시작");
    this.reconnects = 0;
    this.preparePlayback();
    await this.startMic();
    if (this.closed) return;
    if (this.kickoff !== "") {
      const sent = this.send({
        clientContent: { turns: [{ role: "user", parts: [{ text: this.kickoff }] }], turnComplete: true },
      });
      // A kickoff that could not go out stays pending for the next completion.
      if (sent) this.kickoff = "";
    } else if (!this.auto) {
      this.send({ realtimeInput: { activityStart: {} } });
    }
    this.cb.onState?.("listening");
  }

  private onServerContent(sc: Record<string, unknown>): void {
    if (sc.interrupted === true) this.stopPlayback();

    const gm = sc.groundingMetadata;
    if (isObj(gm)) {
      const sources = groundingSources(gm.groundingChunks);
      const q = list(gm.webSearchQueries)[0];
      const query = typeof q === "string" ? q : "";
      if (sources.length > 0 || query !== "") {
        console.info("[live] 검색 출처", sources.length, "개 · 검색어:", query);
        this.cb.onSearch?.(sources, query);
      }
    }

    const inText = isObj(sc.inputTranscription) ? sc.inputTranscription.text : undefined;
    if (typeof inText === "string") this.cb.onTranscript?.(inText, "user");
    const outText = isObj(sc.outputTranscription) ? sc.outputTranscription.text : undefined;
    if (typeof outText === "string") this.cb.onTranscript?.(outText, "model");

    if (isObj(sc.modelTurn)) {
      for (const part of list(sc.modelTurn.parts)) {
        const data = isObj(part) && isObj(part.inlineData) ? part.inlineData.data : undefined;
        if (typeof data === "string") this.playChunk(data);
      }
    }

    if (sc.turnComplete === true) {
      this.turnDone = true;
      if (!this.auto) this.send({ realtimeInput: { activityStart: {} } });
    }
  }

  private onToolCall(tc: Record<string, unknown>): void {
    const calls = list(tc.functionCalls).map((c) => (isObj(c) ? c : {}));
    console.info("[live] toolCall:", calls.map((c) => c.name).join(", "));
    for (const c of calls) {
      if (typeof c.name === "string" && c.name !== "") this.cb.onToolCall?.(c.name, c.args ?? {});
    }
    this.send({
      toolResponse: {
        functionResponses: calls.map((c) => ({ id: c.id, name: c.name, response: { result: TOOL_RESULT } })),
      },
    });
  }

  // ---- microphone ----

  private startMic(): Promise<void> {
    if (this.micStream) return Promise.resolve();
    this.micPending ??= this.openMic().finally(() => {
      this.micPending = null;
    });
    return this.micPending;
  }

  private async openMic(): Promise<void> {
    let ctx: AudioContext | null = null;
    try {
      const Ctx = audioContextClass();
      ctx = new Ctx({ sampleRate: MIC_RATE });
      this.micCtx = ctx;
      // Not waited for: a context that cannot start yet must not hold up the session.
      ctx.resume().catch(() => {});
      const device = readText(keys.micDeviceId, "");
      const audio: MediaTrackConstraints = { channelCount: 1, echoCancellation: true, noiseSuppression: true };
      if (device !== "") audio.deviceId = { exact: device };
      const stream = await navigator.mediaDevices.getUserMedia({ audio });
      if (this.closed) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      this.micStream = stream;
      const source = ctx.createMediaStreamSource(stream);
      const proc = ctx.createScriptProcessor(MIC_BLOCK, 1, 1);
      const mute = ctx.createGain();
      mute.gain.value = 0;
      source.connect(proc);
      proc.connect(mute);
      mute.connect(ctx.destination);
      proc.onaudioprocess = (e: AudioProcessingEvent) => this.onMicBlock(e.inputBuffer.getChannelData(0));
      this.micProc = proc;
    } catch {
      this.micStream?.getTracks().forEach((t) => t.stop());
      this.micStream = null;
      if (ctx) {
        ctx.close().catch(() => {});
        if (this.micCtx === ctx) this.micCtx = null;
      }
      if (!this.closed) this.cb.onError?.(MIC_FAIL_TEXT);
    }
  }

  private onMicBlock(samples: Float32Array): void {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return;
    const { bytes, rms } = encodePcm16(samples);
    if (!this.speaking) this.cb.onLevel?.(Math.min(1, 4 * rms));
    this.send({ realtimeInput: { mediaChunks: [{ mimeType: MIC_MIME, data: bytesToBase64(bytes) }] } });
  }

  // ---- playback ----

  private preparePlayback(): void {
    if (this.playbackReady) return;
    this.playbackReady = true;
    try {
      const Ctx = audioContextClass();
      const ctx = new Ctx({ sampleRate: PLAY_RATE });
      ctx.resume().catch(() => {});
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      analyser.connect(ctx.destination);
      this.outCtx = ctx;
      this.outAnalyser = analyser;
      this.playHead = ctx.currentTime;
    } catch (e) {
      console.warn("[live] 재생 준비 실패:", e);
      return;
    }
    const bytes = new Uint8Array(this.outAnalyser!.fftSize / 2);
    const tick = () => {
      if (this.closed) return;
      const ctx = this.outCtx;
      const analyser = this.outAnalyser;
      if (ctx && analyser) {
        if (this.speaking && this.turnDone && ctx.currentTime >= this.playHead - 0.02) {
          this.speaking = false;
          this.cb.onLevel?.(0);
          this.cb.onState?.("listening");
        }
        if (this.speaking) {
          analyser.getByteTimeDomainData(bytes);
          let sum = 0;
          for (const b of bytes) {
            const v = (b - 128) / 128;
            sum += v * v;
          }
          this.cb.onLevel?.(Math.min(1, 3.2 * Math.sqrt(sum / bytes.length)));
        }
      }
      this.raf = requestAnimationFrame(tick);
    };
    this.raf = requestAnimationFrame(tick);
  }

  private playChunk(b64: string): void {
    const ctx = this.outCtx;
    const analyser = this.outAnalyser;
    if (!ctx || !analyser) return;
    let samples: Float32Array;
    try {
      samples = decodePcm16(base64ToBytes(b64));
    } catch {
      return;
    }
    if (samples.length === 0) return;
    const buffer = ctx.createBuffer(1, samples.length, PLAY_RATE);
    buffer.getChannelData(0).set(samples);
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.connect(analyser);
    const at = Math.max(ctx.currentTime, this.playHead);
    src.start(at);
    this.playHead = at + buffer.duration;
    this.sources.add(src);
    src.onended = () => {
      this.sources.delete(src);
    };
    this.turnDone = false;
    if (!this.speaking) {
      this.speaking = true;
      this.cb.onState?.("speaking");
    }
  }

  private stopPlayback(): void {
    for (const src of this.sources) {
      src.onended = null;
      try {
        src.stop();
      } catch {
        /* not started or already stopped */
      }
    }
    this.sources.clear();
    if (this.outCtx) this.playHead = this.outCtx.currentTime;
    this.speaking = false;
    this.turnDone = true;
    this.cb.onLevel?.(0);
  }
}

/** A one-shot grounded web search through the gateway: at most 8 sources with distinct titles, [] on failure. */
export async function broadSearch(query: string): Promise<Source[]> {
  if (query.trim() === "") return [];
  try {
    const token = await currentAccessToken();
    if (!token) return [];
    const res = await fetch(gatewayUrl, {
      method: "POST",
      headers: {
        authorization: `Bearer ${token}`,
        "x-gemini-path": `v1beta/models/${BROAD_SEARCH_MODEL}:generateContent`,
        "content-type": "application/json",
      },
      body: JSON.stringify({ contents: [{ role: "user", parts: [{ text: query }] }], tools: [{ googleSearch: {} }] }),
    });
    if (!res.ok) {
      console.warn("[broadSearch] HTTP", res.status);
      return [];
    }
    const body: unknown = await res.json();
    const cand = isObj(body) ? list(body.candidates)[0] : undefined;
    const gm = isObj(cand) ? cand.groundingMetadata : undefined;
    const out: Source[] = [];
    for (const s of groundingSources(isObj(gm) ? gm.groundingChunks : undefined)) {
      if (out.some((o) => o.title === s.title)) continue;
      out.push(s);
      if (out.length === 8) break;
    }
    console.info("[broadSearch] 보강 출처", out.length, "개");
    return out;
  } catch (e) {
    console.warn("[broadSearch] 실패:", e);
    return [];
  }
}
