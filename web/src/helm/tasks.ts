// Main tasks (ordered; element 0 is the current focus) with done marks, the
// to-do checklist, and the tool actions the model asks for. Pure functions:
// the hook in useTasks.ts holds the state and writes the store.

import { isDateText, localMidnight } from "../store/dates";
import { isRecord, keys, readJson, readRaw, readStringList } from "../store/storage";

export interface Todo {
  text: string;
  done: boolean;
  memo?: string;
  /** "YYYY-MM-DD", or "" after the user cleared it. */
  due?: string;
}

export interface ToolAction {
  name: string;
  args: unknown;
}

export interface PlanState {
  mainTasks: string[];
  mainDone: string[];
  tasks: Todo[];
}

// ---- loading ----

/** `tovu.mainTasks` when it holds strings, else the one-element list of `tovu.mainTask`, else []. */
export function loadMainTasks(): string[] {
  const list = readStringList(keys.mainTasks);
  if (list.length > 0) return list;
  const first = readRaw(keys.mainTask) ?? "";
  return first !== "" ? [first] : [];
}

/** The string elements of `tovu.mainDone`, each once. */
export function loadMainDone(): string[] {
  return unique(readStringList(keys.mainDone));
}

/** The usable to-dos of `tovu.tasks`: records with a text (other elements are dropped). */
export function loadTodos(): Todo[] {
  const v = readJson(keys.tasks);
  if (!Array.isArray(v)) return [];
  const out: Todo[] = [];
  for (const e of v) {
    if (!isRecord(e) || typeof e.text !== "string") continue;
    const todo: Todo = { text: e.text, done: e.done === true };
    if (typeof e.memo === "string") todo.memo = e.memo;
    if (typeof e.due === "string") todo.due = e.due;
    out.push(todo);
  }
  return out;
}

export function unique(list: readonly string[]): string[] {
  return [...new Set(list)];
}

// ---- main tasks ----

export const currentMainTask = (mainTasks: readonly string[]): string => mainTasks[0] ?? "";

/** The done marks that still name a main task. */
export function pruneDone(mainDone: readonly string[], mainTasks: readonly string[]): string[] {
  const present = new Set(mainTasks);
  return mainDone.filter((t) => present.has(t));
}

export function toggleDone(mainDone: readonly string[], text: string): string[] {
  return mainDone.includes(text) ? mainDone.filter((t) => t !== text) : [...mainDone, text];
}

/** The text handed to the model commands as `mainTask`. */
export function mainTaskText(mainTasks: readonly string[], mainDone: readonly string[]): string {
  if (mainTasks.length <= 1) return currentMainTask(mainTasks);
  const done = new Set(mainDone);
  const lines = mainTasks.map((t, i) => {
    const mark = done.has(t) ? " ✓완료" : i === 0 ? " ← 지금 집중" : "";
    return `${i + 1}. ${t}${mark}`;
  });
  return ["오늘의 업무(우선순위 순):", ...lines].join("\n");
}

/** The main task a text names: the first equal one, else the first containing or contained one. */
export function matchMainTask(mainTasks: readonly string[], text: string): string | null {
  const t = text.trim();
  if (t === "") return null;
  const exact = mainTasks.find((m) => m === t);
  if (exact !== undefined) return exact;
  return mainTasks.find((m) => m.includes(t) || t.includes(m)) ?? null;
}

/** Marks the named main task done; returns the match (or null) and the new marks. */
export function completeMainTask(
  mainTasks: readonly string[],
  mainDone: readonly string[],
  text: string,
): { match: string | null; mainDone: string[] } {
  const match = matchMainTask(mainTasks, text);
  if (match === null || mainDone.includes(match)) return { match, mainDone: [...mainDone] };
  return { match, mainDone: [...mainDone, match] };
}

export function moveItem<T>(list: readonly T[], index: number, delta: -1 | 1): T[] {
  const to = index + delta;
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return [...list];
  const next = [...list];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

// ---- to-dos ----

/** Appends each suggested text that no to-do has as its exact text. */
export function acceptSuggestions(tasks: readonly Todo[], texts: readonly string[]): Todo[] {
  const have = new Set(tasks.map((t) => t.text));
  const next = [...tasks];
  for (const text of texts) {
    if (have.has(text)) continue;
    have.add(text);
    next.push({ text, done: false });
  }
  return next;
}

// ---- due dates ----

const DAY_MS = 86_400_000;

function dayDiff(date: string, now: Date): number | null {
  const due = localMidnight(date);
  if (!due) return null;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((due.getTime() - today.getTime()) / DAY_MS);
}

/** "오늘", "D-3" or "2일 지남"; "" for a text that is not a date. */
export function dueLabel(date: string, now: Date = new Date()): string {
  const d = dayDiff(date, now);
  if (d === null) return "";
  if (d === 0) return "오늘";
  return d > 0 ? `D-${d}` : `${-d}일 지남`;
}

/** The due date's local midnight is not later than today's. */
export function isDueReached(date: string, now: Date = new Date()): boolean {
  const d = dayDiff(date, now);
  return d !== null && d <= 0;
}

// ---- tool actions ----

/** The action's `text` as a string, trimmed: a number or flag reads as its text; absent, null or a structure as "". */
function argText(args: unknown): string {
  if (!isRecord(args)) return "";
  const t = args.text;
  return typeof t === "string" || typeof t === "number" || typeof t === "boolean" ? String(t).trim() : "";
}

/**
 * Applies the model's tool actions in order to the plan and returns the new
 * plan with the confirmation lines ("\n"-joined; "" when nothing was done).
 */
export function applyToolActionsTo(
  state: PlanState,
  actions: readonly unknown[],
  now: Date = new Date(),
): { state: PlanState; confirmation: string } {
  let { mainTasks, mainDone, tasks } = state;
  const lines: string[] = [];
  for (const action of actions) {
    if (!isRecord(action)) continue;
    const text = argText(action.args);
    if (text === "") continue;
    switch (action.name) {
      case "add_task": {
        const due = isRecord(action.args) && isDateText(action.args.due) ? action.args.due : undefined;
        tasks = [...tasks, due !== undefined ? { text, done: false, due } : { text, done: false }];
        lines.push(
          due !== undefined
            ? `'${text}' (${dueLabel(due, now)}) 할 일에 추가했어요 ✓`
            : `'${text}' 할 일에 추가했어요 ✓`,
        );
        break;
      }
      case "add_main_task":
        mainTasks = [...mainTasks, text];
        lines.push(`'${text}' 오늘의 업무에 추가했어요 ✓`);
        break;
      case "complete_main_task": {
        const r = completeMainTask(mainTasks, mainDone, text);
        if (r.match !== null) {
          mainDone = r.mainDone;
          lines.push(`'${r.match}' 완료로 표시했어요 ✓`);
        }
        break;
      }
      default:
        break;
    }
  }
  return { state: { mainTasks, mainDone, tasks }, confirmation: lines.join("\n") };
}
