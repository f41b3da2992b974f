import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, resetBridge } from "../test/fakeBridge";
import { keys } from "../store/storage";
import { NudgeWindow } from "./NudgeWindow";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const stored = (key: string) => window.localStorage.getItem(key);
const closes = () => invoke.mock.calls.filter(([c]) => c === "close_nudge").length;
const root = () => document.querySelector(".nudge-window")!;
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  resetBridge();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 23, 59, 30));
});
afterEach(() => vi.useRealTimers());

describe("auto-close", () => {
  const cases: [string, string | null, number][] = [
    ["absent", null, 6],
    ['"0"', "0", 6],
    ['"abc"', "abc", 6],
    ['"10"', "10", 10],
  ];
  it.each(cases)("tovu.nudgeSec %s: closing after %i s, closed 380 ms later", (_n, sec, want) => {
    if (sec !== null) put({ [keys.nudgeSec]: sec });
    render(<NudgeWindow />);
    advance(want * 1000 - 1);
    expect(root().classList.contains("is-closing")).toBe(false);
    advance(1);
    expect(root().classList.contains("is-closing")).toBe(true);
    advance(379);
    expect(closes()).toBe(0);
    advance(1);
    expect(closes()).toBe(1);
  });

  it("'필요해요' cancels it: the reason view stays", () => {
    render(<NudgeWindow />);
    advance(5000);
    click("필요해요");
    expect(screen.getByRole("dialog", { name: "예외 사유 입력" })).toBeTruthy();
    advance(60_000);
    expect(root().classList.contains("is-closing")).toBe(false);
    expect(closes()).toBe(0);
  });

  it("'필요해요' after the closing animation began does not stop it", () => {
    render(<NudgeWindow />);
    advance(6000 + 100);
    click("필요해요");
    advance(279);
    expect(closes()).toBe(0);
    advance(1);
    expect(closes()).toBe(1);
  });

  it("a refused close_nudge is ignored", async () => {
    invoke.mockImplementation(async () => {
      throw "창을 닫을 수 없어요";
    });
    render(<NudgeWindow />);
    click("돌아가기");
    await act(async () => {});
    expect(closes()).toBe(1);
  });
});

describe("main view", () => {
  const cases: [string, Record<string, string>, string][] = [
    ["stored app and minutes", { [keys.nudgeApp]: "받은편지함 - Gmail", [keys.nudgeMin]: "12" }, "받은편지함 - Gmail에 12분째 — 오늘 메인으로 돌아갈까요?"],
    ["nothing stored", {}, "다른 작업에 10분째 — 오늘 메인으로 돌아갈까요?"],
    ['empty app, "0" minutes', { [keys.nudgeApp]: "", [keys.nudgeMin]: "0" }, "다른 작업에 10분째 — 오늘 메인으로 돌아갈까요?"],
    ["minutes not a number", { [keys.nudgeApp]: "Y", [keys.nudgeMin]: "x" }, "Y에 10분째 — 오늘 메인으로 돌아갈까요?"],
  ];
  it.each(cases)("title with %s", (_n, store, want) => {
    put(store);
    render(<NudgeWindow />);
    const dialog = screen.getByRole("dialog", { name: "PELTO 넛지 알림" });
    expect(dialog.querySelector(".nudge-title")!.textContent).toBe(want);
    expect(dialog.querySelector(".nudge-led")).not.toBeNull();
    expect([...dialog.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "돌아가기",
      "나중에",
      "필요해요",
      "오늘은 그만 알릴게요",
    ]);
  });

  it.each(["돌아가기", "나중에"])("'%s' closes at once, without the animation, and writes nothing", (name) => {
    render(<NudgeWindow />);
    const before = { ...window.localStorage };
    click(name);
    expect(closes()).toBe(1);
    expect(root().classList.contains("is-closing")).toBe(false);
    expect({ ...window.localStorage }).toEqual(before);
  });

  it("'오늘은 그만 알릴게요' at 23:59 stores that day's date and closes", () => {
    render(<NudgeWindow />);
    click("오늘은 그만 알릴게요");
    expect(stored(keys.muteToday)).toBe("2026-12-17");
    expect(closes()).toBe(1);
  });
});

describe("reason view", () => {
  const entry = (i: number) => ({ reason: `r${i}`, app: "A", at: "2026-12-01T00:00:00.000Z" });

  function openReason() {
    render(<NudgeWindow />);
    click("필요해요");
    const input = screen.getByPlaceholderText("예: 배포 막혀서 핫픽스 중") as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(screen.getByText("왜 필요해요? 한 줄로")).toBeTruthy();
    expect(screen.getByText("본인의 도피 패턴은 본인이 정의하게 — PELTO가 학습합니다.")).toBeTruthy();
    return input;
  }

  it("Enter stores the trimmed reason with the app shown and the time, then closes", () => {
    put({ [keys.nudgeApp]: "YouTube", [keys.exceptions]: JSON.stringify([entry(0)]) });
    const input = openReason();
    fireEvent.change(input, { target: { value: "  배포 막혀서 핫픽스 중 " } });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(closes()).toBe(0);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(JSON.parse(stored(keys.exceptions)!)).toEqual([
      entry(0),
      { reason: "배포 막혀서 핫픽스 중", app: "YouTube", at: "2026-12-18T07:59:30.000Z" },
    ]);
    expect(Object.keys(JSON.parse(stored(keys.exceptions)!)[1])).toEqual(["reason", "app", "at"]);
    expect(closes()).toBe(1);
  });

  it("'확인' with 50 stored drops the oldest and keeps 50; the default app label is stored", () => {
    put({ [keys.exceptions]: JSON.stringify(Array.from({ length: 50 }, (_, i) => entry(i))) });
    const input = openReason();
    fireEvent.change(input, { target: { value: "자료 조사" } });
    click("확인");
    const list = JSON.parse(stored(keys.exceptions)!) as { reason: string; app: string }[];
    expect(list).toHaveLength(50);
    expect(list[0].reason).toBe("r1");
    expect(list[49]).toMatchObject({ reason: "자료 조사", app: "다른 작업" });
    expect(closes()).toBe(1);
  });

  const unsaved: [string, string | null, string][] = [
    ["a blank reason", null, "   "],
    ['a stored "{}"', "{}", "이유"],
    ["broken stored JSON", "[{", "이유"],
  ];
  it.each(unsaved)("%s stores nothing and closes", (_n, before, text) => {
    if (before !== null) put({ [keys.exceptions]: before });
    const input = openReason();
    fireEvent.change(input, { target: { value: text } });
    click("확인");
    expect(stored(keys.exceptions)).toBe(before);
    expect(closes()).toBe(1);
  });
});
