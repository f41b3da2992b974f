// The two-tone chime before a spoken nudge.

type AudioContextCtor = new () => AudioContext;

function audioContextClass(): AudioContextCtor | undefined {
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext;
}

function tone(ctx: AudioContext, hz: number, at: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = hz;
  gain.gain.setValueAtTime(0, at);
  gain.gain.linearRampToValueAtTime(0.18, at + 0.012);
  gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.19);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(at);
  osc.stop(at + 0.22);
}

/**
 * Plays 880 Hz and, 0.13 s later, 1320 Hz, and closes the audio context
 * 700 ms later. Returns at once: it never waits for the audio context to
 * start (one that never starts holds nothing up), and any failure (no audio
 * device, no Web Audio) is ignored.
 */
export function playNudgeChime(): void {
  try {
    const Ctor = audioContextClass();
    if (!Ctor) return;
    const ctx = new Ctor();
    void Promise.resolve()
      .then(() => ctx.resume())
      .catch(() => {});
    const t = ctx.currentTime;
    tone(ctx, 880, t);
    tone(ctx, 1320, t + 0.13);
    window.setTimeout(() => {
      void Promise.resolve()
        .then(() => ctx.close())
        .catch(() => {});
    }, 700);
  } catch {
    // no audio: the nudge goes on without its chime
  }
}
