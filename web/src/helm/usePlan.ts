// `Helm`'s plan for the day: the main tasks with their done marks and the
// to-do checklist, written to the store on every change.

import { useCallback, useMemo } from "react";
import { keys, writeJson, writeRaw } from "../store/storage";
import {
  acceptSuggestions,
  applyToolActionsTo,
  completeMainTask as completeIn,
  currentMainTask,
  loadMainDone,
  loadMainTasks,
  loadTodos,
  mainTaskText as mainTaskTextOf,
  pruneDone,
  toggleDone,
  unique,
  type Todo,
} from "./tasks";
import { useLatestState } from "./useLatest";

export interface Plan {
  mainTasks: string[];
  mainDone: string[];
  tasks: Todo[];
  /** The first main task, or "". */
  currentMainTask: string;
  setMainTasks(list: string[]): void;
  setMainDone(list: string[]): void;
  toggleMainTaskDone(text: string): void;
  /** Marks the named main task done; returns the matched main task or null. */
  completeMainTask(text: string): string | null;
  setTaskList(list: Todo[]): void;
  addTodo(text: string): void;
  toggleTodo(index: number): void;
  deleteTodo(index: number): void;
  setTodoMemo(index: number, memo: string): void;
  setTodoDue(index: number, due: string): void;
  /** Appends the suggested texts that no to-do has yet. */
  acceptSuggestedTasks(texts: string[]): void;
  /** Applies the model's tool actions; returns the confirmation text. */
  applyToolActions(actions: unknown[]): string;
  /** `mainTaskText` of the lists as they are now. */
  mainTaskText(): string;
}

const writeMainTasks = (list: string[]) => {
  writeJson(keys.mainTasks, list);
  writeRaw(keys.mainTask, currentMainTask(list));
};

export function usePlan(): Plan {
  const [mainTasks, setMainTasksState, mainTasksRef] = useLatestState(loadMainTasks, writeMainTasks);
  const [mainDone, setMainDoneState, mainDoneRef] = useLatestState(loadMainDone, (v) =>
    writeJson(keys.mainDone, v),
  );
  const [tasks, setTasksState] = useLatestState(loadTodos, (v) => writeJson(keys.tasks, v));

  const setMainTasks = useCallback(
    (list: string[]) => {
      setMainTasksState(list);
      const kept = pruneDone(mainDoneRef.current, list);
      if (kept.length !== mainDoneRef.current.length) setMainDoneState(kept);
    },
    [setMainTasksState, setMainDoneState, mainDoneRef],
  );
  const setMainDone = useCallback((list: string[]) => setMainDoneState(unique(list)), [setMainDoneState]);
  const toggleMainTaskDone = useCallback(
    (text: string) => setMainDoneState((d) => toggleDone(d, text)),
    [setMainDoneState],
  );
  const completeMainTask = useCallback(
    (text: string) => {
      const r = completeIn(mainTasksRef.current, mainDoneRef.current, text);
      if (r.mainDone.length !== mainDoneRef.current.length) setMainDoneState(r.mainDone);
      return r.match;
    },
    [mainTasksRef, mainDoneRef, setMainDoneState],
  );
  const setTaskList = useCallback((list: Todo[]) => void setTasksState(list), [setTasksState]);
  const editTodo = useCallback(
    (index: number, change: (t: Todo) => Todo) =>
      setTasksState((l) => l.map((t, i) => (i === index ? change(t) : t))),
    [setTasksState],
  );

  const applyToolActions = useCallback(
    (actions: unknown[]) => {
      // Built on the latest lists: the `tovu-action` listener is registered once.
      // The to-dos start empty here so that only the added ones are appended.
      const before = { mainTasks: mainTasksRef.current, mainDone: mainDoneRef.current, tasks: [] as Todo[] };
      const { state, confirmation } = applyToolActionsTo(before, actions);
      if (state.mainTasks !== before.mainTasks) setMainTasksState(state.mainTasks);
      if (state.mainDone !== before.mainDone) setMainDoneState(state.mainDone);
      if (state.tasks.length > 0) setTasksState((l) => [...l, ...state.tasks]);
      return confirmation;
    },
    [mainTasksRef, mainDoneRef, setMainTasksState, setMainDoneState, setTasksState],
  );

  return useMemo<Plan>(
    () => ({
      mainTasks,
      mainDone,
      tasks,
      currentMainTask: currentMainTask(mainTasks),
      setMainTasks,
      setMainDone,
      toggleMainTaskDone,
      completeMainTask,
      setTaskList,
      addTodo: (text) => {
        const t = text.trim();
        if (t !== "") setTasksState((l) => [...l, { text: t, done: false }]);
      },
      toggleTodo: (i) => editTodo(i, (t) => ({ ...t, done: !t.done })),
      deleteTodo: (i) => setTasksState((l) => l.filter((_, j) => j !== i)),
      setTodoMemo: (i, memo) => editTodo(i, (t) => ({ ...t, memo })),
      setTodoDue: (i, due) => editTodo(i, (t) => ({ ...t, due })),
      acceptSuggestedTasks: (texts) => setTasksState((l) => acceptSuggestions(l, texts)),
      applyToolActions,
      mainTaskText: () => mainTaskTextOf(mainTasksRef.current, mainDoneRef.current),
    }),
    [
      mainTasks,
      mainDone,
      tasks,
      setMainTasks,
      setMainDone,
      toggleMainTaskDone,
      completeMainTask,
      setTaskList,
      editTodo,
      setTasksState,
      applyToolActions,
      mainTasksRef,
      mainDoneRef,
    ],
  );
}
