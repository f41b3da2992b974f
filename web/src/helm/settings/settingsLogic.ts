// The settings view's rules that do not depend on React: the hot-key text and
// capture, the escape and end-of-day fields, the live log tags and the export
// record.

import type { ActivityEntry } from "../../coaching/activity";
import { SENSITIVE_APP } from "../../coaching/activity";
import type { Chat } from "../../store/chatStore";
import type { Settings } from "../../store/storage";

// ---- voice hot key ----

/** Display text of an accelerator: "CommandOrControl+Shift+Space" → "Ctrl + Shift + Space". */
export function hotkeyLabel(accelerator: string): string {
  return accelerator.replace("CommandOrControl", "Ctrl").replace("Super", "Win").split("+").join(" + ");
}

export interface HotkeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * The modifier keys by the names this engine gives them. Super comes as its
 * own key ("Super", "Meta" elsewhere) and leaves metaKey false on the keys
 * pressed with it; AltGraph only selects characters and is no modifier of
 * an accelerator.
 */
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "Super", "AltGraph"]);
const SUPER_KEYS = new Set(["Meta", "Super"]);

/**
 * The capture of one hot key: follows the Super key between its press and
 * its release and turns the first key other than a modifier into an
 * accelerator.
 */
export class HotkeyCapture {
  private superHeld = false;

  /** A key going down: its accelerator, or null for a modifier alone (capture goes on). */
  down(e: HotkeyPress): string | null {
    if (SUPER_KEYS.has(e.key)) this.superHeld = true;
    if (MODIFIER_KEYS.has(e.key)) return null;
    const parts: string[] = [];
    if (e.ctrlKey) parts.push("CommandOrControl");
    if (e.shiftKey) parts.push("Shift");
    if (e.altKey) parts.push("Alt");
    if (e.metaKey || this.superHeld) parts.push("Super");
    let key = e.key;
    if (key === " ") key = "Space";
    else if (Array.from(key).length === 1) key = key.toUpperCase();
    parts.push(key);
    return parts.join("+");
  }

  /** A key coming up. */
  up(e: Pick<HotkeyPress, "key">): void {
    if (SUPER_KEYS.has(e.key)) this.superHeld = false;
  }
}

/** The accelerator of a single key press with nothing held before it. */
export function captureHotkey(e: HotkeyPress): string | null {
  return new HotkeyCapture().down(e);
}

/** The modifiers that make a key a hot key; Shift alone only changes what the key types. */
const ACCELERATOR_MODIFIERS = new Set(["CommandOrControl", "Alt", "Super"]);
const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;

/**
 * Why an accelerator is not taken as the voice hot key, or "" when it is. A
 * system-wide hot key takes its key from every other program, so a key
 * without Ctrl, Alt or Super (alone or with Shift: capital A, "!", Shift+Tab)
 * is taken only when it is one of F1 to F24.
 */
export function hotkeyRefusal(accelerator: string): string {
  const parts = accelerator.split("+");
  const key = parts[parts.length - 1];
  const modified = parts.slice(0, -1).some((p) => ACCELERATOR_MODIFIERS.has(p));
  return modified || FUNCTION_KEY.test(key) ? "" : `잘못된 단축키: ${accelerator}`;
}

// ---- escape threshold ----

export const ESCAPE_MIN = 1;
export const ESCAPE_MAX = 180;

/** While typing: the number to store at once, or null when the text is empty or out of range. */
export function escapeWhileTyping(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= ESCAPE_MIN && n <= ESCAPE_MAX ? n : null;
}

/** On leaving the field: the number to store and show, or null to restore the current value. */
export function escapeOnLeave(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(ESCAPE_MAX, Math.max(ESCAPE_MIN, n));
}

// ---- end-of-day time ----

const two = (n: number) => String(n).padStart(2, "0");

/** Stored minutes after midnight as "HH:MM". */
export function offWorkText(minutes: number): string {
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

/**
 * The minutes to store for a field text, or null until it is a complete,
 * valid time: "H:MM" or "HH:MM", or the four digits "HHMM" typed without the
 * colon. What is typed on the way ("1", "19", "193", "19:3") is not a time.
 */
export function parseOffWork(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text) ?? /^(\d{2})(\d{2})$/.exec(text);
  if (!m) return null;
  const h = Number(m[1]);
  const n = Number(m[2]);
  if (h > 23 || n > 59) return null;
  return h * 60 + n;
}

// ---- live log preview ----

export type LogTag = "skip" | "PII 마스킹" | "escape" | "main";

/** The tag of one sample in the live log preview. */
export function logTag(entry: ActivityEntry, escapeFlags: Record<string, boolean>): LogTag {
  if (entry.app === SENSITIVE_APP) return "skip";
  if (entry.title.includes("•")) return "PII 마스킹";
  if (escapeFlags[entry.app] === true) return "escape";
  return "main";
}

export const LOG_PREVIEW_ROWS = 7;

// ---- export ----

export const EXPORT_FILE = "tovu-data.json";

export interface ExportRecord {
  appName: string;
  userTitle: string;
  mainTask: string;
  chats: Chat[];
  settings: Pick<Settings, "theme" | "fontScale" | "nudgeSec" | "escapeMin" | "tone">;
}

/** The export record with its members in the file's order. */
export function exportRecord(settings: Settings, mainTask: string, chats: Chat[]): ExportRecord {
  return {
    appName: settings.appName,
    userTitle: settings.userTitle,
    mainTask,
    chats,
    settings: {
      theme: settings.theme,
      fontScale: settings.fontScale,
      nudgeSec: settings.nudgeSec,
      escapeMin: settings.escapeMin,
      tone: settings.tone,
    },
  };
}

/** The export file's text: JSON indented by two spaces. */
export function exportText(record: ExportRecord): string {
  return JSON.stringify(record, null, 2);
}

/** Hands the export to the webview as a download of "tovu-data.json". */
export function downloadExport(record: ExportRecord): void {
  const blob = new Blob([exportText(record)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = EXPORT_FILE;
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}
