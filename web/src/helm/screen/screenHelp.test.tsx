import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, resetBridge } from "../../test/fakeBridge";
import { daysBefore, todayString } from "../../store/dates";
import { keys } from "../../store/storage";
import { monitorMap, monitorsOf, toggleSelection, type MonitorInfo } from "./screenHelp";
import { Bench, storedMessages } from "./testBench";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).bridgeModule);
vi.mock("../../speech/SpeechOutput", () => ({ speak: vi.fn(async () => {}) }));

const today = todayString();
const LIMIT_LINE =
  "오늘 화면 보기를 5번 다 썼어요. 토큰을 아끼려고 하루 제한을 뒀거든요 — 내일 다시 도와드릴게요!";

const mon = (index: number, x: number, y: number, width: number, height: number, primary = false, name = `M${index}`) =>
  ({ index, name, is_primary: primary, x, y, width, height }) satisfies MonitorInfo;
const SIDE_BY_SIDE = [mon(0, 0, 0, 1920, 1080, true, "DELL U2720Q"), mon(1, 1920, -200, 2560, 1440, false, "LG")];

function answer(map: Record<string, (args: Record<string, unknown>) => unknown>) {
  invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const a = map[cmd];
    return a ? a(args ?? {}) : undefined;
  });
}
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd);
const coachArgs = () => calls("screen_coach").map(([, a]) => a as Record<string, unknown>);
const stored = () => JSON.parse(window.localStorage.getItem(keys.screenCoach) ?? "null") as unknown;
const headerButton = () => screen.getByTitle("지금 화면을 한 번 보고 도와드려요") as HTMLButtonElement;
const dialog = () => screen.queryByRole("dialog");

async function openDialog() {
  await act(async () => fireEvent.click(headerButton()));
}
async function analyse() {
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "이해했어요, 분석하기" })));
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetBridge();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  errors.mockRestore();
  vi.useRealTimers();
});

describe("monitor picker layout", () => {
  it("scales two side-by-side monitors into the 300 by 150 box", () => {
    const map = monitorMap(SIDE_BY_SIDE);
    const s = Math.min(300 / 4480, 150 / 1440);
    expect(map.scale).toBeCloseTo(s, 10);
    expect(map.height).toBeCloseTo(1440 * s, 10);
    expect(Math.round(map.height)).toBe(96);
    expect(map.boxes[0]).toMatchObject({ index: 0, left: 0 });
    expect(map.boxes[0].top).toBeCloseTo(200 * s, 10);
    expect(map.boxes[1].left).toBeCloseTo(1920 * s, 10);
    expect(map.boxes[1].top).toBe(0);
    expect(map.boxes[1].width).toBeCloseTo(2560 * s, 10);
  });

  it("keeps a size of zero from dividing by zero", () => {
    const map = monitorMap([mon(0, 0, 0, 0, 0), mon(1, 0, 0, 0, 0)]);
    expect(map.height).toBe(150);
    expect(Number.isFinite(map.scale)).toBe(true);
  });

  const toggles: [string, number[], number, number[]][] = [
    ["adds an absent index", [0], 1, [0, 1]],
    ["removes a present one", [0, 1], 0, [1]],
    ["removes the last one too", [1], 1, []],
  ];
  it.each(toggles)("a click %s", (_n, before, index, after) => expect(toggleSelection(before, index)).toEqual(after));

  it("keeps only well-formed monitor entries", () => {
    expect(monitorsOf([SIDE_BY_SIDE[0], { index: 1, name: "x" }, null, "m"])).toEqual([SIDE_BY_SIDE[0]]);
    expect(monitorsOf({})).toEqual([]);
  });
});

describe("the daily count", () => {
  const counts: [string, string | null, string][] = [
    ["absent", null, "오늘 0 / 5회 사용"],
    ["yesterday's five", JSON.stringify({ date: daysBefore(new Date(), 1), count: 5 }), "오늘 0 / 5회 사용"],
    ["today's two", JSON.stringify({ date: today, count: 2 }), "오늘 2 / 5회 사용"],
    ["unparseable", "{oops", "오늘 0 / 5회 사용"],
    ["today without a count", JSON.stringify({ date: today }), "오늘 0 / 5회 사용"],
  ];
  it.each(counts)("stored %s: the dialog shows %s", async (_n, value, line) => {
    if (value !== null) window.localStorage.setItem(keys.screenCoach, value);
    answer({ list_monitors: () => [mon(0, 0, 0, 1920, 1080, true)] });
    render(<Bench />);
    await openDialog();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("yesterday's five: the dialog opens, and one analysis stores today's date with the count 1", async () => {
    window.localStorage.setItem(keys.screenCoach, JSON.stringify({ date: daysBefore(new Date(), 1), count: 5 }));
    answer({ list_monitors: () => [mon(0, 0, 0, 1920, 1080, true)], screen_coach: () => "  엑셀에서 피벗이 막혔네요.  " });
    render(<Bench />);
    await openDialog();
    expect(dialog()).not.toBeNull();
    await analyse();
    expect(stored()).toEqual({ date: today, count: 1 });
    await waitFor(() => expect(storedMessages()).toEqual([{ role: "tovu", text: "엑셀에서 피벗이 막혔네요." }]));
  });

  it("the sixth press of a day posts the limit line and opens nothing", async () => {
    window.localStorage.setItem(keys.screenCoach, JSON.stringify({ date: today, count: 5 }));
    render(<Bench />);
    await openDialog();
    expect(dialog()).toBeNull();
    expect(calls("list_monitors")).toHaveLength(0);
    expect(storedMessages()).toEqual([{ role: "tovu", text: LIMIT_LINE }]);
    expect(stored()).toEqual({ date: today, count: 5 });
  });
});

describe("the dialog", () => {
  it("shows its texts, and 취소 or the dimmed background closes it without a use", async () => {
    answer({ list_monitors: () => [mon(0, 0, 0, 1920, 1080, true)] });
    render(<Bench />);
    await openDialog();
    expect(screen.getByRole("heading").textContent).toBe("이 화면을 한 번 봅니다");
    expect(screen.getByText("지금 모니터를 1회 캡처해, 무슨 작업을 하다 막혔는지 AI가 분석해요.")).toBeTruthy();
    const warn = document.querySelector(".screen-warn")!;
    expect(warn.textContent).toBe(
      "개인정보가 포함될 수 있어요. 분석 직후 즉시 삭제되고 저장·전송은 하지 않지만, 메신저·뱅킹 등 민감한 창은 닫고 사용해주세요.",
    );
    expect([...warn.querySelectorAll("b")].map((b) => b.textContent)).toEqual([
      "개인정보가 포함될 수 있어요.",
      "즉시 삭제",
      "민감한 창은 닫고",
    ]);
    // One monitor: no picker.
    expect(screen.queryByText(/어느 화면을 볼까요\?/)).toBeNull();

    fireEvent.click(screen.getByRole("dialog"));
    expect(dialog()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "취소" }));
    expect(dialog()).toBeNull();
    await openDialog();
    fireEvent.click(document.querySelector(".screen-dim")!);
    expect(dialog()).toBeNull();
    expect(stored()).toBeNull();
    expect(calls("screen_coach")).toHaveLength(0);
  });

  it("one monitor sends the one index 0 with the main task, title and tone", async () => {
    window.localStorage.setItem(keys.mainTasks, '["Q3 사업계획서"]');
    window.localStorage.setItem(keys.tone, "coach");
    window.localStorage.setItem(keys.userTitle, "팀장님");
    answer({ list_monitors: () => [mon(0, 0, 0, 1920, 1080, true)], screen_coach: () => "답" });
    render(<Bench />);
    await openDialog();
    await analyse();
    expect(coachArgs()).toEqual([{ monitors: [0], mainTask: "Q3 사업계획서", userTitle: "팀장님", tone: "coach" }]);
  });

  it("two monitors: the picker preselects the primary, shows names and sizes, and sends the selection", async () => {
    answer({ list_monitors: () => [SIDE_BY_SIDE[1], { ...SIDE_BY_SIDE[0] }], screen_coach: () => "답" });
    render(<Bench />);
    await openDialog();
    expect(screen.getByText("어느 화면을 볼까요?", { exact: false }).textContent).toBe("어느 화면을 볼까요? (여러 개 선택 가능)");
    const dell = screen.getByTitle("DELL U2720Q 1920×1080");
    const lg = screen.getByTitle("LG 2560×1440");
    expect(dell.textContent).toBe("1DELL U2720Q · 주");
    expect(lg.textContent).toBe("2LG");
    expect(dell.getAttribute("aria-pressed")).toBe("true");
    expect(lg.getAttribute("aria-pressed")).toBe("false");
    expect(Math.round(parseFloat((document.querySelector(".screen-map") as HTMLElement).style.height))).toBe(96);
    fireEvent.click(lg);
    expect(lg.getAttribute("aria-pressed")).toBe("true");
    await analyse();
    expect(coachArgs()[0].monitors).toEqual([0, 1]);
  });

  it("no primary marked selects index 0; deselecting everything sends the one index 0", async () => {
    answer({ list_monitors: () => [mon(0, 0, 0, 1920, 1080), mon(1, 1920, 0, 1920, 1080)], screen_coach: () => "답" });
    render(<Bench />);
    await openDialog();
    const first = screen.getByTitle("M0 1920×1080");
    expect(first.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(first);
    expect(document.querySelectorAll('.screen-monitor[aria-pressed="true"]')).toHaveLength(0);
    await analyse();
    expect(coachArgs()[0].monitors).toEqual([0]);
  });

  it("a failed monitor list shows no picker and keeps the earlier selection", async () => {
    let fail = false;
    answer({
      list_monitors: () => (fail ? Promise.reject("모니터 조회 실패: x") : [mon(0, 0, 0, 100, 100), mon(1, 100, 0, 100, 100, true)]),
      screen_coach: () => "답",
    });
    render(<Bench />);
    await openDialog();
    fireEvent.click(screen.getByRole("button", { name: "취소" }));
    fail = true;
    await openDialog();
    expect(dialog()).not.toBeNull();
    expect(document.querySelector(".screen-picker")).toBeNull();
    await analyse();
    expect(coachArgs()[0].monitors).toEqual([1]);
  });
});

describe("the analysis", () => {
  const outcomes: [string, () => unknown, string, boolean][] = [
    ["an answer is trimmed", () => "\n 피벗 테이블 설정 창이네요. \n", "피벗 테이블 설정 창이네요.", false],
    ["an empty answer asks for a line", () => "  ", "화면을 봤는데 무슨 작업인지 잘 모르겠어요. 한 줄만 설명해주실래요?", false],
    ["a failure apologises", () => Promise.reject("화면 캡처 실패: x"), "화면을 보는 데 실패했어요. 잠시 후 다시 시도해주세요.", true],
  ];
  it.each(outcomes)("%s; the use stays counted", async (_n, reply, line, failed) => {
    answer({ list_monitors: () => [], screen_coach: reply });
    const onAuth = vi.fn();
    window.addEventListener("pelto-auth-needed", onAuth);
    render(<Bench />);
    await openDialog();
    await analyse();
    window.removeEventListener("pelto-auth-needed", onAuth);
    await waitFor(() => expect(storedMessages()).toEqual([{ role: "tovu", text: line }]));
    expect(stored()).toEqual({ date: today, count: 1 });
    expect(onAuth).not.toHaveBeenCalled();
    if (failed) expect(errors).toHaveBeenCalledWith("screen_coach error:", "화면 캡처 실패: x");
    expect(headerButton().disabled).toBe(false);
  });

  it("counts before the request, flashes, and disables the header button while it runs", async () => {
    vi.useFakeTimers();
    let finish!: (v: string) => void;
    answer({ list_monitors: () => [], screen_coach: () => new Promise<string>((r) => (finish = r)) });
    render(<Bench />);
    await openDialog();
    await analyse();
    expect(dialog()).toBeNull();
    expect(stored()).toEqual({ date: today, count: 1 });
    expect(headerButton().disabled).toBe(true);
    expect(headerButton().textContent).toBe("보는 중…");
    expect(document.querySelector(".screen-flash")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(650));
    expect(document.querySelector(".screen-flash")).toBeNull();
    await act(async () => finish("답"));
    expect(headerButton().textContent).toBe("화면 봐줘");
    expect(headerButton().disabled).toBe(false);
    expect(storedMessages().map((m) => m.text)).toEqual(["답"]);
  });
});
