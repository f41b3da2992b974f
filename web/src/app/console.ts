// Page console output goes into the program's log file as well.

import { log, type LogLevel } from "../bridge";

type Method = "log" | "info" | "debug" | "warn" | "error";

export const consoleLevels: Record<Method, LogLevel> = {
  log: "info",
  info: "info",
  debug: "debug",
  warn: "warn",
  error: "error",
};

/** One log message from console arguments: strings as they are, errors by message, the rest as JSON. */
export function consoleText(args: readonly unknown[]): string {
  return args
    .map((a) => {
      if (typeof a === "string") return a;
      if (a instanceof Error) return a.message;
      try {
        const json = JSON.stringify(a);
        return json === undefined ? String(a) : json;
      } catch {
        return String(a);
      }
    })
    .join(" ");
}

/** Replaces the five console methods: each prints as before, then writes one log record. */
export function forwardConsole(target: Console = console, write: typeof log = log): void {
  for (const method of Object.keys(consoleLevels) as Method[]) {
    const original = target[method].bind(target);
    target[method] = (...args: unknown[]) => {
      original(...args);
      try {
        write(consoleLevels[method], consoleText(args)).catch(() => {});
      } catch {
        // the log is best effort
      }
    };
  }
}

export const PAGE_LOADED_LINE = "펠토 웹뷰 로딩됨 — 콘솔 로그 파일 기록 시작";
