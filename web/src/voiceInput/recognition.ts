// The webview's speech recognition (the standard SpeechRecognition interface
// or its prefixed form), reduced to what dictation uses.

export interface RecognitionAlternative {
  readonly transcript: string;
}

export interface RecognitionResult {
  readonly isFinal: boolean;
  readonly length: number;
  readonly [index: number]: RecognitionAlternative | undefined;
}

export interface RecognitionResultEvent {
  readonly resultIndex: number;
  readonly results: { readonly length: number; readonly [index: number]: RecognitionResult | undefined };
}

export interface Recognizer {
  lang: string;
  interimResults: boolean;
  continuous: boolean;
  onresult: ((e: RecognitionResultEvent) => void) | null;
  onend: (() => void) | null;
  onerror: ((e: unknown) => void) | null;
  start(): void;
  abort(): void;
}

export type RecognizerConstructor = new () => Recognizer;

/** The webview's recognizer constructor, or null when it has none. */
export function recognitionConstructor(): RecognizerConstructor | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { SpeechRecognition?: unknown; webkitSpeechRecognition?: unknown };
  const ctor = w.SpeechRecognition ?? w.webkitSpeechRecognition;
  return typeof ctor === "function" ? (ctor as RecognizerConstructor) : null;
}

/**
 * The final and interim texts of a result event: the first alternative of
 * every result from the event's result index on, final ones to the final
 * text, the others to the interim text.
 */
export function transcriptOf(e: RecognitionResultEvent): { final: string; interim: string } {
  let final = "";
  let interim = "";
  for (let i = Math.max(0, e.resultIndex); i < e.results.length; i++) {
    const result = e.results[i];
    const text = result?.[0]?.transcript ?? "";
    if (result?.isFinal) final += text;
    else interim += text;
  }
  return { final, interim };
}

/** The chat input with a dictated text appended, after a blank when it is not empty. */
export function appendDictation(input: string, text: string): string {
  return input === "" ? text : `${input} ${text}`;
}
