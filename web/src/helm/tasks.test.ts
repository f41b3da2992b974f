import { describe, expect, it } from "vitest";
import {
  acceptSuggestions,
  applyToolActionsTo,
  completeMainTask,
  dueLabel,
  isDueReached,
  mainTaskText,
  moveItem,
  pruneDone,
  type PlanState,
} from "./tasks";

describe("mainTaskText", () => {
  const cases: [string, string[], string[], string][] = [
    ["no main task", [], [], ""],
    ["one main task", ["A"], [], "A"],
    ["one main task marked done stays bare", ["A"], ["A"], "A"],
    ["two main tasks", ["A", "B"], [], "오늘의 업무(우선순위 순):\n1. A ← 지금 집중\n2. B"],
    [
      "second done",
      ["A", "B", "C"],
      ["B"],
      "오늘의 업무(우선순위 순):\n1. A ← 지금 집중\n2. B ✓완료\n3. C",
    ],
    ["first done: no focus arrow", ["A", "B", "C"], ["A"], "오늘의 업무(우선순위 순):\n1. A ✓완료\n2. B\n3. C"],
    ["a mark applies to every equal text", ["A", "A"], ["A"], "오늘의 업무(우선순위 순):\n1. A ✓완료\n2. A ✓완료"],
  ];
  it.each(cases)("%s", (_n, tasks, done, want) => expect(mainTaskText(tasks, done)).toBe(want));
});

describe("completeMainTask", () => {
  const cases: [string, string[], string[], string, string | null, string[]][] = [
    ["exact match wins over an earlier partial one", ["T 보고서", "T"], [], "T", "T", ["T"]],
    ["a longer main task containing the text", ["T 보고서"], [], "T", "T 보고서", ["T 보고서"]],
    ["a main task contained in the text", ["T"], [], "T 마무리", "T", ["T"]],
    ["the text is trimmed", ["A"], [], "  A ", "A", ["A"]],
    ["blank text matches nothing", ["A"], [], "   ", null, []],
    ["no match", ["A"], [], "B", null, []],
    ["substring tests are case-sensitive", ["Deck"], [], "deck", null, []],
    ["already done stays once", ["A"], ["A"], "A", "A", ["A"]],
  ];
  it.each(cases)("%s", (_n, tasks, done, text, match, nextDone) => {
    expect(completeMainTask(tasks, done, text)).toEqual({ match, mainDone: nextDone });
  });
});

describe("applyToolActionsTo", () => {
  const now = new Date(2026, 11, 14, 15, 30);
  const empty: PlanState = { mainTasks: [], mainDone: [], tasks: [] };
  const cases: [string, PlanState, unknown[], Partial<PlanState>, string][] = [
    [
      "add_task with a due date",
      empty,
      [{ name: "add_task", args: { text: " 견적서 ", due: "2026-12-17" } }],
      { tasks: [{ text: "견적서", done: false, due: "2026-12-17" }] },
      "'견적서' (D-3) 할 일에 추가했어요 ✓",
    ],
    [
      "add_task due today",
      empty,
      [{ name: "add_task", args: { text: "a", due: "2026-12-14" } }],
      { tasks: [{ text: "a", done: false, due: "2026-12-14" }] },
      "'a' (오늘) 할 일에 추가했어요 ✓",
    ],
    [
      "add_task with a one-digit month has no due date",
      empty,
      [{ name: "add_task", args: { text: "a", due: "2026-1-5" } }],
      { tasks: [{ text: "a", done: false }] },
      "'a' 할 일에 추가했어요 ✓",
    ],
    [
      "add_task with a due that is no calendar date has no due date",
      empty,
      [{ name: "add_task", args: { text: "a", due: "2026-13-45" } }],
      { tasks: [{ text: "a", done: false }] },
      "'a' 할 일에 추가했어요 ✓",
    ],
    [
      "add_task with a due that is not a string",
      empty,
      [{ name: "add_task", args: { text: "a", due: 20261217 } }],
      { tasks: [{ text: "a", done: false }] },
      "'a' 할 일에 추가했어요 ✓",
    ],
    [
      "a text that is a number is taken as its text",
      empty,
      [
        { name: "add_task", args: { text: 42 } },
        { name: "add_main_task", args: { text: 2027 } },
      ],
      { mainTasks: ["2027"], tasks: [{ text: "42", done: false }] },
      "'42' 할 일에 추가했어요 ✓\n'2027' 오늘의 업무에 추가했어요 ✓",
    ],
    [
      "add_main_task appends even an equal text",
      { ...empty, mainTasks: ["A"] },
      [{ name: "add_main_task", args: { text: "A" } }],
      { mainTasks: ["A", "A"] },
      "'A' 오늘의 업무에 추가했어요 ✓",
    ],
    [
      "complete_main_task quotes the main task's own text",
      { ...empty, mainTasks: ["Q3 사업계획서"] },
      [{ name: "complete_main_task", args: { text: "사업계획서" } }],
      { mainDone: ["Q3 사업계획서"] },
      "'Q3 사업계획서' 완료로 표시했어요 ✓",
    ],
    [
      "complete_main_task without a match says nothing",
      { ...empty, mainTasks: ["A"] },
      [{ name: "complete_main_task", args: { text: "B" } }],
      {},
      "",
    ],
    [
      "empty text, missing args, unknown names and non-records are skipped",
      empty,
      [
        { name: "add_task", args: { text: "  " } },
        { name: "add_task", args: null },
        { name: "add_task" },
        { name: "add_task", args: { text: null } },
        { name: "add_task", args: { text: { a: 1 } } },
        { name: "register_exception", args: { text: "x" } },
        null,
        "add_task",
      ],
      {},
      "",
    ],
    [
      "several actions in order; a main task added first can be completed",
      empty,
      [
        { name: "add_main_task", args: { text: "A" } },
        { name: "complete_main_task", args: { text: "A" } },
        { name: "add_task", args: { text: "b" } },
      ],
      { mainTasks: ["A"], mainDone: ["A"], tasks: [{ text: "b", done: false }] },
      "'A' 오늘의 업무에 추가했어요 ✓\n'A' 완료로 표시했어요 ✓\n'b' 할 일에 추가했어요 ✓",
    ],
  ];
  it.each(cases)("%s", (_n, before, actions, changed, confirmation) => {
    const r = applyToolActionsTo(before, actions, now);
    expect(r.state).toEqual({ ...before, ...changed });
    expect(r.confirmation).toBe(confirmation);
  });
});

describe("due dates", () => {
  it("runs in a zone with daylight saving", () => {
    expect(new Date(2026, 6, 1).getTimezoneOffset()).not.toBe(new Date(2026, 0, 1).getTimezoneOffset());
  });

  const cases: [string, string, string, boolean][] = [
    ["2026-12-14T10:00", "2026-12-14", "오늘", true],
    ["2026-12-14T23:59", "2026-12-15", "D-1", false],
    ["2026-01-31T08:00", "2026-02-01", "D-1", false],
    ["2026-02-28T08:00", "2026-03-01", "D-1", false],
    ["2028-02-28T08:00", "2028-03-01", "D-2", false],
    ["2026-12-31T22:00", "2027-01-01", "D-1", false],
    ["2027-01-01T00:00", "2026-12-30", "2일 지남", true],
    ["2026-03-01T12:00", "2026-02-27", "2일 지남", true],
    ["2026-04-30T12:00", "2026-05-03", "D-3", false],
    ["2026-03-28T12:00", "2026-03-30", "D-2", false],
    ["2026-10-24T12:00", "2026-10-26", "D-2", false],
    ["2026-03-07T12:00", "2026-03-09", "D-2", false],
    ["2026-10-31T12:00", "2026-11-02", "D-2", false],
    ["2026-11-02T00:30", "2026-10-31", "2일 지남", true],
    ["2026-12-14T10:00", "not a date", "", false],
    // Dates of the right form that no calendar has show nothing.
    ["2026-12-14T10:00", "2026-13-45", "", false],
    ["2026-12-14T10:00", "2026-02-29", "", false],
    ["2026-12-14T10:00", "2026-04-31", "", false],
    ["2026-12-14T10:00", "2026-00-10", "", false],
    ["2026-12-14T10:00", "2026-12-00", "", false],
    ["2028-02-28T10:00", "2028-02-29", "D-1", false],
    ["2026-12-14T10:00", "0099-12-14", "703822일 지남", true],
  ];
  it.each(cases)("at %s, %s is %s", (at, due, label, reached) => {
    const now = new Date(at);
    expect(dueLabel(due, now)).toBe(label);
    expect(isDueReached(due, now)).toBe(reached);
  });
});

describe("list helpers", () => {
  it("moves swap with the neighbour and stop at either end", () => {
    const l = ["A", "B", "C"];
    expect(moveItem(l, 1, -1)).toEqual(["B", "A", "C"]);
    expect(moveItem(l, 1, 1)).toEqual(["A", "C", "B"]);
    expect(moveItem(l, 0, -1)).toEqual(l);
    expect(moveItem(l, 2, 1)).toEqual(l);
  });

  it("done marks are pruned to the remaining main tasks", () => {
    expect(pruneDone(["A", "B"], ["B", "C"])).toEqual(["B"]);
  });

  it("suggestions add only texts no to-do has", () => {
    expect(acceptSuggestions([{ text: "A", done: true }], ["A", "B", "B"])).toEqual([
      { text: "A", done: true },
      { text: "B", done: false },
    ]);
  });
});
