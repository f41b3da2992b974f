// Helm's state hooks: the plan and the chat list, as later parts use them.
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { keys, type Theme } from "../store/storage";
import { useThemeAndZoom } from "./theme";
import { useChats } from "./useChats";
import { usePlan } from "./usePlan";

const storedJson = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? "null") as unknown;

afterEach(() => vi.useRealTimers());

describe("usePlan", () => {
  it("applies actions from a listener registered once on the latest lists", () => {
    const { result } = renderHook(() => usePlan());
    const apply = result.current.applyToolActions; // as captured at mount
    let confirmations: string[] = [];
    act(() => {
      confirmations = [
        apply([{ name: "add_main_task", args: { text: "A" } }]),
        apply([{ name: "complete_main_task", args: { text: "A" } }]),
        apply([{ name: "add_task", args: { text: "t1" } }]),
        apply([{ name: "add_task", args: { text: "t2" } }]),
      ];
    });
    expect(confirmations).toEqual([
      "'A' 오늘의 업무에 추가했어요 ✓",
      "'A' 완료로 표시했어요 ✓",
      "'t1' 할 일에 추가했어요 ✓",
      "'t2' 할 일에 추가했어요 ✓",
    ]);
    expect(result.current.mainTasks).toEqual(["A"]);
    expect(result.current.mainDone).toEqual(["A"]);
    expect(storedJson(keys.tasks)).toEqual([
      { text: "t1", done: false },
      { text: "t2", done: false },
    ]);
    expect(window.localStorage.getItem(keys.mainTask)).toBe("A");
    expect(result.current.mainTaskText()).toBe("A");
  });

  it("writes the done marks only when a change of the main tasks drops one", () => {
    window.localStorage.setItem(keys.mainTasks, '["A","B"]');
    window.localStorage.setItem(keys.mainDone, '["A"]');
    const { result } = renderHook(() => usePlan());
    window.localStorage.removeItem(keys.mainDone);
    act(() => result.current.setMainTasks(["B", "A"]));
    expect(window.localStorage.getItem(keys.mainDone)).toBeNull();
    act(() => result.current.setMainTasks(["B"]));
    expect(storedJson(keys.mainDone)).toEqual([]);
    expect(storedJson(keys.mainTasks)).toEqual(["B"]);
    act(() => result.current.setMainTasks([]));
    expect(window.localStorage.getItem(keys.mainTask)).toBe("");
    act(() => result.current.setMainDone(["x", "x", "y"]));
    expect(storedJson(keys.mainDone)).toEqual(["x", "y"]);
  });

  it("accepts suggestions that are new", () => {
    window.localStorage.setItem(keys.tasks, '[{"text":"A","done":false}]');
    const { result } = renderHook(() => usePlan());
    act(() => result.current.acceptSuggestedTasks(["A", "B"]));
    expect(storedJson(keys.tasks)).toEqual([
      { text: "A", done: false },
      { text: "B", done: false },
    ]);
  });
});

describe("useChats", () => {
  const at = (y: number, m: number, d: number, h = 9) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(y, m - 1, d, h));
  };

  it("starts, selects and deletes chats; the list is never empty", () => {
    at(2026, 12, 14);
    let mainTask = "";
    const { result } = renderHook(() => useChats(() => mainTask));
    expect(storedJson(keys.chats)).toEqual([{ id: "d2026-12-14", date: "2026-12-14", messages: [] }]);
    act(() => result.current.startNewChat());
    expect(result.current.currentChat).toMatchObject({ date: "2026-12-14", title: "새 채팅" });
    mainTask = "Q3";
    act(() => result.current.startNewChat());
    const [second, first] = result.current.chats;
    expect(second.title).toBe("Q3");
    expect(result.current.currentChatId).toBe(second.id);
    expect(first.title).toBe("새 채팅");

    act(() => result.current.selectChat("d2026-12-14"));
    act(() => result.current.deleteChat(second.id));
    expect(result.current.currentChatId).toBe("d2026-12-14");
    act(() => result.current.deleteChat("d2026-12-14"));
    expect(result.current.currentChatId).toBe(first.id);
    act(() => result.current.deleteChat(first.id));
    expect(result.current.chats).toEqual([{ id: "d2026-12-14", date: "2026-12-14", messages: [] }]);
    expect(result.current.currentChatId).toBe("d2026-12-14");
  });

  it("delete-all leaves one empty chat for today and removes the legacy messages only", () => {
    at(2026, 12, 14);
    window.localStorage.setItem(keys.messages, "[]");
    window.localStorage.setItem(
      keys.chats,
      JSON.stringify([{ id: "d2026-12-13", date: "2026-12-13", messages: [{ role: "user", text: "x" }] }]),
    );
    window.localStorage.setItem(keys.tasks, '[{"text":"keep","done":false}]');
    const { result } = renderHook(() => useChats(() => ""));
    expect(result.current.chats.map((c) => c.id)).toEqual(["d2026-12-14", "d2026-12-13"]);
    act(() => result.current.deleteChats());
    expect(storedJson(keys.chats)).toEqual([{ id: "d2026-12-14", date: "2026-12-14", messages: [] }]);
    expect(window.localStorage.getItem(keys.messages)).toBeNull();
    expect(window.localStorage.getItem(keys.tasks)).toBe('[{"text":"keep","done":false}]');
  });

  it("appends to the current chat as it is now, also when its id is not the day id", () => {
    at(2026, 12, 14);
    window.localStorage.setItem(keys.chats, JSON.stringify([{ id: "c1", date: "2026-12-14", messages: [] }]));
    const { result } = renderHook(() => useChats(() => ""));
    expect(result.current.currentChat?.id).toBe("c1");
    const append = result.current.appendAssistantMessage;
    act(() => {
      result.current.appendMessages([{ role: "user", text: "q" }]);
      append("small talk");
      append("reply");
    });
    expect(result.current.currentChat?.messages.map((m) => m.text)).toEqual(["q", "small talk", "reply"]);
  });

  it("a reply goes to the chat it was sent in after the user switched chats", () => {
    at(2026, 12, 14);
    const { result } = renderHook(() => useChats(() => ""));
    act(() => result.current.startNewChat());
    const other = result.current.currentChatId;
    act(() => result.current.selectChat("d2026-12-14"));
    act(() => result.current.appendMessages([{ role: "tovu", text: "late reply" }], other));
    expect(result.current.chats.find((c) => c.id === other)?.messages).toEqual([{ role: "tovu", text: "late reply" }]);
    expect(result.current.currentChat?.messages).toEqual([]);
  });

  it("selecting yesterday's chat starts a new chat of today within a minute", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 14, 9));
    window.localStorage.setItem(keys.chats, JSON.stringify([{ id: "d2026-12-13", date: "2026-12-13", messages: [] }]));
    const { result } = renderHook(() => useChats(() => "Q3"));
    act(() => result.current.selectChat("d2026-12-13"));
    act(() => vi.advanceTimersByTime(59_999));
    expect(result.current.chats).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.chats).toHaveLength(3);
    expect(result.current.currentChat).toMatchObject({ date: "2026-12-14", title: "Q3", messages: [] });
  });
});

describe("useThemeAndZoom", () => {
  it("sets the theme while mounted and leaves the default when removed", () => {
    const root = document.documentElement;
    // This DOM drops the zoom property; the real program's tests read it.
    const look = () => root.getAttribute("data-theme");
    const { rerender, unmount } = renderHook(({ theme, scale }) => useThemeAndZoom(theme, scale), {
      initialProps: { theme: "light" as Theme, scale: 1.15 },
    });
    expect(look()).toBe("light");
    rerender({ theme: "glass", scale: 0.9 });
    expect(look()).toBe("glass");
    unmount();
    expect(look()).toBeNull();
  });
});
