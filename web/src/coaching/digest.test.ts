import { describe, expect, it } from "vitest";
import { keys } from "../store/storage";
import { loadAiSessions, loadContext, loadRawLog, readDigest } from "./digest";

const TODAY = "2026-12-17";
const NOW = new Date(2026, 11, 17, 9, 0, 0);
const session = { label: "기획", category: "main", start: "09:00", end: "09:30", apps: ["Code"] };
const context = { updatedAt: new Date(2026, 11, 17, 0, 0, 1).getTime(), currentFocus: "기획서", status: "flow", escapeSignal: "", oneLiner: "", sessions: [session] };

describe("stored products of the loop load for today only", () => {
  const cases: [string, string, string | null, () => unknown, unknown][] = [
    ["today's log", keys.rawLog, JSON.stringify({ date: TODAY, log: [{ app: "C", title: "t", time: "09:00:00" }] }), () => loadRawLog(TODAY), [{ app: "C", title: "t", time: "09:00:00" }]],
    ["a log of yesterday", keys.rawLog, JSON.stringify({ date: "2026-12-16", log: [{ app: "C", title: "t", time: "09:00:00" }] }), () => loadRawLog(TODAY), []],
    ["a log that is not a list", keys.rawLog, JSON.stringify({ date: TODAY, log: {} }), () => loadRawLog(TODAY), []],
    ["a broken log", keys.rawLog, "{", () => loadRawLog(TODAY), []],
    ["today's sessions", keys.aiSessions, JSON.stringify({ date: TODAY, sessions: [{ ...session, apps: undefined }] }), () => loadAiSessions(TODAY), [{ ...session, apps: [] }]],
    ["sessions of yesterday", keys.aiSessions, JSON.stringify({ date: "2026-12-16", sessions: [session] }), () => loadAiSessions(TODAY), []],
    ["a context updated today", keys.context, JSON.stringify(context), () => loadContext(NOW), context],
    ["a context updated yesterday", keys.context, JSON.stringify({ ...context, updatedAt: new Date(2026, 11, 16, 23, 59).getTime() }), () => loadContext(NOW), null],
    ["a context without a time", keys.context, JSON.stringify({ ...context, updatedAt: "x" }), () => loadContext(NOW), null],
    ["no context", keys.context, null, () => loadContext(NOW), null],
  ];
  it.each(cases)("%s", (_n, key, value, load, want) => {
    if (value !== null) window.localStorage.setItem(key, value);
    expect(load()).toEqual(want);
  });
});

describe("readDigest", () => {
  it("gives all five members, dropping sessions that are not records", () => {
    expect(readDigest({ sessions: [session, 3, null], oneLiner: "x", status: 1 })).toEqual({
      sessions: [session],
      currentFocus: "",
      status: "",
      escapeSignal: "",
      oneLiner: "x",
    });
    expect(readDigest(null)).toEqual({ sessions: [], currentFocus: "", status: "", escapeSignal: "", oneLiner: "" });
  });
});
