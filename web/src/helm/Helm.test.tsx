import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireBridgeEvent, invoke, listenerCount, resetBridge } from "../test/fakeBridge";
import { keys } from "../store/storage";
import { todayString } from "../store/dates";
import { Helm } from "./Helm";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const stored = (key: string) => window.localStorage.getItem(key);
const storedJson = (key: string) => JSON.parse(stored(key) ?? "null") as unknown;
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const enter = (el: Element, init: KeyboardEventInit & { keyCode?: number } = {}) =>
  fireEvent.keyDown(el, { key: "Enter", code: "Enter", ...init });
const chats = () => storedJson(keys.chats) as { id: string; date: string; title?: string; messages: unknown[] }[];

beforeEach(() => {
  resetBridge();
  invoke.mockImplementation(async (cmd: string) => (cmd === "chat" ? "  반가워요! 첫걸음은 목차부터.  " : undefined));
});
afterEach(() => vi.useRealTimers());

describe("first view", () => {
  const cases: [string, Record<string, string>, string][] = [
    ["fresh store: onboarding", {}, "obview"],
    ["onboarded without a main task: task view", { [keys.onboarded]: "1" }, "taskview"],
    ["onboarded with an empty main task: task view", { [keys.onboarded]: "1", [keys.mainTask]: "" }, "taskview"],
    ["a main task without the onboarded flag: chat view", { [keys.mainTask]: "X" }, "chatview"],
  ];
  it.each(cases)("%s", (_n, store, cls) => {
    put(store);
    const { container } = render(<Helm />);
    expect(container.querySelector("main.helm")!.classList.contains(cls)).toBe(true);
  });
});

describe("onboarding", () => {
  it("leads with one main task to the chat view and greets", async () => {
    const { container } = render(<Helm />);
    expect(screen.getByRole("heading").textContent).toBe("안녕하세요, PELTO예요");
    click("시작하기");
    expect(screen.getByText("STEP 2 / 3")).toBeTruthy();
    const input = screen.getByPlaceholderText("예: Q3 사업계획서 초안 완성");
    expect(document.activeElement).toBe(input);
    expect((screen.getByRole("button", { name: "다음" }) as HTMLButtonElement).disabled).toBe(true);
    enter(input);
    expect(screen.queryByText("STEP 3 / 3")).toBeNull();

    fireEvent.change(input, { target: { value: "  Q3 사업계획서  " } });
    // Enter that ends a Hangul syllable belongs to the input method.
    enter(input, { isComposing: true });
    enter(input, { keyCode: 229 });
    expect(screen.queryByText("STEP 3 / 3")).toBeNull();
    enter(input);
    expect(screen.getByText("어디로 자주 새나요?")).toBeTruthy();
    expect(stored(keys.onboarded)).toBeNull();

    click("완료 · 시작하기");
    expect(container.querySelector("main.chatview")).not.toBeNull();
    expect(stored(keys.onboarded)).toBe("1");
    expect(storedJson(keys.mainTasks)).toEqual(["Q3 사업계획서"]);
    expect(stored(keys.mainTask)).toBe("Q3 사업계획서");
    expect(container.querySelector(".chat-focus")!.textContent).toBe("Q3 사업계획서");

    await waitFor(() => expect(chats()[0].messages).toEqual([{ role: "tovu", text: "반가워요! 첫걸음은 목차부터." }]));
    expect(chats()[0].title).toBe("Q3 사업계획서");
    const [cmd, args] = invoke.mock.calls.find(([c]) => c === "chat")!;
    expect(cmd).toBe("chat");
    expect(args).toMatchObject({ mainTask: "Q3 사업계획서", activity: "", userTitle: "대표님", tone: "mentor" });
    const history = (args as { history: { role: string; text: string }[] }).history;
    expect(history).toHaveLength(1);
    expect(history[0].text.startsWith("방금 지금 집중할 메인 업무를 'Q3 사업계획서'(으)로 정했어.\n\n")).toBe(true);
    expect(history[0].text).toContain("(아직 기록된 활동이 거의 없음 — 이제 막 시작하는 참)");
  });

  it("adds the typed task after the main tasks already stored and names them all in the greeting", async () => {
    put({ [keys.mainTasks]: '["A"]' });
    render(<Helm />);
    click("시작하기");
    fireEvent.change(screen.getByPlaceholderText("예: Q3 사업계획서 초안 완성"), { target: { value: "B" } });
    click("다음");
    click("완료 · 시작하기");
    expect(storedJson(keys.mainTasks)).toEqual(["A", "B"]);
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("chat", expect.anything()));
    const args = invoke.mock.calls.find(([c]) => c === "chat")![1] as { mainTask: string; history: { text: string }[] };
    expect(args.mainTask).toBe("오늘의 업무(우선순위 순):\n1. A ← 지금 집중\n2. B");
    expect(args.history[0].text).toContain("'A'(으)로 정했어 (그 외 오늘 할 업무도 1개 있어).");
  });

  it("a failed greeting leaves the fallback line", async () => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "chat") throw "요청 실패: offline";
    });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    put({ [keys.onboarded]: "1", [keys.userTitle]: "" });
    render(<Helm />);
    fireEvent.change(screen.getByPlaceholderText("업무 추가 (예: Q3 사업계획서)"), { target: { value: "A" } });
    click("추가");
    click("시작 · 1개 업무");
    await waitFor(() =>
      expect(chats()[0].messages).toEqual([{ role: "tovu", text: "'A', 좋아요 대표님. 막히면 언제든 불러주세요." }]),
    );
    expect(err).toHaveBeenCalledWith("greet error:", "요청 실패: offline");
    err.mockRestore();
  });
});

describe("task editor", () => {
  const rows = () => screen.getAllByRole("listitem").map((li) => li.querySelector(".task-text")?.textContent ?? "");
  const row = (text: string) => screen.getByText(text, { selector: ".task-text" }).closest("li")!;

  it("adds, moves, edits and deletes main tasks, dropping done marks of vanished texts", () => {
    put({ [keys.mainTasks]: '["A","B","C"]', [keys.mainTask]: "A", [keys.mainDone]: '["B","C"]' });
    const { container } = render(<Helm />);
    click("업무 전환");
    expect(container.querySelector("main.taskview")).not.toBeNull();
    expect(rows()).toEqual(["A", "B", "C"]);
    expect(within(row("A")).getByText("집중")).toBeTruthy();
    expect((within(row("A")).getByRole("button", { name: "위로" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(row("C")).getByRole("button", { name: "아래로" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "시작 · 3개 업무" })).toBeTruthy();

    fireEvent.click(within(row("B")).getByRole("button", { name: "위로" }));
    expect(rows()).toEqual(["B", "A", "C"]);
    expect(stored(keys.mainTask)).toBe("B");
    fireEvent.click(within(row("B")).getByRole("button", { name: "아래로" }));
    expect(rows()).toEqual(["A", "B", "C"]);

    // Renaming drops the old text's mark.
    fireEvent.click(screen.getByText("C", { selector: ".task-text" }));
    const edit = container.querySelector(".task-edit") as HTMLInputElement;
    fireEvent.change(edit, { target: { value: " C2 " } });
    enter(edit, { isComposing: true });
    expect(container.querySelector(".task-edit")).not.toBeNull();
    enter(edit);
    expect(rows()).toEqual(["A", "B", "C2"]);
    expect(storedJson(keys.mainDone)).toEqual(["B"]);

    // An emptied edit leaves the task as it was (committed by leaving the field).
    fireEvent.click(screen.getByText("A", { selector: ".task-text" }));
    const edit2 = container.querySelector(".task-edit") as HTMLInputElement;
    fireEvent.change(edit2, { target: { value: "   " } });
    fireEvent.blur(edit2);
    expect(rows()).toEqual(["A", "B", "C2"]);

    fireEvent.click(within(row("B")).getByRole("button", { name: "삭제" }));
    expect(rows()).toEqual(["A", "C2"]);
    expect(storedJson(keys.mainDone)).toEqual([]);

    // The add row: Enter adds (not while composing), blank adds nothing.
    const add = screen.getByPlaceholderText("업무 추가 (예: Q3 사업계획서)");
    fireEvent.change(add, { target: { value: "   " } });
    enter(add);
    fireEvent.change(add, { target: { value: "B" } });
    enter(add, { keyCode: 229 });
    expect(rows()).toEqual(["A", "C2"]);
    enter(add);
    expect(rows()).toEqual(["A", "C2", "B"]);
    expect((add as HTMLInputElement).value).toBe("");
    expect(storedJson(keys.mainTasks)).toEqual(["A", "C2", "B"]);

    click("취소하고 돌아가기");
    expect(container.querySelector("main.chatview")).not.toBeNull();
  });

  it("shows neither start nor cancel without main tasks", () => {
    put({ [keys.onboarded]: "1" });
    render(<Helm />);
    expect(screen.queryByRole("button", { name: /^시작 · / })).toBeNull();
    expect(screen.queryByRole("button", { name: "취소하고 돌아가기" })).toBeNull();
  });

  it("a mark belongs to the text: an equal text added again shows as done at once", () => {
    put({ [keys.mainTasks]: '["A","B"]', [keys.mainTask]: "A", [keys.mainDone]: '["A"]' });
    render(<Helm />);
    expect(screen.getAllByRole("checkbox", { name: "완료 해제" })).toHaveLength(1);
    click("업무 전환");
    fireEvent.change(screen.getByPlaceholderText("업무 추가 (예: Q3 사업계획서)"), { target: { value: "A" } });
    click("추가");
    click("시작 · 3개 업무");
    expect(screen.getAllByRole("checkbox", { name: "완료 해제" })).toHaveLength(2);
    expect(screen.getAllByRole("checkbox", { name: "완료로 표시" })).toHaveLength(1);
  });
});

describe("side panel", () => {
  const todoRow = (text: string) => screen.getByText(text, { selector: ".todo-text" }).closest("li")!;

  it("the to-do field being typed into stays whole in the scrolling part as to-dos push it down", () => {
    put({ [keys.mainTask]: "X" });
    const { container } = render(<Helm />);
    // The scrolling part shows 300 px from the top; each to-do takes 26 px
    // above the field, which is 30 px tall.
    const box = container.querySelector(".side-scroll") as HTMLElement;
    const add = screen.getByPlaceholderText("+ 세부 업무 추가") as HTMLInputElement;
    let scrolled = 0;
    Object.defineProperty(box, "scrollTop", { get: () => scrolled, set: (v: number) => (scrolled = Math.max(0, v)) });
    box.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 186, height: 300 });
    const fieldTop = () => container.querySelectorAll(".todo").length * 26 + 40 - scrolled;
    add.getBoundingClientRect = () => DOMRect.fromRect({ x: 12, y: fieldTop(), width: 162, height: 30 });
    const shown = () => [fieldTop(), fieldTop() + 30];

    add.focus();
    for (let n = 1; n <= 15; n++) {
      fireEvent.change(add, { target: { value: `할 일 ${n}` } });
      enter(add);
      expect(container.querySelectorAll(".todo")).toHaveLength(n);
      const [top, bottom] = shown();
      expect(top >= 0 && bottom <= 300, `after to-do ${n}: the field at ${top}..${bottom}`).toBe(true);
    }
    // Scrolled no further than to bring it in, with a little room.
    expect(shown()[1]).toBeGreaterThan(280);

    // A to-do added while the user is elsewhere leaves the list where it is.
    add.blur();
    scrolled = 0;
    fireEvent.change(add, { target: { value: "할 일 16" } });
    enter(add);
    expect(scrolled).toBe(0);
    // Taking the focus, a field partly out of sight comes in whole.
    act(() => add.focus());
    const [top, bottom] = shown();
    expect(top >= 0 && bottom <= 300 && bottom > 280, `the focused field at ${top}..${bottom}`).toBe(true);
  });

  it("adds to-dos and opens one detail row, tied to its position", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 14, 10, 0));
    put({ [keys.mainTask]: "X" });
    const { container } = render(<Helm />);
    const add = screen.getByPlaceholderText("+ 세부 업무 추가");
    for (const t of ["one", "two", "three"]) {
      fireEvent.change(add, { target: { value: t } });
      enter(add);
    }
    fireEvent.change(add, { target: { value: "four" } });
    enter(add, { isComposing: true });
    expect(storedJson(keys.tasks)).toEqual([
      { text: "one", done: false },
      { text: "two", done: false },
      { text: "three", done: false },
    ]);

    fireEvent.click(within(todoRow("two")).getByRole("button", { name: "메모·일정" }));
    const detail = () => container.querySelector(".todo-detail");
    expect(detail()!.closest("li")).toBe(todoRow("two"));
    const date = detail()!.querySelector('input[type="date"]') as HTMLInputElement;
    expect(date.min).toBe("2026-12-14");
    expect(screen.queryByTitle("마감 지우기")).toBeNull();
    fireEvent.change(date, { target: { value: "2026-12-17" } });
    fireEvent.change(screen.getByPlaceholderText("메모 — 막힌 부분, 참고 링크 등"), { target: { value: "자료" } });
    expect(within(todoRow("two")).getByText("D-3")).toBeTruthy();
    expect(within(todoRow("two")).getByRole("button", { name: "메모·일정" }).classList.contains("on")).toBe(true);

    // A click on another to-do's text moves the single detail row there.
    fireEvent.click(screen.getByText("three", { selector: ".todo-text" }));
    expect(container.querySelectorAll(".todo-detail")).toHaveLength(1);
    expect(detail()!.closest("li")).toBe(todoRow("three"));
    fireEvent.click(screen.getByText("two", { selector: ".todo-text" }));
    fireEvent.click(screen.getByTitle("마감 지우기"));
    expect(storedJson(keys.tasks)).toEqual([
      { text: "one", done: false },
      { text: "two", done: false, due: "", memo: "자료" },
      { text: "three", done: false },
    ]);

    // Deleting a to-do above shows the detail of the one that moved up.
    fireEvent.click(within(todoRow("one")).getByRole("button", { name: "삭제" }));
    expect(detail()!.closest("li")).toBe(todoRow("three"));

    fireEvent.click(within(todoRow("two")).getByRole("checkbox", { name: "완료" }));
    expect(todoRow("two").classList.contains("done")).toBe(true);
  });

  it("marks due dates that are reached", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 14, 10, 0));
    put({
      [keys.mainTask]: "X",
      [keys.tasks]: JSON.stringify([
        { text: "late", done: false, due: "2026-12-12" },
        { text: "today", done: false, due: "2026-12-14" },
        { text: "later", done: false, due: "2026-12-20" },
        { text: "no such day", done: false, due: "2026-13-45" },
      ]),
    });
    render(<Helm />);
    const badge = (t: string) => todoRow(t).querySelector(".todo-due")!;
    expect(badge("no such day")).toBeNull();
    expect([badge("late").textContent, badge("today").textContent, badge("later").textContent]).toEqual([
      "2일 지남",
      "오늘",
      "D-6",
    ]);
    expect(badge("late").classList.contains("reached")).toBe(true);
    expect(badge("today").classList.contains("reached")).toBe(true);
    expect(badge("later").classList.contains("reached")).toBe(false);
  });

  it("lists the main tasks with their marks and opens the task view", () => {
    put({ [keys.mainTasks]: '["A","B","C"]', [keys.mainTask]: "A", [keys.mainDone]: '["C"]' });
    const { container } = render(<Helm />);
    const items = [...container.querySelectorAll(".main-item")];
    expect(items.map((li) => li.querySelector(".main-sub")!.textContent)).toEqual(["지금 집중 · 편집", "2순위", "완료 ✓"]);
    fireEvent.click(within(items[0] as HTMLElement).getByRole("checkbox", { name: "완료로 표시" }));
    expect(storedJson(keys.mainDone)).toEqual(["C", "A"]);
    expect(container.querySelector("main.chatview")).not.toBeNull();
    fireEvent.click(within(items[1] as HTMLElement).getByTitle("업무 편집"));
    expect(container.querySelector("main.taskview")).not.toBeNull();
  });

  it("without main tasks offers to set one", () => {
    put({ [keys.onboarded]: "1" });
    const { container } = render(<Helm />);
    fireEvent.change(screen.getByPlaceholderText("업무 추가 (예: Q3 사업계획서)"), { target: { value: "draft" } });
    act(() => fireBridgeEvent("tray-nav", "settings"));
    click("뒤로");
    expect(container.querySelector(".chat-focus")!.textContent).toBe("업무 미설정");
    const unset = screen.getByTitle("업무 설정");
    expect(unset.textContent).toBe("메인 업무 미설정클릭해서 설정");
    fireEvent.click(unset);
    expect(container.querySelector("main.taskview")).not.toBeNull();
    expect((screen.getByPlaceholderText("업무 추가 (예: Q3 사업계획서)") as HTMLInputElement).value).toBe("");
  });

  it("the drag handle sets the side width within 150..460", () => {
    put({ [keys.mainTask]: "X", [keys.sideWidth]: "900" });
    const { container } = render(<Helm />);
    expect(stored(keys.sideWidth)).toBe("460");
    const handle = container.querySelector(".side-resize")!;
    fireEvent.mouseDown(handle, { button: 0, clientX: 500 });
    fireEvent.mouseMove(window, { clientX: 700 });
    expect(stored(keys.sideWidth)).toBe("260");
    fireEvent.mouseMove(window, { clientX: 0 });
    expect(stored(keys.sideWidth)).toBe("460");
    fireEvent.mouseMove(window, { clientX: 1000 });
    expect(stored(keys.sideWidth)).toBe("150");
    expect((container.querySelector(".chat-side") as HTMLElement).style.width).toBe("150px");
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 500 });
    expect(stored(keys.sideWidth)).toBe("150");
  });
});

describe("events and navigation", () => {
  it("tovu-action changes the lists without a chat message", async () => {
    put({ [keys.mainTasks]: '["Q3 사업계획서"]', [keys.mainTask]: "Q3 사업계획서" });
    render(<Helm />);
    act(() =>
      fireBridgeEvent("tovu-action", {
        actions: [
          { name: "add_task", args: { text: "견적서", due: "2026-1-5" } },
          { name: "add_main_task", args: { text: "투자 미팅" } },
          { name: "complete_main_task", args: { text: "사업계획서" } },
        ],
      }),
    );
    act(() => fireBridgeEvent("tovu-action", {}));
    act(() => fireBridgeEvent("tovu-action", null));
    expect(storedJson(keys.tasks)).toEqual([{ text: "견적서", done: false }]);
    expect(storedJson(keys.mainTasks)).toEqual(["Q3 사업계획서", "투자 미팅"]);
    expect(storedJson(keys.mainDone)).toEqual(["Q3 사업계획서"]);
    expect(chats()[0].messages).toEqual([]);
    expect(screen.getByText("견적서")).toBeTruthy();
  });

  it("listens to tovu-action and tray-nav only while mounted", async () => {
    put({ [keys.mainTask]: "X" });
    const { unmount } = render(<Helm />);
    await waitFor(() => expect(listenerCount("tovu-action")).toBe(1));
    expect(listenerCount("tray-nav")).toBe(1);
    unmount();
    expect(listenerCount("tovu-action")).toBe(0);
    expect(listenerCount("tray-nav")).toBe(0);
  });

  it("the account menu, the gear and tray-nav switch views", () => {
    put({ [keys.mainTask]: "X" });
    const { container } = render(<Helm />);
    const view = () => container.querySelector("main.helm, .peltograph")!.className;
    click("계정 메뉴");
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    click("계정 메뉴");
    fireEvent.click(screen.getByRole("menuitem", { name: "내 지도" }));
    expect(view()).toBe("peltograph");
    click("닫기");
    click("계정 메뉴");
    fireEvent.click(screen.getByRole("menuitem", { name: "오늘의 리포트" }));
    expect(view()).toContain("reportview");
    click("뒤로");
    fireEvent.click(screen.getByTitle("설정"));
    expect(view()).toContain("settingsview");
    click("뒤로");
    act(() => fireBridgeEvent("tray-nav", "report"));
    expect(view()).toContain("reportview");
    act(() => fireBridgeEvent("tray-nav", "settings"));
    expect(view()).toContain("settingsview");
    act(() => fireBridgeEvent("tray-nav", "other"));
    expect(view()).toContain("settingsview");
  });

  it("a current chat of an earlier day gives way to a new chat within a minute", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 14, 23, 59, 30));
    put({ [keys.mainTask]: "X" });
    render(<Helm />);
    expect(chats().map((c) => c.id)).toEqual(["d2026-12-14"]);
    act(() => vi.advanceTimersByTime(60_000));
    const list = chats();
    expect(list).toHaveLength(2);
    expect(list[0]).toMatchObject({ date: "2026-12-15", title: "X", messages: [] });
    expect(list[0].id).toMatch(/^c\d+$/);
    expect(todayString()).toBe("2026-12-15");
    act(() => vi.advanceTimersByTime(60_000));
    expect(chats()).toHaveLength(2);
  });
});
