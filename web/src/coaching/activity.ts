// The day's activity log and what is read from it: app runs, the app-run
// text, cleaned app labels, the digest and judgement timelines, the context
// text and the nudge line. Pure functions; the coaching loop in `Helm` calls
// them with the log and the clock.

import type { DigestSession } from "./digest";

/** An `active-window` sample with the local time of reception ("HH:MM:SS"). */
export interface ActivityEntry {
  app: string;
  title: string;
  time: string;
}

/** One stretch of samples of the same app. `dur` is whole minutes, at least 1. */
export interface AppRun {
  app: string;
  start: string;
  dur: number;
}

/** The digest as the page keeps it (`tovu.context`). */
export interface ActivityContext {
  updatedAt: number;
  currentFocus: string;
  status: string;
  escapeSignal: string;
  oneLiner: string;
  sessions: DigestSession[];
}

export const LOG_CAP = 200;
export const AWAY_APP = "자리 비움";
export const SENSITIVE_APP = "민감 앱";
/** App runs shorter than this many minutes are not shown or reported. */
export const RUN_MIN_MINUTES = 5;

/** The log with a new sample in front, cut to the newest 200. */
export function pushSample(log: readonly ActivityEntry[], app: string, title: string, time: string): ActivityEntry[] {
  return [{ app, title, time }, ...log].slice(0, LOG_CAP);
}

/** Minute of the day of an "HH:MM[:SS]" time (seconds ignored), or null when it does not read. */
export function minuteOf(time: string): number | null {
  const m = /^(\d{1,2}):(\d{2})/.exec(time);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

/** Minute of the day of a local clock reading. */
export function minuteOfDay(now: Date): number {
  return now.getHours() * 60 + now.getMinutes();
}

/** The program's own window and a nameless "app" host: never part of the activity. */
export function isOwnOrHostApp(app: string): boolean {
  return /^app(\.exe)?$/i.test(app) || /tovu/i.test(app);
}

/**
 * The runs of the log (newest first) in time order: consecutive samples of
 * one app form a run; a run lasts until the next run starts, the last one
 * until `nowMinute`. Keeps runs of at least `min` minutes that are not away.
 */
export function buildAppRuns(log: readonly ActivityEntry[], min: number, nowMinute: number): AppRun[] {
  const runs: { app: string; start: string; startMin: number }[] = [];
  for (let i = log.length - 1; i >= 0; i--) {
    const e = log[i];
    const open = runs[runs.length - 1];
    if (open && open.app === e.app) continue;
    runs.push({ app: e.app, start: e.time, startMin: minuteOf(e.time) ?? 0 });
  }
  const out: AppRun[] = [];
  runs.forEach((r, i) => {
    const end = i + 1 < runs.length ? runs[i + 1].startMin : nowMinute;
    const dur = Math.max(1, end - r.startMin);
    if (dur >= min && r.app !== AWAY_APP) out.push({ app: r.app, start: r.start, dur });
  });
  return out;
}

/** Splits the runs into the completed ones and the ongoing one (the last run, when it is the newest sample's app). */
export function splitRuns(
  runs: readonly AppRun[],
  log: readonly ActivityEntry[],
): { completed: AppRun[]; ongoing: AppRun | null } {
  const last = runs[runs.length - 1];
  if (last && log.length > 0 && last.app === log[0].app) return { completed: runs.slice(0, -1), ongoing: last };
  return { completed: [...runs], ongoing: null };
}

/** The completed runs and a "지금:" line, one per line. */
export function appRunText(completed: readonly AppRun[], ongoing: AppRun | null, newest: ActivityEntry | undefined): string {
  const lines = completed.map((r) => `${r.start} ${r.app} (${r.dur}분)`);
  if (ongoing) lines.push(`지금: ${ongoing.app} (진행 중)`);
  else if (newest && newest.app !== AWAY_APP) lines.push(`지금: ${newest.app} — ${newest.title}`);
  return lines.filter((l) => l !== "").join("\n");
}

/** `appRunText` of a log at a given minute of the day. */
export function appRunTextOf(log: readonly ActivityEntry[], nowMinute: number): string {
  const { completed, ongoing } = splitRuns(buildAppRuns(log, RUN_MIN_MINUTES, nowMinute), log);
  return appRunText(completed, ongoing, log[0]);
}

const BROWSER_APP = /edge|chrome|whale|firefox|opera|browser|브라우저/i;
const BROWSER_SUFFIXES = [
  /\s*[-–—]\s*(?:Microsoft\s+)?Edge\b.*$/,
  /\s*[-–—]\s*(?:Google\s+)?Chrome\b.*$/,
  /\s*[-–—]\s*(?:Naver\s+)?Whale\b.*$/,
  /\s*[-–—]\s*(?:Mozilla\s+)?Firefox\b.*$/,
  /\s*[-–—]\s*Opera\b.*$/,
];
const MORE_TABS = /\s+and\s+\d+\s+more.*$/i;
const UNREAD_COUNTER = /^\(\d+\)\s*/;

/** The label of an app: for a browser the page title without the browser's suffix, else the app name. */
export function cleanAppLabel(app: string, title: string): string {
  if (!BROWSER_APP.test(app) || title === "" || title.includes("•")) return app;
  let t = title;
  for (const re of BROWSER_SUFFIXES) t = t.replace(re, "");
  t = t.replace(MORE_TABS, "").replace(UNREAD_COUNTER, "").trim();
  return t === "" ? app : t;
}

/** The entries the digest reads: not the program itself, not a sensitive app. */
function digestable(e: ActivityEntry): boolean {
  return !isOwnOrHostApp(e.app) && e.app !== SENSITIVE_APP;
}

/** The newest 60 digestable entries, oldest first, one line each. */
export function buildDigestTimeline(log: readonly ActivityEntry[]): string {
  return log
    .filter(digestable)
    .slice(0, 60)
    .reverse()
    .map((e) => `${e.time} ${cleanAppLabel(e.app, e.title)} — ${e.title}`)
    .join("\n");
}

/** How many entries count towards the digest's minimum of 3 (away entries do not). */
export function digestSampleCount(log: readonly ActivityEntry[]): number {
  return log.filter((e) => digestable(e) && e.app !== AWAY_APP).length;
}

/** The newest 15 entries, newest first, with raw names. */
export function judgeTimeline(log: readonly ActivityEntry[]): string {
  return log
    .slice(0, 15)
    .map((e) => `${e.time} ${e.app} — ${e.title}`)
    .join("\n");
}

const STATUS_LABELS: Record<string, string> = {
  flow: "흐름 좋음 — 메인에 집중 중",
  normal: "평범하게 작업 중",
  stuck: "막힘/도피 신호 있음",
};

/** The context as the lines the judgement and the voice widget read. */
export function contextToText(ctx: ActivityContext): string {
  const lines: string[] = [];
  if (ctx.currentFocus !== "") lines.push(`지금 하는 일: ${ctx.currentFocus}`);
  lines.push(`상태: ${Object.hasOwn(STATUS_LABELS, ctx.status) ? STATUS_LABELS[ctx.status] : ctx.status}`);
  if (ctx.escapeSignal !== "") lines.push(`도피 신호: ${ctx.escapeSignal}`);
  if (ctx.oneLiner !== "") lines.push(`오늘 한 줄: ${ctx.oneLiner}`);
  if (ctx.sessions.length > 0) {
    lines.push(`오늘 흐름: ${ctx.sessions.map((s) => `${s.start} ${s.label}(${s.category})`).join(" → ")}`);
  }
  return lines.join("\n");
}

/**
 * Minutes of the escape in front: from the oldest entry of the unbroken
 * series of the newest entry's app to `nowMinute` (at least 1);
 * `fallback` when no time is known.
 */
export function escapeMinutes(log: readonly ActivityEntry[], nowMinute: number, fallback: number): number {
  if (log.length === 0) return fallback;
  const app = log[0].app;
  let i = 0;
  while (i + 1 < log.length && log[i + 1].app === app) i++;
  const start = minuteOf(log[i].time);
  return start === null ? fallback : Math.max(1, nowMinute - start);
}

/** The nudge line in the user's tone. */
export function toneNudgeLine(userTitle: string, app: string, minutes: number, tone: string): string {
  if (tone === "coach") return `${userTitle}, ${app} ${minutes}분째예요. 그만하고 메인 업무로 돌아가요.`;
  if (tone === "buddy") return `${userTitle}, ${app} ${minutes}분째네요. 슬슬 메인 업무로 가볼까요?`;
  return `${userTitle}, ${app} 보신 지 ${minutes}분 됐어요. 잠깐 멈추고 메인 업무로 돌아갈까요?`;
}

/** A duration as the side panel writes it: "45분", "1시간 5분". */
export function durationText(min: number): string {
  return min < 60 ? `${min}분` : `${Math.floor(min / 60)}시간 ${min % 60}분`;
}

/** The least time between two small talks for a frequency. */
export function smallTalkGapMs(freq: string): number {
  const minutes = freq === "low" ? 45 : freq === "high" ? 12 : 25;
  return minutes * 60_000;
}

/** The small-talk `sensitivity` argument for a frequency. */
export function smallTalkSensitivity(freq: string): string {
  return freq === "low" ? "낮음" : freq === "high" ? "높음" : "보통";
}
