// Speech output: reads text aloud with model speech (`synthesize_speech`),
// played through Web Audio, and falls back to the platform's speech
// synthesizer with a Korean voice when model speech fails. Also plays the
// embedded voice samples for the settings' voice picker.
//
// One set of state per page: the shared audio context, the source now
// playing, the pending level frame and the cache of the last 32 answers.

import { invokeModel } from "../app/modelCommand";
import { keys, readRaw } from "../store/storage";

export const defaultVoice = "Kore";
export const sampleSentence = "안녕하세요, 저는 펠토예요. 잘 부탁드려요.";

export interface VoiceEntry {
  /** The prebuilt voice name sent as `voice`. */
  name: string;
  /** The text shown in the picker. */
  label: string;
}

export const voiceCatalogue: readonly VoiceEntry[] = [
  { name: "Kore", label: "Kore — 단정·차분" },
  { name: "Aoede", label: "Aoede — 산뜻·가벼움" },
  { name: "Puck", label: "Puck — 경쾌·활기" },
  { name: "Charon", label: "Charon — 안정·또렷" },
  { name: "Sulafat", label: "Sulafat — 따뜻함" },
  { name: "Achird", label: "Achird — 친근함" },
  { name: "Leda", label: "Leda — 산뜻·젊은 톤" },
  { name: "Vindemiatrix", label: "Vindemiatrix — 온화" },
  { name: "Zephyr", label: "Zephyr — 밝음" },
  { name: "Autonoe", label: "Autonoe — 밝음" },
  { name: "Callirrhoe", label: "Callirrhoe — 편안" },
  { name: "Umbriel", label: "Umbriel — 느긋" },
  { name: "Despina", label: "Despina — 매끄러움" },
  { name: "Algieba", label: "Algieba — 부드러움" },
  { name: "Achernar", label: "Achernar — 부드럽고 여린" },
  { name: "Erinome", label: "Erinome — 깔끔·또렷" },
  { name: "Iapetus", label: "Iapetus — 또렷" },
  { name: "Laomedeia", label: "Laomedeia — 경쾌" },
  { name: "Schedar", label: "Schedar — 균일·차분" },
  { name: "Orus", label: "Orus — 단단함" },
  { name: "Alnilam", label: "Alnilam — 단단함" },
  { name: "Fenrir", label: "Fenrir — 활기참" },
  { name: "Enceladus", label: "Enceladus — 숨결 섞인" },
  { name: "Gacrux", label: "Gacrux — 중후함" },
  { name: "Algenib", label: "Algenib — 허스키" },
  { name: "Rasalgethi", label: "Rasalgethi — 정보전달형" },
  { name: "Pulcherrima", label: "Pulcherrima — 적극·또렷" },
  { name: "Zubenelgenubi", label: "Zubenelgenubi — 캐주얼" },
  { name: "Sadachbia", label: "Sadachbia — 생기" },
  { name: "Sadaltager", label: "Sadaltager — 지적인 톤" },
];

export const CACHE_CAPACITY = 32;
export const DEFAULT_SAMPLE_RATE = 24000;
const PLATFORM_LANG = "ko-KR";
/** How long a suspended audio context may take to resume before the platform voice takes over. */
export const RESUME_TIMEOUT_MS = 3000;
/** How long the platform voice may take to begin before it counts as failed. */
export const PLATFORM_START_TIMEOUT_MS = 5000;

/** The answer of `synthesize_speech`. */
export interface SpeechAudio {
  /** Base64 of 16-bit little-endian mono PCM. */
  data: string;
  sampleRate: number;
}

export interface SpeechOptions {
  /** Prebuilt voice name (`speak` only). */
  voice?: string;
  /** Playback rate, used only when greater than 0. */
  rate?: number;
  onStart?: () => void;
  /** Level 0..1 once per animation frame while playing, and 0 at the end. */
  onLevel?: (level: number) => void;
  /** Playback ended by itself, the text was empty, or the fallback ended or failed. */
  onEnd?: () => void;
  /** Model speech failed (called before the fallback starts). */
  onError?: (error: unknown) => void;
}

// ---- stripMarkdown ----

/** The text as it will be spoken: markdown marks removed, white space runs collapsed. */
export function stripMarkdown(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, " ")
    .replace(/`([^`]+)`/g, "$1")
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/\*([^*]+)\*/g, "$1")
    .replace(/__([^_]+)__/g, "$1")
    .replace(/_([^_]+)_/g, "$1")
    .replace(/~~([^~]+)~~/g, "$1")
    .replace(/^#{1,6}\s+/gm, "")
    .replace(/^\s*>\s+/gm, "")
    .replace(/^\s*[-*+]\s+/gm, "")
    .replace(/\[([^\]]+)\]\(([^)]+)\)/g, "$1")
    .replace(/[*_#`~]/g, "")
    .replace(/\s{2,}/g, " ")
    .trim();
}

// ---- module state ----

let context: AudioContext | null = null;
let playing: AudioBufferSourceNode | null = null;
let levelFrame = 0;
/**
 * Bumped by every stop. A request that finds it changed when its answer
 * arrives has been superseded by a later `speak` or `previewVoice` and is
 * dropped, so two voices never play at once.
 */
let generation = 0;
const cache = new Map<string, SpeechAudio>();

function platformSynth(): SpeechSynthesis | undefined {
  return typeof window !== "undefined" ? window.speechSynthesis : undefined;
}

/** Logged the first time the platform turns out to have no Korean voice. */
export const NO_KOREAN_VOICE = "시스템에 한국어 음성이 없어 대체 음성으로 읽지 않아요";
let missingVoiceLogged = false;

/** The platform's first Korean voice; another language's voice would read Korean as silence. */
function koreanVoice(synth: SpeechSynthesis): SpeechSynthesisVoice | undefined {
  return synth.getVoices().find((v) => v.lang.toLowerCase().startsWith("ko"));
}

function sharedContext(): AudioContext {
  if (!context) context = new AudioContext();
  return context;
}

/** The shared context, resumed when suspended; fails when resuming does not settle in time. */
async function readyContext(): Promise<AudioContext> {
  const ctx = sharedContext();
  if (ctx.state === "suspended") {
    let timer = 0;
    try {
      await Promise.race([
        ctx.resume(),
        new Promise<never>((_, reject) => {
          timer = window.setTimeout(() => reject(new Error("오디오 출력이 시작되지 않았어요")), RESUME_TIMEOUT_MS);
        }),
      ]);
    } finally {
      window.clearTimeout(timer);
    }
  }
  return ctx;
}

function cancelLevelFrame(): void {
  if (levelFrame !== 0) cancelAnimationFrame(levelFrame);
  levelFrame = 0;
}

/** Stops what is playing, without calling its end callbacks. */
export function stopSpeech(): void {
  generation++;
  try {
    platformSynth()?.cancel();
  } catch {
    // nothing to cancel
  }
  if (playing) {
    const source = playing;
    playing = null;
    source.onended = null;
    try {
      source.stop();
    } catch {
      // already stopped
    }
  }
  cancelLevelFrame();
}

// ---- model speech ----

const cacheKey = (voice: string, text: string) => `${voice}\u0000${text}`;

async function synthesize(text: string, voice: string): Promise<SpeechAudio> {
  const key = cacheKey(voice, text);
  const hit = cache.get(key);
  if (hit) return hit;
  const answer = await invokeModel<SpeechAudio>("synthesize_speech", { text, voice });
  cache.set(key, answer);
  if (cache.size > CACHE_CAPACITY) {
    const first = cache.keys().next().value;
    if (first !== undefined) cache.delete(first);
  }
  return answer;
}

/** Decodes the answer's 16-bit PCM into a one-channel buffer. */
function toBuffer(ctx: AudioContext, audio: SpeechAudio): AudioBuffer {
  if (!audio || typeof audio.data !== "string") throw new Error("음성 데이터가 없어요");
  const bytes = atob(audio.data);
  const frames = Math.floor(bytes.length / 2);
  if (frames === 0) throw new Error("음성 데이터가 비어 있어요");
  const rate = typeof audio.sampleRate === "number" && audio.sampleRate > 0 ? audio.sampleRate : DEFAULT_SAMPLE_RATE;
  const buffer = ctx.createBuffer(1, frames, rate);
  const channel = buffer.getChannelData(0);
  for (let i = 0; i < frames; i++) {
    let v = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
    if (v >= 0x8000) v -= 0x10000;
    channel[i] = v / 32768;
  }
  return buffer;
}

/** Plays a buffer through an analyser that feeds the level callback. */
function playBuffer(ctx: AudioContext, buffer: AudioBuffer, opts: SpeechOptions): void {
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  if (opts.rate !== undefined && opts.rate > 0) source.playbackRate.value = opts.rate;
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 256;
  source.connect(analyser);
  analyser.connect(ctx.destination);
  playing = source;
  opts.onStart?.();

  const bytes = new Uint8Array(128);
  const tick = () => {
    if (playing !== source) return;
    analyser.getByteTimeDomainData(bytes);
    let sum = 0;
    for (const b of bytes) {
      const x = (b - 128) / 128;
      sum += x * x;
    }
    opts.onLevel?.(Math.min(1, 3.2 * Math.sqrt(sum / bytes.length)));
    levelFrame = requestAnimationFrame(tick);
  };
  levelFrame = requestAnimationFrame(tick);

  source.onended = () => {
    if (playing !== source) return;
    playing = null;
    cancelLevelFrame();
    opts.onLevel?.(0);
    opts.onEnd?.();
  };
  source.start();
}

// ---- platform voice ----

function speakWithPlatformVoice(text: string, opts: SpeechOptions, mine: number): void {
  const current = () => mine === generation;
  try {
    const synth = platformSynth();
    if (!synth) throw new Error("플랫폼 음성이 없어요");
    try {
      synth.cancel();
    } catch {
      // nothing queued
    }
    const voice = koreanVoice(synth);
    if (!voice) {
      if (!missingVoiceLogged) {
        missingVoiceLogged = true;
        console.warn(NO_KOREAN_VOICE);
      }
      throw new Error(NO_KOREAN_VOICE);
    }
    const utterance = new SpeechSynthesisUtterance(text);
    utterance.lang = PLATFORM_LANG;
    utterance.voice = voice;
    utterance.rate = opts.rate !== undefined && opts.rate > 0 ? opts.rate : 1;

    let speaking = false;
    let finished = false;
    let phase = 0;
    const loop = () => {
      if (!speaking || !current()) {
        if (current()) opts.onLevel?.(0);
        levelFrame = 0;
        return;
      }
      phase += 0.35;
      const level = 0.4 + 0.4 * Math.abs(Math.sin(phase) * Math.sin(0.7 * phase)) + 0.12 * Math.random();
      opts.onLevel?.(Math.min(1, level));
      levelFrame = requestAnimationFrame(loop);
    };
    // A platform voice that never begins (no synthesizer behind the API) ends the speech.
    const watchdog = window.setTimeout(() => finish(), PLATFORM_START_TIMEOUT_MS);
    const finish = () => {
      window.clearTimeout(watchdog);
      if (finished) return;
      finished = true;
      speaking = false;
      if (!current()) return;
      opts.onLevel?.(0);
      opts.onEnd?.();
    };
    utterance.onstart = () => {
      window.clearTimeout(watchdog);
      if (finished || !current()) return;
      speaking = true;
      opts.onStart?.();
      cancelLevelFrame();
      levelFrame = requestAnimationFrame(loop);
    };
    utterance.onend = finish;
    utterance.onerror = finish;
    synth.speak(utterance);
  } catch {
    if (current()) opts.onEnd?.();
  }
}

// ---- public operations ----

/** Reads the text aloud; resolves once playback (or the fallback) has started. */
export async function speak(text: string, opts: SpeechOptions = {}): Promise<void> {
  const clean = stripMarkdown(text);
  if (clean === "") {
    opts.onEnd?.();
    return;
  }
  stopSpeech();
  const mine = generation;
  const voice = opts.voice || readRaw(keys.ttsVoice) || defaultVoice;
  try {
    const audio = await synthesize(clean, voice);
    if (mine !== generation) return;
    const ctx = await readyContext();
    if (mine !== generation) return;
    playBuffer(ctx, toBuffer(ctx, audio), opts);
  } catch (e) {
    // A request overtaken by a later one neither plays nor falls back.
    if (mine !== generation) return;
    console.error("Gemini TTS 실패, Windows 음성으로 대체:", e);
    opts.onError?.(e);
    speakWithPlatformVoice(clean, opts, mine);
  }
}

/** Plays the voice's embedded sample, or speaks `sampleSentence` with that voice. */
export async function previewVoice(voice: string, opts: SpeechOptions = {}): Promise<void> {
  stopSpeech();
  const mine = generation;
  try {
    const ctx = await readyContext();
    const res = await fetch(`/voice-samples/tovu-${encodeURIComponent(voice)}.wav`);
    if (!res.ok) throw new Error(`샘플 없음(${res.status})`);
    const buffer = await ctx.decodeAudioData(await res.arrayBuffer());
    if (mine !== generation) return;
    playBuffer(ctx, buffer, opts);
  } catch (e) {
    if (mine !== generation) return;
    console.error("샘플 재생 실패, API로 합성:", e);
    await speak(sampleSentence, { ...opts, voice });
  }
}
