import { describe, expect, it } from "vitest";
import { buildAppRuns, type ActivityEntry, type AppRun } from "../../coaching/activity";
import {
  commentLine,
  endOfDayBannerText,
  formatMinutes,
  reportDate,
  reportFigures,
  topBarWidth,
} from "./figures";

const run = (app: string, dur: number, start = "09:00:00"): AppRun => ({ app, start, dur });

describe("report figures", () => {
  it("30 main and 10 escape minutes: 75 % focus, shares 75 and 25", () => {
    const f = reportFigures([run("Code", 30), run("YouTube", 10)], { YouTube: true });
    expect(f).toMatchObject({ main: 30, escape: 10, total: 40, focus: 75, mainShare: 75, escapeShare: 25, restShare: 0 });
    expect(f.escapeRuns).toHaveLength(1);
  });

  it("rounds the focus but keeps the bar shares unrounded", () => {
    const f = reportFigures([run("Code", 2), run("YouTube", 1)], { YouTube: true });
    expect(f.focus).toBe(67);
    expect(f.mainShare).toBeCloseTo(66.6667, 3);
  });

  it("an empty day: total 0, focus 0, the rest over the whole bar", () => {
    const f = reportFigures([], {});
    expect(f).toMatchObject({ total: 0, focus: 0, mainShare: 0, escapeShare: 0, restShare: 100, top: [] });
  });

  it("Top 3: longest first, equal durations in time order, runs of one app not merged", () => {
    const runs = [
      run("A", 20, "09:00:00"),
      run("Code", 50, "09:20:00"),
      run("A", 40, "10:10:00"),
      run("B", 20, "10:50:00"),
      run("C", 5, "11:10:00"),
      run("B", 20, "11:15:00"),
    ];
    const f = reportFigures(runs, { A: true, B: true, C: true });
    expect(f.top.map((r) => `${r.app}@${r.start}`)).toEqual(["A@10:10:00", "A@09:00:00", "B@10:50:00"]);
    expect(f.escapeRuns).toHaveLength(5);
    expect(f.escape).toBe(105);
  });

  it("an app named like an object member is not an escape unless flagged", () => {
    const f = reportFigures([run("constructor", 10), run("toString", 10)], {});
    expect(f.escape).toBe(0);
  });

  it("a 3-minute escape run is left out of the report with the other short runs", () => {
    const log: ActivityEntry[] = [
      { app: "Code", title: "", time: "09:13:00" },
      { app: "YouTube", title: "", time: "09:10:00" },
      { app: "Code", title: "", time: "09:00:00" },
    ];
    const f = reportFigures(buildAppRuns(log, 5, 9 * 60 + 30), { YouTube: true });
    expect(f).toMatchObject({ main: 27, escape: 0, total: 27, focus: 100 });
  });

  it.each([
    [40, 40, 100],
    [20, 40, 50],
    [1, 40, 8],
  ])("Top 3 bar of %i minutes against %i: %i %%", (dur, longest, width) => {
    expect(topBarWidth(dur, longest)).toBe(width);
  });
});

describe("report texts", () => {
  it.each([
    [0, "0m"],
    [45, "45m"],
    [59, "59m"],
    [60, "1h"],
    [75, "1h 15m"],
    [120, "2h"],
    [605, "10h 5m"],
  ])("%i minutes read %s", (min, text) => {
    expect(formatMinutes(min)).toBe(text);
  });

  it.each([
    [new Date(2026, 11, 17, 10), "12월 17일, 목요일"],
    [new Date(2026, 0, 4, 23, 59), "1월 4일, 일요일"],
    [new Date(2026, 9, 10, 0, 0), "10월 10일, 토요일"],
  ])("date %s", (d, text) => {
    expect(reportDate(d)).toBe(text);
  });

  it("comment line with and without escapes", () => {
    expect(commentLine("대표님", 0)).toBe("대표님, 오늘은 흐트러짐 없이 집중하고 계세요. 이대로만 가요.");
    expect(commentLine("사장님", 2)).toBe("사장님, 2번 잠깐 새긴 했지만 다시 돌아오셨어요. 충분히 잘하고 있어요.");
  });
});

describe("end-of-day banner", () => {
  const AT_WORK = "오늘 하루, 마무리해볼까요? 리포트로 정리해드릴게요.";
  const AWAY = "이만 마무리하시나요? 오늘 리포트로 정리해드릴게요.";
  const away: ActivityEntry = { app: "자리 비움", title: "5분째 입력 없음", time: "16:25:00" };
  const working: ActivityEntry = { app: "Code", title: "x", time: "16:25:00" };
  const m = (h: number, min: number) => h * 60 + min;
  const cases: [string, string, number, ActivityEntry | undefined, string | null][] = [
    ["before 18:00 at work", "", m(17, 59), working, null],
    ["from 18:00 at work", "", m(18, 0), working, AT_WORK],
    ["from 18:00 with an empty log", "", m(18, 0), undefined, AT_WORK],
    ["away from 16:30", "", m(16, 30), away, AWAY],
    ["away before 16:30", "", m(16, 29), away, null],
    ["away after 18:00", "", m(21, 0), away, AWAY],
    ["dismissed today", "2026-12-17", m(20, 0), working, null],
    ["dismissed yesterday", "2026-12-16", m(20, 0), working, AT_WORK],
    ["after midnight", "2026-12-16", m(0, 30), away, null],
  ];
  it.each(cases)("%s", (_n, seen, minute, newest, text) => {
    expect(endOfDayBannerText(seen, "2026-12-17", minute, 1080, newest)).toBe(text);
  });
});
