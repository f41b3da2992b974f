import { useLayoutEffect, useRef, useState } from "react";
import { isComposing } from "../app/ime";
import { todayString } from "../store/dates";
import { ActivitySection } from "./coaching/ActivitySection";
import { useHelm } from "./HelmContext";
import { dueLabel, isDueReached } from "./tasks";

/** Room kept between a field scrolled into sight and the edge of its part (page pixels). */
const SIGHT_MARGIN = 6;

/**
 * Scrolls the scrolling part of the side panel just enough that EL, inside
 * it, shows whole with a little room to spare (its top first when it is
 * taller than the part). The room also takes up the fraction of a pixel by
 * which a scroll under the text-size zoom, landing on whole screen pixels,
 * may fall short.
 */
export function showWhole(el: HTMLElement): void {
  const box = el.closest(".side-scroll");
  if (!(box instanceof HTMLElement)) return;
  // The part has no border, and its scroll bars take no room.
  const r = el.getBoundingClientRect();
  const { top, bottom } = box.getBoundingClientRect();
  const above = r.top - SIGHT_MARGIN - top;
  const below = r.bottom + SIGHT_MARGIN - bottom;
  if (above < 0) box.scrollTop -= Math.ceil(-above);
  else if (below > 0) box.scrollTop += Math.ceil(Math.min(below, above));
}

/** Side panel section "Task": the to-do checklist with memo and due date. */
export function TodoSection() {
  const { plan } = useHelm();
  const [detail, setDetail] = useState<number | null>(null);
  const [input, setInput] = useState("");
  const toggleDetail = (i: number) => setDetail((d) => (d === i ? null : i));
  // The field being typed into stays in sight as to-dos push it down.
  const field = useRef<HTMLInputElement>(null);
  const count = plan.tasks.length;
  useLayoutEffect(() => {
    const el = field.current;
    if (el && el.ownerDocument.activeElement === el) showWhole(el);
  }, [count]);

  return (
    <section className="side-section side-todos">
      <div className="side-label">Task</div>
      <ul className="todo-list">
        {plan.tasks.map((t, i) => {
          const due = t.due ?? "";
          const label = due !== "" ? dueLabel(due) : "";
          return (
            <li key={i} className={t.done ? "todo done" : "todo"}>
              <div className="todo-row">
                <input type="checkbox" aria-label="완료" checked={t.done} onChange={() => plan.toggleTodo(i)} />
                <span className="todo-text" onClick={() => toggleDetail(i)}>
                  {t.text}
                </span>
                {label !== "" && <span className={isDueReached(due) ? "todo-due reached" : "todo-due"}>{label}</span>}
                <button
                  type="button"
                  className={(t.memo ?? "") !== "" || due !== "" ? "todo-detail-btn on" : "todo-detail-btn"}
                  title="메모·일정"
                  aria-label="메모·일정"
                  onClick={() => toggleDetail(i)}
                >
                  ✎
                </button>
                <button type="button" className="todo-delete" aria-label="삭제" onClick={() => plan.deleteTodo(i)}>
                  ×
                </button>
              </div>
              {detail === i && (
                <div className="todo-detail">
                  <div className="todo-due-row">
                    <label>
                      <span>마감기한</span>
                      <input
                        type="date"
                        min={todayString()}
                        value={due}
                        onChange={(e) => plan.setTodoDue(i, e.target.value)}
                      />
                    </label>
                    {due !== "" && (
                      <button type="button" title="마감 지우기" onClick={() => plan.setTodoDue(i, "")}>
                        ×
                      </button>
                    )}
                  </div>
                  <textarea
                    rows={2}
                    placeholder="메모 — 막힌 부분, 참고 링크 등"
                    value={t.memo ?? ""}
                    onChange={(e) => plan.setTodoMemo(i, e.target.value)}
                  />
                </div>
              )}
            </li>
          );
        })}
      </ul>
      <input
        ref={field}
        className="todo-add"
        placeholder="+ 세부 업무 추가"
        value={input}
        onFocus={(e) => showWhole(e.currentTarget)}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || isComposing(e)) return;
          plan.addTodo(input);
          setInput("");
        }}
      />
    </section>
  );
}

/** Side panel section "오늘의 업무": the main tasks with their done marks. */
export function MainTaskSection() {
  const { plan, openTaskView } = useHelm();
  const done = new Set(plan.mainDone);
  return (
    <section className="side-section side-main">
      <div className="side-label">오늘의 업무</div>
      {plan.mainTasks.length === 0 ? (
        <button type="button" className="main-unset" title="업무 설정" onClick={openTaskView}>
          <span className="main-title">메인 업무 미설정</span>
          <span className="main-sub">클릭해서 설정</span>
        </button>
      ) : (
        <ul className="main-list">
          {plan.mainTasks.map((t, i) => {
            const isDone = done.has(t);
            const cls = ["main-item", isDone ? "done" : "", i === 0 && !isDone ? "focus" : ""].filter(Boolean).join(" ");
            return (
              <li key={i} className={cls}>
                <input
                  type="checkbox"
                  checked={isDone}
                  title={isDone ? "완료 해제" : "완료로 표시"}
                  aria-label={isDone ? "완료 해제" : "완료로 표시"}
                  onChange={() => plan.toggleMainTaskDone(t)}
                />
                <button type="button" className="main-open" title="업무 편집" onClick={openTaskView}>
                  <span className="main-title">{t}</span>
                  <span className="main-sub">{isDone ? "완료 ✓" : i === 0 ? "지금 집중 · 편집" : `${i + 1}순위`}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

/** The chat view's right panel: to-dos and the day's activity scroll; the main tasks stay below. */
export function SidePanel({ width }: { width: number }) {
  return (
    <aside className="chat-side" style={{ width }}>
      <div className="side-scroll">
        <TodoSection />
        <ActivitySection />
      </div>
      <MainTaskSection />
    </aside>
  );
}
