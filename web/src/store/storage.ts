// The local store: every `tovu.` key the page keeps in local storage, shared
// by the three windows. Values are strings; lists and records are JSON text,
// numbers their decimal text, flags "1"/"0", dates local "YYYY-MM-DD".
//
// A reader never fails: a missing key, text that does not parse or a value
// of the wrong kind yields the key's default. Writers write at once.

export const keys = {
  // The day's work.
  mainTasks: "tovu.mainTasks",
  mainTask: "tovu.mainTask",
  mainDone: "tovu.mainDone",
  onboarded: "tovu.onboarded",
  tasks: "tovu.tasks",
  chats: "tovu.chats",
  messages: "tovu.messages",
  rawLog: "tovu.rawLog",
  actLog: "tovu.actLog",
  aiSessions: "tovu.aiSessions",
  context: "tovu.context",
  contextText: "tovu.contextText",
  exceptions: "tovu.exceptions",
  nudgeApp: "tovu.nudgeApp",
  nudgeMin: "tovu.nudgeMin",
  nudgeMode: "tovu.nudgeMode",
  nudgeLine: "tovu.nudgeLine",
  muteToday: "tovu.muteToday",
  screenCoach: "tovu.screenCoach",
  reportSeen: "tovu.reportSeen",
  autostartInit: "tovu.autostartInit",
  // Settings.
  appName: "tovu.appName",
  userTitle: "tovu.userTitle",
  theme: "tovu.theme",
  fontScale: "tovu.fontScale",
  nudgeSec: "tovu.nudgeSec",
  escapeMin: "tovu.escapeMin",
  voiceNudge: "tovu.voiceNudge",
  chatter: "tovu.chatter",
  chatterFreq: "tovu.chatterFreq",
  tone: "tovu.tone",
  offWork: "tovu.offWork",
  sideWidth: "tovu.sideWidth",
  voiceOn: "tovu.voiceOn",
  ttsVoice: "tovu.ttsVoice",
  voiceRate: "tovu.voiceRate",
  micDeviceId: "tovu.micDeviceId",
  voiceHotkey: "tovu.voiceHotkey",
  convoColor: "tovu.convoColor",
} as const;

export type StoreKey = (typeof keys)[keyof typeof keys];

// ---- raw access (storage that throws, e.g. when full or disabled, reads as empty) ----

export function readRaw(key: StoreKey): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a string value; returns false when the storage refused it. */
export function writeRaw(key: StoreKey, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: StoreKey): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to remove from an unusable store
  }
}

export function writeJson(key: StoreKey, value: unknown): boolean {
  return writeRaw(key, JSON.stringify(value));
}

// ---- readers by kind ----

/** The stored text, or the default when the key is missing. */
export function readText(key: StoreKey, fallback: string): string {
  return readRaw(key) ?? fallback;
}

/** The parsed JSON value, or undefined when the key is missing or does not parse. */
export function readJson(key: StoreKey): unknown {
  const raw = readRaw(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return undefined;
  }
}

/** The number value of the text; the default when that is 0 or not a number. */
export function readNumber(key: StoreKey, fallback: number): number {
  const raw = readRaw(key);
  if (raw === null) return fallback;
  const n = Number(raw);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

/** An on/off flag that is on unless stored as "0". */
export function readOnUnlessZero(key: StoreKey): boolean {
  return readRaw(key) !== "0";
}

/** An on/off flag that is off unless stored as "1". */
export function readOffUnlessOne(key: StoreKey): boolean {
  return readRaw(key) === "1";
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The string elements of a stored JSON list ([] when it is not a list). */
export function readStringList(key: StoreKey): string[] {
  const v = readJson(key);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

// ---- settings ----

export type Theme = "system" | "dark" | "light" | "glass";
export const themes: readonly Theme[] = ["system", "dark", "light", "glass"];

export interface Settings {
  appName: string;
  userTitle: string;
  theme: Theme;
  fontScale: number;
  nudgeSec: number;
  escapeMin: number;
  voiceNudge: boolean;
  chatter: boolean;
  chatterFreq: string;
  tone: string;
  offWork: number;
  sideWidth: number;
  voiceOn: boolean;
  ttsVoice: string;
  voiceRate: number;
  micDeviceId: string;
  voiceHotkey: string;
  convoColor: string;
}

export const settingDefaults: Settings = {
  appName: "PELTO",
  userTitle: "대표님",
  theme: "system",
  fontScale: 1,
  nudgeSec: 6,
  escapeMin: 30,
  voiceNudge: true,
  chatter: true,
  chatterFreq: "mid",
  tone: "mentor",
  offWork: 1080,
  sideWidth: 186,
  voiceOn: false,
  ttsVoice: "Kore",
  voiceRate: 1,
  micDeviceId: "",
  voiceHotkey: "CommandOrControl+Shift+Space",
  convoColor: "#9775fa",
};

export const SIDE_WIDTH_MIN = 150;
export const SIDE_WIDTH_MAX = 460;

export function clampSideWidth(px: number): number {
  return Math.min(SIDE_WIDTH_MAX, Math.max(SIDE_WIDTH_MIN, px));
}

const COLOUR_RE = /^#[0-9a-fA-F]{6}$/;

/** The text sizes 작게, 보통 and 크게; a stored value that is none of them reads as 보통. */
export const FONT_SCALES: readonly number[] = [0.9, 1, 1.15];

function oneOf<T>(value: T, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value) ? value : fallback;
}

/** Reads every setting with its default. */
export function readSettings(): Settings {
  const d = settingDefaults;
  const colour = readText(keys.convoColor, d.convoColor);
  return {
    appName: readText(keys.appName, d.appName),
    userTitle: readText(keys.userTitle, d.userTitle),
    theme: oneOf(readText(keys.theme, d.theme) as Theme, themes, d.theme),
    fontScale: oneOf(readNumber(keys.fontScale, d.fontScale), FONT_SCALES, d.fontScale),
    nudgeSec: readNumber(keys.nudgeSec, d.nudgeSec),
    escapeMin: readNumber(keys.escapeMin, d.escapeMin),
    voiceNudge: readOnUnlessZero(keys.voiceNudge),
    chatter: readOnUnlessZero(keys.chatter),
    chatterFreq: readText(keys.chatterFreq, d.chatterFreq),
    tone: readText(keys.tone, d.tone),
    offWork: readNumber(keys.offWork, d.offWork),
    sideWidth: clampSideWidth(readNumber(keys.sideWidth, d.sideWidth)),
    voiceOn: readOffUnlessOne(keys.voiceOn),
    ttsVoice: readText(keys.ttsVoice, d.ttsVoice),
    voiceRate: readNumber(keys.voiceRate, d.voiceRate),
    micDeviceId: readText(keys.micDeviceId, d.micDeviceId),
    voiceHotkey: readText(keys.voiceHotkey, d.voiceHotkey),
    convoColor: COLOUR_RE.test(colour) ? colour : d.convoColor,
  };
}

/** How a setting is written: flags as "1"/"0", numbers as their decimal text. */
export function settingText(value: Settings[keyof Settings]): string {
  if (typeof value === "boolean") return value ? "1" : "0";
  return String(value);
}

export function writeSetting<K extends keyof Settings>(name: K, value: Settings[K]): void {
  writeRaw(keys[name], settingText(value));
}

/** The service name as shown ("" shows as "PELTO"). */
export function displayName(appName: string): string {
  return appName === "" ? settingDefaults.appName : appName;
}

/** The user title as used ("" is used as "대표님"). */
export function effectiveUserTitle(userTitle: string): string {
  return userTitle === "" ? settingDefaults.userTitle : userTitle;
}

// ---- day-bound records ----

/** A stored {date, …} record's value when its `date` is today, else undefined. */
export function readTodayRecord(key: StoreKey, today: string): Record<string, unknown> | undefined {
  const v = readJson(key);
  return isRecord(v) && v.date === today ? v : undefined;
}

/** Equal to today: nudges and small talk stay silent. */
export function isMutedToday(today: string): boolean {
  return readRaw(keys.muteToday) === today;
}

/** Screen-help uses today ({date, count}; count 0 on another day). */
export function readScreenCoachCount(today: string): number {
  const rec = readTodayRecord(keys.screenCoach, today);
  const n = rec ? Number(rec.count) : 0;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export interface ExceptionEntry {
  reason: string;
  app: string;
  at: string;
}

export const EXCEPTIONS_KEPT = 50;

export function readExceptions(): ExceptionEntry[] {
  const v = readJson(keys.exceptions);
  if (!Array.isArray(v)) return [];
  return v.filter(
    (e): e is ExceptionEntry =>
      isRecord(e) && typeof e.reason === "string" && typeof e.app === "string" && typeof e.at === "string",
  );
}

/** Reads, appends and keeps the last 50 exception entries. */
export function appendException(entry: ExceptionEntry): void {
  writeJson(keys.exceptions, [...readExceptions(), entry].slice(-EXCEPTIONS_KEPT));
}
