import { useRef, useState } from "react";
import { LogoMark } from "../app/icons";
import { isComposing } from "../app/ime";
import { useHelm } from "./HelmContext";
import { moveItem } from "./tasks";

/** The main-task editor ("task"): ordered main tasks, the first is the focus. */
export function TaskView() {
  const { plan, newMainTask, setNewMainTask, startFocus, setView } = useHelm();
  const { mainTasks, setMainTasks } = plan;
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const editingRef = useRef(editing);
  editingRef.current = editing;

  const add = () => {
    const t = newMainTask.trim();
    if (t === "") return;
    setMainTasks([...plan.mainTasks, t]);
    setNewMainTask("");
  };
  const commitEdit = () => {
    const e = editingRef.current;
    if (!e) return;
    editingRef.current = null;
    setEditing(null);
    const t = e.text.trim();
    if (t !== "" && e.index < mainTasks.length) setMainTasks(mainTasks.map((m, i) => (i === e.index ? t : m)));
  };

  return (
    <main className="helm taskview">
      <div className="task-card">
        <div className="task-mark">
          <LogoMark />
        </div>
        <h1>오늘 어떤 업무를 하나요?</h1>
        <p>여러 개 등록하고 위아래로 우선순위를 정하세요. 맨 위가 '지금 집중'이에요.</p>
        <ol className="task-list">
          {mainTasks.map((task, i) => (
            <li key={`${i}:${task}`} className={i === 0 ? "task-row focus" : "task-row"}>
              <span className="task-rank">{i === 0 ? "집중" : i + 1}</span>
              {editing?.index === i ? (
                <input
                  className="task-edit"
                  autoFocus
                  value={editing.text}
                  onChange={(e) => setEditing({ index: i, text: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && !isComposing(e)) commitEdit();
                  }}
                  onBlur={commitEdit}
                />
              ) : (
                <span className="task-text" title="클릭해서 수정" onClick={() => setEditing({ index: i, text: task })}>
                  {task}
                </span>
              )}
              <button
                type="button"
                aria-label="위로"
                disabled={i === 0}
                onClick={() => setMainTasks(moveItem(mainTasks, i, -1))}
              >
                ▲
              </button>
              <button
                type="button"
                aria-label="아래로"
                disabled={i === mainTasks.length - 1}
                onClick={() => setMainTasks(moveItem(mainTasks, i, 1))}
              >
                ▼
              </button>
              <button
                type="button"
                aria-label="삭제"
                onClick={() => setMainTasks(mainTasks.filter((_, j) => j !== i))}
              >
                ×
              </button>
            </li>
          ))}
        </ol>
        <div className="task-add">
          <input
            autoFocus
            placeholder="업무 추가 (예: Q3 사업계획서)"
            value={newMainTask}
            onChange={(e) => setNewMainTask(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !isComposing(e)) add();
            }}
          />
          <button type="button" onClick={add}>
            추가
          </button>
        </div>
        {mainTasks.length > 0 && (
          <button type="button" className="btn-primary task-start" onClick={() => startFocus()}>
            {"시작 · " + mainTasks.length + "개 업무"}
          </button>
        )}
        {plan.currentMainTask !== "" && (
          <button type="button" className="btn-ghost task-cancel" onClick={() => setView("chat")}>
            취소하고 돌아가기
          </button>
        )}
      </div>
    </main>
  );
}
