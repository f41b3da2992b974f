// The daily report's figures: main time against escape time from today's
// app runs, the longest escapes, the comment line, and the end-of-day
// banner's condition. Pure functions of the runs, the flags and the clock.

import { AWAY_APP, type ActivityEntry, type AppRun } from "../../coaching/activity";

export interface ReportFigures {
  /** Minutes of the runs whose app is not flagged as an escape. */
  main: number;
  /** Minutes of the flagged runs. */
  escape: number;
  total: number;
  /** Rounded main share in percent; 0 for an empty day. */
  focus: number;
  /** Bar widths in percent (unrounded). */
  mainShare: number;
  escapeShare: number;
  restShare: number;
  /** Every escape run in time order. */
  escapeRuns: AppRun[];
  /** The three longest escape runs, longest first (equal ones keep their time order). */
  top: AppRun[];
}

/** A segment of the bar shows its text only when it is wider than this (percent). */
export const BAR_LABEL_MIN_SHARE = 16;

export function isEscapeRun(run: AppRun, flags: Readonly<Record<string, boolean>>): boolean {
  return Object.hasOwn(flags, run.app) && flags[run.app] === true;
}

export function reportFigures(runs: readonly AppRun[], flags: Readonly<Record<string, boolean>>): ReportFigures {
  let main = 0;
  let escape = 0;
  const escapeRuns: AppRun[] = [];
  for (const r of runs) {
    if (isEscapeRun(r, flags)) {
      escape += r.dur;
      escapeRuns.push(r);
    } else {
      main += r.dur;
    }
  }
  const total = main + escape;
  const mainShare = total > 0 ? (main / total) * 100 : 0;
  const escapeShare = total > 0 ? (escape / total) * 100 : 0;
  // Main and escape make up the whole of a non-empty day; the rest fills an empty one.
  const restShare = total > 0 ? 0 : 100;
  const top = escapeRuns
    .map((r, i) => ({ r, i }))
    .sort((a, b) => b.r.dur - a.r.dur || a.i - b.i)
    .slice(0, 3)
    .map(({ r }) => r);
  return {
    main,
    escape,
    total,
    focus: total > 0 ? Math.round(mainShare) : 0,
    mainShare,
    escapeShare,
    restShare,
    escapeRuns,
    top,
  };
}

/** Minutes as the report writes them: "45m", "1h", "1h 15m". */
export function formatMinutes(min: number): string {
  if (min < 60) return `${min}m`;
  const h = Math.floor(min / 60);
  const m = min % 60;
  return m > 0 ? `${h}h ${m}m` : `${h}h`;
}

const WEEKDAYS = ["일", "월", "화", "수", "목", "금", "토"];

/** "12월 17일, 목요일". */
export function reportDate(now: Date): string {
  return `${now.getMonth() + 1}월 ${now.getDate()}일, ${WEEKDAYS[now.getDay()]}요일`;
}

/** Width of a Top 3 bar in percent: at least 8, the longest listed run 100. */
export function topBarWidth(dur: number, longest: number): number {
  return Math.max(8, longest > 0 ? (dur / longest) * 100 : 0);
}

export const TOP_OPACITY = [1, 0.75, 0.5] as const;

export function commentLine(userTitle: string, escapeRunCount: number): string {
  if (escapeRunCount === 0) return `${userTitle}, 오늘은 흐트러짐 없이 집중하고 계세요. 이대로만 가요.`;
  return `${userTitle}, ${escapeRunCount}번 잠깐 새긴 했지만 다시 돌아오셨어요. 충분히 잘하고 있어요.`;
}

/** Minutes before the end of work from which an away user already sees the banner. */
export const AWAY_BANNER_LEAD_MIN = 90;

/**
 * The end-of-day banner's text, or null when it is not shown: not dismissed
 * today and either past the end of work, or away and at most 90 minutes
 * before it.
 */
export function endOfDayBannerText(
  reportSeen: string,
  today: string,
  nowMinute: number,
  offWork: number,
  newest: ActivityEntry | undefined,
): string | null {
  if (reportSeen === today) return null;
  const away = newest?.app === AWAY_APP;
  if (!(nowMinute >= offWork || (away && nowMinute >= offWork - AWAY_BANNER_LEAD_MIN))) return null;
  return away
    ? "이만 마무리하시나요? 오늘 리포트로 정리해드릴게요."
    : "오늘 하루, 마무리해볼까요? 리포트로 정리해드릴게요.";
}
