// The coaching loop inside the real `Helm`, on fake timers, with a fake
// bridge whose model answers each test gives by hand.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireBridgeEvent, invoke, resetBridge } from "../../test/fakeBridge";
import { keys } from "../../store/storage";
import { Helm } from "../Helm";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("../../test/fakeAuth")).authModule);

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}
const MODEL = new Set(["digest_activity", "judge_activity", "small_talk"]);
let calls: Call[] = [];
const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const windowCmds = () => invoke.mock.calls.map(([c]) => c).filter((c) => c === "show_nudge" || c === "toggle_voice");

const TODAY = "2026-12-17";
const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const stored = (key: string) => window.localStorage.getItem(key);
const chatMessages = () =>
  (JSON.parse(stored(keys.chats) ?? "[]") as { messages: { role: string; text: string }[] }[]).flatMap((c) => c.messages);

const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const sample = (app: string, title = "t") => act(() => fireBridgeEvent("active-window", { app, title }));
const answer = (call: Call, value: unknown) => act(async () => call.resolve(value));
const fail = (call: Call, error: unknown) => act(async () => call.reject(error));
const rawLog = (...entries: [string, string, string][]) =>
  JSON.stringify({ date: TODAY, log: entries.map(([time, app, title]) => ({ app, title, time })) });

/** Three samples of 08:50–08:55, stored before the mount (newest first). */
const STORED_LOG = rawLog(["08:55:00", "YouTube", "고양이"], ["08:52:00", "Code", "b.ts"], ["08:50:00", "Code", "a.ts"]);
const BASE = {
  [keys.mainTask]: "사업계획서",
  [keys.mainTasks]: '["사업계획서"]',
  [keys.onboarded]: "1",
  [keys.chatter]: "0",
  [keys.voiceNudge]: "0",
};

function mount(store: Record<string, string> = {}) {
  put({ ...BASE, ...store });
  return render(<Helm />);
}

beforeEach(() => {
  resetBridge();
  calls = [];
  invoke.mockImplementation((cmd: string, args?: Record<string, unknown>) => {
    if (!MODEL.has(cmd)) return Promise.resolve(undefined);
    return new Promise((resolve, reject) => calls.push({ cmd, args: args ?? {}, resolve, reject }));
  });
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 9, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("activity log", () => {
  it("stores every sample with its local time, newest first, the newest 200", () => {
    mount();
    for (let i = 0; i < 201; i++) {
      sample(`a${i}`, `t${i}`);
      vi.advanceTimersByTime(1000);
    }
    const rec = JSON.parse(stored(keys.rawLog)!) as { date: string; log: { app: string; title: string; time: string }[] };
    expect(rec.date).toBe(TODAY);
    expect(rec.log).toHaveLength(200);
    expect(rec.log[0]).toEqual({ app: "a200", title: "t200", time: "09:03:20" });
    expect(rec.log[199].app).toBe("a1");
  });

  it("a log stored yesterday is dropped; the digest waits for three new samples", () => {
    mount({ [keys.rawLog]: JSON.stringify({ date: "2026-12-16", log: JSON.parse(STORED_LOG).log }) });
    expect(JSON.parse(stored(keys.rawLog)!)).toEqual({ date: TODAY, log: [] });
    expect(screen.getByText("감지 중…")).toBeTruthy();
    sample("Code", "a");
    sample("Code", "b");
    advance(600_000);
    expect(callsOf("digest_activity")).toHaveLength(0);
    sample("Figma", "c");
    advance(600_000);
    expect(callsOf("digest_activity")).toHaveLength(1);
  });

  it("writes the app-run text whenever it changes", () => {
    mount({ [keys.rawLog]: rawLog(["08:40:00", "Code", "a.ts"]) });
    expect(stored(keys.actLog)).toBe("지금: Code (진행 중)");
    sample("Figma", "화면");
    expect(stored(keys.actLog)).toBe("08:40:00 Code (20분)\n지금: Figma — 화면");
  });
});

describe("digest", () => {
  it("runs at once and every 600 s in chat and report, never twice at a time, and not elsewhere", async () => {
    mount({ [keys.rawLog]: STORED_LOG });
    expect(callsOf("digest_activity")).toHaveLength(1);
    expect(callsOf("digest_activity")[0].args).toEqual({
      mainTask: "사업계획서",
      timeline: "08:50:00 Code — a.ts\n08:52:00 Code — b.ts\n08:55:00 YouTube — 고양이",
    });
    // Still in flight at the next tick: no second request.
    advance(600_000);
    expect(callsOf("digest_activity")).toHaveLength(1);
    await answer(calls[0], {
      sessions: [{ label: "기획", category: "main", start: "08:50", end: "08:55", apps: ["Code"] }],
      currentFocus: "",
      status: "flow",
      escapeSignal: "",
      oneLiner: "오전 집중",
    });
    advance(600_000);
    expect(callsOf("digest_activity")).toHaveLength(2);
    await answer(callsOf("digest_activity")[1], {});

    // Settings: no digest. Back in report 400 s after the last success: at once.
    act(() => fireBridgeEvent("tray-nav", "settings"));
    advance(400_000);
    expect(callsOf("digest_activity")).toHaveLength(2);
    act(() => fireBridgeEvent("tray-nav", "report"));
    expect(callsOf("digest_activity")).toHaveLength(3);
    await answer(callsOf("digest_activity")[2], {});
    advance(599_999);
    expect(callsOf("digest_activity")).toHaveLength(3);
    advance(1);
    expect(callsOf("digest_activity")).toHaveLength(4);
  });

  it("stores the sessions and the context and shows them in the side panel", async () => {
    mount({ [keys.rawLog]: STORED_LOG });
    const sessions = [
      { label: "기획", category: "main", start: "08:50", end: "08:55", apps: ["Code", "Figma"] },
      { label: "영상", category: "escape", start: "08:55", end: "08:55", apps: [] },
      { label: "점심", category: "break", start: "12:00", end: "13:00" },
    ];
    await answer(calls[0], { sessions, currentFocus: "기획서", status: "", escapeSignal: "", oneLiner: "" });
    const kept = sessions.map((s) => ({ apps: [], ...s }));
    expect(JSON.parse(stored(keys.aiSessions)!)).toEqual({ date: TODAY, sessions: kept });
    expect(JSON.parse(stored(keys.context)!)).toEqual({
      updatedAt: new Date(2026, 11, 17, 9, 0, 0).getTime(),
      currentFocus: "기획서",
      status: "normal",
      escapeSignal: "",
      oneLiner: "",
      sessions: kept,
    });
    expect(stored(keys.contextText)).toBe(
      "지금 하는 일: 기획서\n상태: 평범하게 작업 중\n오늘 흐름: 08:50 기획(main) → 08:55 영상(escape) → 12:00 점심(break)",
    );
    const section = document.querySelector(".side-activity")!;
    expect(section.querySelector(".activity-status")!.getAttribute("title")).toBe("PELTO가 읽은 지금 상태");
    expect(section.querySelector(".activity-status")!.textContent).toBe("기획서");
    const items = [...section.querySelectorAll(".activity-item")].map((li) => [li.textContent, li.getAttribute("title")]);
    expect(items).toEqual([
      ["기획08:50–08:55", "Code, Figma"],
      ["영상08:55 · 도피", null],
      ["점심12:00–13:00 · 휴식", null],
      ["지금 — YouTube09:00 · 5분째", null],
    ]);
  });

  it("an answer without sessions or context fields keeps what was there; a failure keeps the stale mark", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    put({ [keys.contextText]: "이전" });
    mount({ [keys.rawLog]: STORED_LOG });
    await fail(calls[0], "요청 실패: timeout");
    expect(errors).toHaveBeenCalledWith("digest error:", "요청 실패: timeout");
    // The failure left the mark at 0: coming back to the chat view runs it at once.
    act(() => fireBridgeEvent("tray-nav", "report"));
    expect(callsOf("digest_activity")).toHaveLength(2);
    await answer(callsOf("digest_activity")[1], { sessions: [], escapeSignal: "x" });
    expect(stored(keys.aiSessions)).toBeNull();
    expect(stored(keys.context)).toBeNull();
    expect(stored(keys.contextText)).toBe("이전");
  });
});

describe("judgement", () => {
  it("every 120 s in the chat view only, with the newest 15 samples and the stored context", async () => {
    const logs = vi.spyOn(console, "log").mockImplementation(() => {});
    mount({ [keys.rawLog]: STORED_LOG, [keys.contextText]: "상태: 평범하게 작업 중", [keys.userTitle]: "", [keys.tone]: "coach" });
    await answer(calls[0], {});
    advance(119_999);
    expect(callsOf("judge_activity")).toHaveLength(0);
    advance(1);
    expect(callsOf("judge_activity")).toHaveLength(1);
    expect(callsOf("judge_activity")[0].args).toEqual({
      mainTask: "사업계획서",
      timeline: "08:55:00 YouTube — 고양이\n08:52:00 Code — b.ts\n08:50:00 Code — a.ts",
      context: "상태: 평범하게 작업 중",
      userTitle: "대표님",
      tone: "coach",
    });
    await answer(callsOf("judge_activity")[0], { related: true, reason: "기획 중", nudge: "x" });
    expect(logs).toHaveBeenCalledWith("[judge] on-task — 기획 중");
    advance(120_000);
    expect(callsOf("judge_activity")).toHaveLength(2);

    act(() => fireBridgeEvent("tray-nav", "report"));
    advance(600_000);
    expect(callsOf("judge_activity")).toHaveLength(2);
  });

  const skips: [string, Record<string, string>][] = [
    ["fewer than 3 samples", { [keys.rawLog]: rawLog(["08:55:00", "YouTube", "a"], ["08:50:00", "Code", "b"]) }],
    ["away in front", { [keys.rawLog]: rawLog(["08:59:00", "자리 비움", "3분째 입력 없음"], ["08:55:00", "Y", "a"], ["08:50:00", "C", "b"]) }],
    ["muted today", { [keys.rawLog]: STORED_LOG, [keys.muteToday]: TODAY }],
    ["no main task", { [keys.rawLog]: STORED_LOG, [keys.mainTask]: "", [keys.mainTasks]: "[]" }],
  ];
  it.each(skips)("is skipped with %s", (_n, store) => {
    mount(store);
    advance(1_200_000);
    expect(callsOf("judge_activity")).toHaveLength(0);
  });

  it("muting today stops judgements and small talk but not digests", async () => {
    mount({ [keys.rawLog]: STORED_LOG, [keys.chatter]: "1" });
    await answer(calls[0], {});
    put({ [keys.muteToday]: TODAY });
    sample("Figma", "시안");
    advance(1_200_000);
    expect(callsOf("judge_activity")).toHaveLength(0);
    expect(callsOf("small_talk")).toHaveLength(0);
    // The 600 s digest went out (and is still in flight at 1200 s).
    expect(callsOf("digest_activity")).toHaveLength(2);
  });

  it("not related: records the escape, opens the popup, and judges again only after the threshold", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    mount({ [keys.rawLog]: rawLog(["08:50:00", "Code", "a.ts"], ["08:40:00", "Code", "b.ts"], ["08:30:00", "Code", "c.ts"]) });
    sample("Google Chrome", "(2) 고양이 - YouTube - Chrome");
    vi.setSystemTime(new Date(2026, 11, 17, 9, 7, 30));
    advance(120_000);
    await answer(callsOf("judge_activity")[0], { related: false, reason: "영상", nudge: "모델의 넛지" });
    expect(windowCmds()).toEqual(["show_nudge"]);
    expect(stored(keys.nudgeApp)).toBe("고양이 - YouTube");
    expect(stored(keys.nudgeMin)).toBe("9");
    expect(stored(keys.nudgeMode)).toBeNull();
    expect(chatMessages()).toEqual([]);
    // The run in front is flagged as an escape in the side panel once it counts.
    expect(document.querySelector(".activity-now")!.textContent).toBe("지금 — 고양이 - YouTube09:09 · 9분째");

    // 30 minutes from the nudge: the 15th tick after it is still too early, the 16th judges.
    advance(14 * 120_000);
    expect(callsOf("judge_activity")).toHaveLength(1);
    advance(120_000);
    expect(callsOf("judge_activity")).toHaveLength(2);
    sample("Code", "d.ts");
    const run = [...document.querySelectorAll(".activity-item")].map((li) => li.textContent);
    expect(run).toContain("Google Chrome09:00:00 · 39분 · 도피");
  });

  it("an answer that arrives after the app in front changed records nothing; the next tick judges again", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    mount({ [keys.rawLog]: STORED_LOG });
    advance(120_000);
    sample("Code", "back.ts");
    await answer(callsOf("judge_activity")[0], { related: false, reason: "", nudge: "" });
    expect(windowCmds()).toEqual([]);
    expect(stored(keys.nudgeApp)).toBeNull();
    advance(120_000);
    expect(callsOf("judge_activity")).toHaveLength(2);
  });

  it("a title change of the same app does not cancel the nudge", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    mount({ [keys.rawLog]: STORED_LOG });
    advance(120_000);
    sample("YouTube", "강아지");
    await answer(callsOf("judge_activity")[0], { related: false, reason: "", nudge: "" });
    expect(windowCmds()).toEqual(["show_nudge"]);
    expect(stored(keys.nudgeApp)).toBe("YouTube");
  });

  it("spoken nudges: chime, hand-off, voice window and the line in the chat, even when the chime never starts", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const started: number[] = [];
    class StuckAudio {
      currentTime = 0;
      destination = {};
      resume = () => new Promise<void>(() => {});
      close = vi.fn(async () => {});
      createGain = () => ({ gain: { setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} });
      createOscillator = () => ({ type: "", frequency: { value: 0 }, connect() {}, start: (t: number) => started.push(t), stop() {} });
    }
    vi.stubGlobal("AudioContext", StuckAudio);
    mount({ [keys.rawLog]: STORED_LOG, [keys.voiceNudge]: "1", [keys.tone]: "buddy", [keys.userTitle]: "사장님" });
    advance(120_000);
    await answer(callsOf("judge_activity")[0], { related: false, reason: "", nudge: "" });
    const line = "사장님, YouTube 7분째네요. 슬슬 메인 업무로 가볼까요?";
    expect(started).toEqual([0, 0.13]);
    expect(stored(keys.nudgeMode)).toBe("1");
    expect(stored(keys.nudgeLine)).toBe(line);
    expect(stored(keys.nudgeApp)).toBe("YouTube");
    expect(windowCmds()).toEqual(["toggle_voice"]);
    expect(chatMessages()).toEqual([{ role: "tovu", text: line }]);
  });

  it("a failed judgement logs, asks for a new sign-in on a login error, and records nothing", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const toast = vi.fn();
    window.addEventListener("pelto-auth-needed", toast);
    mount({ [keys.rawLog]: STORED_LOG });
    advance(120_000);
    await fail(callsOf("judge_activity")[0], "로그인이 필요해요 (인증 토큰 없음)");
    await vi.waitFor(() => expect(toast).toHaveBeenCalledTimes(1), { timeout: 20_000 });
    expect(errors).toHaveBeenCalledWith("judge error:", "로그인이 필요해요 (인증 토큰 없음)");
    expect(windowCmds()).toEqual([]);
    advance(120_000);
    expect(callsOf("judge_activity")).toHaveLength(2);
    window.removeEventListener("pelto-auth-needed", toast);
  });
});

describe("pause", () => {
  it("tray-pause stops the timers; resuming runs the stale digest at once and judges 120 s later", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    mount({ [keys.rawLog]: STORED_LOG, [keys.chatter]: "1" });
    await answer(calls[0], {});
    act(() => fireBridgeEvent("tray-pause", null));
    sample("Figma", "시안");
    advance(1_200_000);
    expect(callsOf("digest_activity")).toHaveLength(1);
    expect(callsOf("judge_activity")).toHaveLength(0);
    expect(callsOf("small_talk")).toHaveLength(0);

    act(() => fireBridgeEvent("tray-pause", null));
    expect(callsOf("digest_activity")).toHaveLength(2);
    advance(30_000);
    expect(callsOf("small_talk")).toHaveLength(1);
    advance(90_000);
    expect(callsOf("judge_activity")).toHaveLength(1);
  });

  it("a request sent before the pause still completes and is applied", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    mount({ [keys.rawLog]: STORED_LOG });
    advance(120_000);
    act(() => fireBridgeEvent("tray-pause", null));
    await answer(callsOf("judge_activity")[0], { related: false, reason: "", nudge: "" });
    expect(windowCmds()).toEqual(["show_nudge"]);
  });
});

describe("small talk", () => {
  const gaps: [string | null, number, string][] = [
    ["low", 45, "낮음"],
    ["mid", 25, "보통"],
    ["high", 12, "높음"],
    [null, 25, "보통"],
  ];
  it.each(gaps)("frequency %s: 30 s after a change, then not again for %i minutes", async (freq, gap, sensitivity) => {
    mount({ [keys.chatter]: "1", ...(freq ? { [keys.chatterFreq]: freq } : {}), [keys.mainTask]: "", [keys.mainTasks]: "[]" });
    sample("Figma", "시안");
    advance(29_999);
    expect(callsOf("small_talk")).toHaveLength(0);
    advance(1);
    expect(callsOf("small_talk")).toHaveLength(1);
    expect(callsOf("small_talk")[0].args).toEqual({
      activity: "Figma — 시안",
      userTitle: "대표님",
      tone: "mentor",
      sensitivity,
    });
    await answer(callsOf("small_talk")[0], { talk: "  시안 색이 좋네요  " });
    expect(chatMessages()).toEqual([{ role: "tovu", text: "시안 색이 좋네요" }]);

    // Within the gap a change schedules nothing.
    advance((gap - 1) * 60_000);
    sample("Code", "a.ts");
    advance(60_000);
    expect(callsOf("small_talk")).toHaveLength(1);
    // After it, the next change is talked about 30 s later.
    sample("Code", "b.ts");
    advance(30_000);
    expect(callsOf("small_talk")).toHaveLength(2);
    await answer(callsOf("small_talk")[1], { talk: "   " });
    expect(chatMessages()).toHaveLength(1);
  });

  it("a change within the 30 s starts the wait again; the program itself, away and sensitive apps get none", () => {
    mount({ [keys.chatter]: "1" });
    sample("Figma", "a");
    advance(20_000);
    sample("Figma", "b");
    advance(20_000);
    expect(callsOf("small_talk")).toHaveLength(0);
    advance(10_000);
    expect(callsOf("small_talk")).toHaveLength(1);
    expect(callsOf("small_talk")[0].args.activity).toBe("Figma — b");
  });

  it.each([
    ["자리 비움", "3분째 입력 없음"],
    ["민감 앱", "수집 안 함"],
    ["APP.exe", "x"],
    ["pelto-tovu", "x"],
  ])("nothing for %s", (app, title) => {
    mount({ [keys.chatter]: "1" });
    sample(app, title);
    advance(60_000);
    expect(callsOf("small_talk")).toHaveLength(0);
  });

  it("off: nothing", () => {
    mount({ [keys.chatter]: "0" });
    sample("Figma", "a");
    advance(3_600_000);
    expect(callsOf("small_talk")).toHaveLength(0);
  });

  it("a failure logs and shows nothing", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    mount({ [keys.chatter]: "1" });
    sample("Figma", "a");
    advance(30_000);
    await fail(callsOf("small_talk")[0], "요청 실패: timeout");
    expect(errors).toHaveBeenCalledWith("small_talk error:", "요청 실패: timeout");
    expect(chatMessages()).toEqual([]);
  });
});
