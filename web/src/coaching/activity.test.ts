import { describe, expect, it } from "vitest";
import {
  appRunText,
  appRunTextOf,
  buildAppRuns,
  buildDigestTimeline,
  cleanAppLabel,
  contextToText,
  digestSampleCount,
  durationText,
  escapeMinutes,
  judgeTimeline,
  pushSample,
  splitRuns,
  toneNudgeLine,
  type ActivityContext,
  type ActivityEntry,
} from "./activity";

const e = (time: string, app: string, title = "t"): ActivityEntry => ({ app, title, time });
/** Entries given oldest first, returned newest first like the log. */
const log = (...entries: ActivityEntry[]) => [...entries].reverse();
const at = (hhmm: string) => Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3, 5));

describe("pushSample", () => {
  it("puts the sample in front and keeps the newest 200", () => {
    let l: ActivityEntry[] = [];
    for (let i = 0; i < 201; i++) l = pushSample(l, `a${i}`, "t", "09:00:00");
    expect(l).toHaveLength(200);
    expect(l[0].app).toBe("a200");
    expect(l[199].app).toBe("a1");
  });
});

describe("buildAppRuns and appRunText", () => {
  it("the C/S example: C for 7 minutes, S ongoing for 13", () => {
    const l = log(e("09:00:10", "C", "one"), e("09:03:00", "C", "two"), e("09:07:59", "S"));
    const runs = buildAppRuns(l, 5, at("09:20"));
    expect(runs).toEqual([
      { app: "C", start: "09:00:10", dur: 7 },
      { app: "S", start: "09:07:59", dur: 13 },
    ]);
    const { completed, ongoing } = splitRuns(runs, l);
    expect(completed).toEqual([{ app: "C", start: "09:00:10", dur: 7 }]);
    expect(ongoing).toEqual({ app: "S", start: "09:07:59", dur: 13 });
    expect(appRunText(completed, ongoing, l[0])).toBe("09:00:10 C (7분)\n지금: S (진행 중)");
  });

  const cases: [string, ActivityEntry[], number, { app: string; dur: number }[]][] = [
    [
      "a short run between two runs of one app leaves two runs",
      log(e("09:00:00", "C"), e("09:10:00", "S"), e("09:12:00", "C")),
      at("09:30"),
      [
        { app: "C", dur: 10 },
        { app: "C", dur: 18 },
      ],
    ],
    [
      "away runs never appear",
      log(e("09:00:00", "C"), e("09:10:00", "자리 비움", "3분째 입력 없음"), e("09:40:00", "C")),
      at("09:50"),
      [
        { app: "C", dur: 10 },
        { app: "C", dur: 10 },
      ],
    ],
    ["a run lasts at least one minute", log(e("09:00:59", "C")), at("09:00"), []],
    ["a run that starts after the clock (midnight passed) counts as one minute", log(e("23:58:00", "C")), at("00:10"), []],
    ["an empty log has no runs", [], at("09:00"), []],
  ];
  it.each(cases)("%s", (_n, l, now, want) => {
    expect(buildAppRuns(l, 5, now).map(({ app, dur }) => ({ app, dur }))).toEqual(want);
  });

  it("one minute is the floor of a run", () => {
    expect(buildAppRuns(log(e("23:58:00", "C")), 1, at("00:10"))).toEqual([{ app: "C", start: "23:58:00", dur: 1 }]);
  });

  const texts: [string, ActivityEntry[], string, string][] = [
    ["no ongoing run: the newest sample with its title", log(e("09:00:00", "C"), e("09:20:00", "S", "문서")), "09:21", "09:00:00 C (20분)\n지금: S — 문서"],
    ["away in front: no now line", log(e("09:00:00", "C"), e("09:20:00", "자리 비움", "3분째 입력 없음")), "09:21", "09:00:00 C (20분)"],
    ["empty log: empty text", [], "09:21", ""],
  ];
  it.each(texts)("appRunText: %s", (_n, l, now, want) => {
    expect(appRunTextOf(l, at(now))).toBe(want);
  });
});

describe("cleanAppLabel", () => {
  const cases: [string, string, string][] = [
    ["Google Chrome", "(3) 받은편지함 - Gmail - Chrome", "받은편지함 - Gmail"],
    ["Google Chrome", "Docs - Google Chrome", "Docs"],
    ["msedge", "새 탭 — Microsoft Edge", "새 탭"],
    ["Mozilla Firefox", "고양이 영상 - YouTube — Mozilla Firefox", "고양이 영상 - YouTube"],
    ["Naver Whale", "뉴스 – Naver Whale", "뉴스"],
    ["Opera", "Inbox - Opera", "Inbox"],
    ["Microsoft Edge", "회의록 and 3 more pages - Work - Microsoft Edge", "회의록"],
    ["Google Chrome", "Edges of the map - Chrome", "Edges of the map"],
    ["Google Chrome", "j•••@••• 받은편지함 - Chrome", "Google Chrome"],
    ["Google Chrome", "", "Google Chrome"],
    ["Google Chrome", " - Chrome", "Google Chrome"],
    ["웨일 브라우저", "(12) 카페 - Whale", "카페"],
    ["Code", "(3) 받은편지함 - Gmail - Chrome", "Code"],
  ];
  it.each(cases)("%s / %s → %s", (app, title, want) => {
    expect(cleanAppLabel(app, title)).toBe(want);
  });
});

describe("timelines", () => {
  it("the digest drops the program, host apps and sensitive apps, keeps away, oldest first, newest 60", () => {
    const l = log(
      e("08:59:00", "Code", "old"),
      ...Array.from({ length: 59 }, (_, i) => e(`09:${String(i).padStart(2, "0")}:00`, "Code", `f${i}`)),
      e("10:00:00", "Google Chrome", "(1) 메일 - Chrome"),
      e("10:01:00", "app.EXE", "x"),
      e("10:02:00", "Tovu", "x"),
      e("10:03:00", "민감 앱", "수집 안 함"),
      e("10:04:00", "자리 비움", "3분째 입력 없음"),
    );
    const lines = buildDigestTimeline(l).split("\n");
    expect(lines).toHaveLength(60);
    expect(lines[0]).toBe("09:01:00 Code — f1");
    expect(lines.slice(-2)).toEqual(["10:00:00 메일 — (1) 메일 - Chrome", "10:04:00 자리 비움 — 3분째 입력 없음"]);
    expect(digestSampleCount(l)).toBe(61);
    expect(digestSampleCount(log(e("1", "app"), e("2", "자리 비움"), e("3", "민감 앱"), e("4", "pelto-tovu")))).toBe(0);
  });

  it("the judgement takes the newest 15, newest first, raw names", () => {
    const l = log(...Array.from({ length: 20 }, (_, i) => e(`09:${String(i).padStart(2, "0")}:00`, "app", `(1) t${i} - Chrome`)));
    const lines = judgeTimeline(l).split("\n");
    expect(lines).toHaveLength(15);
    expect(lines[0]).toBe("09:19:00 app — (1) t19 - Chrome");
    expect(lines[14]).toBe("09:05:00 app — (1) t5 - Chrome");
  });
});

describe("contextToText", () => {
  const base: ActivityContext = { updatedAt: 0, currentFocus: "", status: "", escapeSignal: "", oneLiner: "", sessions: [] };
  const cases: [string, Partial<ActivityContext>, string][] = [
    [
      "everything",
      {
        currentFocus: "사업계획서",
        status: "flow",
        escapeSignal: "유튜브",
        oneLiner: "오전 집중",
        sessions: [
          { label: "기획", category: "main", start: "09:00", end: "10:00", apps: [] },
          { label: "영상", category: "escape", start: "10:00", end: "", apps: ["Chrome"] },
        ],
      },
      "지금 하는 일: 사업계획서\n상태: 흐름 좋음 — 메인에 집중 중\n도피 신호: 유튜브\n오늘 한 줄: 오전 집중\n오늘 흐름: 09:00 기획(main) → 10:00 영상(escape)",
    ],
    ["status normal only", { status: "normal" }, "상태: 평범하게 작업 중"],
    ["status stuck", { status: "stuck", oneLiner: "x" }, "상태: 막힘/도피 신호 있음\n오늘 한 줄: x"],
    ["an unknown status unchanged", { status: "tired" }, "상태: tired"],
    ["an inherited name is not a label", { status: "toString" }, "상태: toString"],
  ];
  it.each(cases)("%s", (_n, ctx, want) => {
    expect(contextToText({ ...base, ...ctx })).toBe(want);
  });
});

describe("toneNudgeLine", () => {
  const cases: [string, string][] = [
    ["coach", "대표님, 유튜브 12분째예요. 그만하고 메인 업무로 돌아가요."],
    ["buddy", "대표님, 유튜브 12분째네요. 슬슬 메인 업무로 가볼까요?"],
    ["mentor", "대표님, 유튜브 보신 지 12분 됐어요. 잠깐 멈추고 메인 업무로 돌아갈까요?"],
    ["Coach", "대표님, 유튜브 보신 지 12분 됐어요. 잠깐 멈추고 메인 업무로 돌아갈까요?"],
    ["", "대표님, 유튜브 보신 지 12분 됐어요. 잠깐 멈추고 메인 업무로 돌아갈까요?"],
  ];
  it.each(cases)("%j", (tone, want) => {
    expect(toneNudgeLine("대표님", "유튜브", 12, tone)).toBe(want);
  });
});

describe("escapeMinutes and durationText", () => {
  const cases: [string, ActivityEntry[], string, number][] = [
    ["from the oldest entry of the series in front", log(e("09:00:00", "C"), e("09:05:30", "Y", "a"), e("09:08:00", "Y", "b")), "09:17", 12],
    ["at least one minute", log(e("09:17:40", "Y")), "09:17", 1],
    ["no time known: the threshold", log(e("", "Y")), "09:17", 30],
    ["empty log: the threshold", [], "09:17", 30],
  ];
  it.each(cases)("%s", (_n, l, now, want) => {
    expect(escapeMinutes(l, at(now), 30)).toBe(want);
  });

  it.each([
    [5, "5분"],
    [59, "59분"],
    [60, "1시간 0분"],
    [125, "2시간 5분"],
  ] as const)("%i minutes → %s", (min, want) => {
    expect(durationText(min)).toBe(want);
  });
});
