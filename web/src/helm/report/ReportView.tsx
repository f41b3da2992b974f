import { BackIcon, LogoMark } from "../../app/icons";
import { displayName, effectiveUserTitle } from "../../store/storage";
import { useHelm } from "../HelmContext";
import {
  BAR_LABEL_MIN_SHARE,
  TOP_OPACITY,
  commentLine,
  formatMinutes,
  reportDate,
  reportFigures,
  topBarWidth,
} from "./figures";
import "./report.css";

/** The daily report ("report"): today's main time against escape time, computed afresh at every drawing. */
export function ReportView() {
  const { setView, plan, settings, coaching } = useHelm();
  const f = reportFigures(coaching.appRuns, coaching.escapeFlags);
  const name = displayName(settings.settings.appName);
  const title = effectiveUserTitle(settings.settings.userTitle);
  const mainTask = plan.currentMainTask !== "" ? plan.currentMainTask : "미설정";
  const longest = f.top.length > 0 ? f.top[0].dur : 0;
  const close = () => setView("chat");

  return (
    <main className="helm reportview">
      <header className="report-header">
        <button type="button" className="view-back" aria-label="뒤로" onClick={close}>
          <BackIcon />
        </button>
        <h1 className="report-title">오늘의 리포트</h1>
      </header>
      <div className="report-body">
        <section className="report-card report-summary">
          <div>
            <div className="report-date">{reportDate(new Date())}</div>
            <div className="report-sub">{`메인 업무: ${mainTask} · 총 ${formatMinutes(f.total)}`}</div>
          </div>
          <div className="report-focus">
            <div className="report-focus-value">{`${f.focus}%`}</div>
            <div className="report-focus-label">메인 집중도</div>
          </div>
        </section>

        <section className="report-card">
          <div className="report-label">시간 분배</div>
          <div className="report-bar">
            {f.mainShare > 0 && (
              <div className="seg seg-main" style={{ width: `${f.mainShare}%` }}>
                {f.mainShare > BAR_LABEL_MIN_SHARE && `메인 ${formatMinutes(f.main)}`}
              </div>
            )}
            {f.escapeShare > 0 && (
              <div className="seg seg-escape" style={{ width: `${f.escapeShare}%` }}>
                {f.escapeShare > BAR_LABEL_MIN_SHARE && `도피 ${formatMinutes(f.escape)}`}
              </div>
            )}
            {f.restShare > 0 && <div className="seg seg-rest" style={{ width: `${f.restShare}%` }} />}
          </div>
          <div className="report-legend">
            <span className="lg lg-main">메인</span>
            <span className="lg lg-escape">도피</span>
            <span className="lg lg-rest">기타</span>
          </div>
        </section>

        <div className="report-columns">
          <section className="report-card">
            <div className="report-label">도피 패턴 Top 3</div>
            {f.top.length === 0 ? (
              <div className="report-empty">감지된 도피가 없어요</div>
            ) : (
              <ol className="report-top">
                {f.top.map((r, i) => (
                  <li key={i} className="top-row">
                    <span className="top-rank">{i + 1}</span>
                    <span className="top-app">{r.app}</span>
                    <span className="top-track">
                      <span
                        className="top-bar"
                        style={{ width: `${topBarWidth(r.dur, longest)}%`, opacity: TOP_OPACITY[i] }}
                      />
                    </span>
                    <span className="top-min">{formatMinutes(r.dur)}</span>
                  </li>
                ))}
              </ol>
            )}
          </section>
          <section className="report-card">
            <div className="report-label">
              내일 결정할 것 <span className="report-label-note">{`· ${name} 제안`}</span>
            </div>
            <p className="report-note">{`대화가 쌓이면 ${name}가 내일 먼저 정할 것들을 제안해드려요.`}</p>
          </section>
        </div>

        <div className="report-actions">
          <button type="button" className="btn-ghost" onClick={close}>
            닫기
          </button>
          <button type="button" className="btn-ghost" disabled>
            수정
          </button>
          <button type="button" className="btn-primary" disabled>
            → 노션으로 보내기
          </button>
        </div>

        <section className="report-card report-comment">
          <span className="report-mark">
            <LogoMark size={18} />
          </span>
          <p>{commentLine(title, f.escapeRuns.length)}</p>
        </section>
      </div>
    </main>
  );
}
