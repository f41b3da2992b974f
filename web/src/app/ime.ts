import type { KeyboardEvent } from "react";

/** True while an input method is composing (e.g. a Hangul syllable): Enter then belongs to the IME. */
export function isComposing(e: KeyboardEvent): boolean {
  return e.nativeEvent.isComposing || e.keyCode === 229;
}

/** Enter that should submit: not composing, not with Shift. */
export function isSubmitEnter(e: KeyboardEvent): boolean {
  return e.key === "Enter" && !e.shiftKey && !isComposing(e);
}
