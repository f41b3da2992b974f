import "./activity.css";
import { cleanAppLabel, durationText } from "../../coaching/activity";
import { useHelm } from "../HelmContext";

const pad2 = (n: number) => String(n).padStart(2, "0");
const CATEGORY_TAGS: Record<string, string> = { escape: "도피", meeting: "회의", break: "휴식" };

function statusClass(status: string): string {
  return status === "flow" ? "flow" : status === "stuck" ? "stuck" : "neutral";
}

/** Side panel section "오늘의 활동": the day's sessions and the current activity. */
export function ActivitySection() {
  const { coaching } = useHelm();
  const { activityContext: ctx, aiSessions, completedRuns, ongoingRun, escapeFlags, activityLog } = coaching;
  const statusText = ctx ? ctx.oneLiner || ctx.currentFocus : "";
  const newest = activityLog[0];
  const now = new Date();
  const clock = `${pad2(now.getHours())}:${pad2(now.getMinutes())}`;

  return (
    <section className="side-section side-activity">
      <div className="side-label">오늘의 활동</div>
      {ctx && statusText !== "" && (
        <div className="activity-status" title="PELTO가 읽은 지금 상태">
          <span className={`activity-dot status-${statusClass(ctx.status)}`} />
          <span className="activity-status-text">{statusText}</span>
        </div>
      )}
      <ul className="activity-list">
        {aiSessions.length > 0
          ? aiSessions.map((s, i) => {
              const tag = Object.hasOwn(CATEGORY_TAGS, s.category) ? CATEGORY_TAGS[s.category] : "";
              const range = s.end !== "" && s.end !== s.start ? `${s.start}–${s.end}` : s.start;
              return (
                <li
                  key={i}
                  className="activity-item"
                  title={s.apps.length > 0 ? s.apps.join(", ") : undefined}
                >
                  <span className={s.category === "escape" ? "activity-dot escape" : "activity-dot"} />
                  <span className="activity-body">
                    <span className="activity-name">{s.label}</span>
                    <span className="activity-sub">{tag !== "" ? `${range} · ${tag}` : range}</span>
                  </span>
                </li>
              );
            })
          : completedRuns.map((r, i) => {
              const flagged = escapeFlags[r.app] === true;
              return (
                <li key={i} className="activity-item">
                  <span className={flagged ? "activity-dot escape" : "activity-dot"} />
                  <span className="activity-body">
                    <span className="activity-name">{r.app}</span>
                    <span className="activity-sub">
                      {`${r.start} · ${durationText(r.dur)}${flagged ? " · 도피" : ""}`}
                    </span>
                  </span>
                </li>
              );
            })}
        <li className="activity-item activity-now">
          <span className="activity-dot now" />
          <span className="activity-body">
            <span className="activity-name">
              {newest ? `지금 — ${cleanAppLabel(newest.app, newest.title)}` : "감지 중…"}
            </span>
            <span className="activity-sub">
              {ongoingRun ? `${clock} · ${durationText(ongoingRun.dur)}째` : clock}
            </span>
          </span>
        </li>
      </ul>
    </section>
  );
}
