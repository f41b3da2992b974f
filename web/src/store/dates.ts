// Local calendar dates ("YYYY-MM-DD") and times of day. Every date here is a
// local-midnight date: a "YYYY-MM-DD" text is never parsed as UTC.

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The local date of `now` as "YYYY-MM-DD". */
export function dateString(now: Date): string {
  return `${String(now.getFullYear()).padStart(4, "0")}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** Today's local date as "YYYY-MM-DD". */
export function todayString(now: Date = new Date()): string {
  return dateString(now);
}

const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a "YYYY-MM-DD" date, or null when the text is not of that form or names no calendar day. */
export function localMidnight(date: string): Date | null {
  const m = DATE_RE.exec(date);
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  const at = new Date(y, mo - 1, d);
  if (y < 100) at.setFullYear(y); // years 0..99 are not shifted into the 1900s
  // A day or month out of range rolls over into another date ("2026-13-45").
  return at.getFullYear() === y && at.getMonth() === mo - 1 && at.getDate() === d ? at : null;
}

/** True for a text of four digits, "-", two digits, "-", two digits that names a calendar day. */
export function isDateText(text: unknown): text is string {
  return typeof text === "string" && localMidnight(text) !== null;
}

/** The local date `days` days before `now` as "YYYY-MM-DD". */
export function daysBefore(now: Date, days: number): string {
  return dateString(new Date(now.getFullYear(), now.getMonth(), now.getDate() - days));
}

/** Local time of day as "HH:MM:SS". */
export function timeOfDay(now: Date = new Date()): string {
  return `${pad2(now.getHours())}:${pad2(now.getMinutes())}:${pad2(now.getSeconds())}`;
}
