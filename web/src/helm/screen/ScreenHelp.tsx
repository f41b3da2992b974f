import type { MouseEvent } from "react";
import { monitorMap, screenHelpDailyLimit, type ScreenHelp } from "./screenHelp";
import "./screen.css";

/** The chat header's "화면 봐줘"; "보는 중…" and disabled while a request runs. */
export function ScreenHelpButton({ help }: { help: ScreenHelp }) {
  return (
    <button
      type="button"
      className="btn-ghost screen-help-btn"
      title="지금 화면을 한 번 보고 도와드려요"
      disabled={help.busy}
      onClick={() => void help.openScreenHelp()}
    >
      {help.busy ? "보는 중…" : "화면 봐줘"}
    </button>
  );
}

function MonitorPicker({ help }: { help: ScreenHelp }) {
  const map = monitorMap(help.monitors);
  return (
    <div className="screen-picker">
      <div className="screen-picker-label">
        어느 화면을 볼까요? <span className="screen-picker-hint">(여러 개 선택 가능)</span>
      </div>
      <div className="screen-map" style={{ height: `${map.height}px` }}>
        {help.monitors.map((m, i) => {
          const box = map.boxes[i];
          const on = help.selection.includes(m.index);
          return (
            <button
              key={`${m.index}-${i}`}
              type="button"
              className={on ? "screen-monitor on" : "screen-monitor"}
              title={`${m.name} ${m.width}×${m.height}`}
              aria-pressed={on}
              style={{ left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` }}
              onClick={() => help.toggleMonitor(m.index)}
            >
              <span className="screen-monitor-no">{m.index + 1}</span>
              <span className="screen-monitor-name">
                {m.name}
                {m.is_primary ? " · 주" : ""}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** The screen-help dialog over the chat view, and the capture flash. */
export function ScreenHelpDialog({ help }: { help: ScreenHelp }) {
  return (
    <>
      {help.flash && <div className="screen-flash" aria-hidden="true" />}
      {help.open && (
        <div className="screen-dim" onClick={help.close}>
          <div
            className="screen-dialog"
            role="dialog"
            aria-modal="true"
            aria-labelledby="screen-dialog-title"
            onClick={(e: MouseEvent) => e.stopPropagation()}
          >
            <h3 id="screen-dialog-title">이 화면을 한 번 봅니다</h3>
            <p className="screen-text">지금 모니터를 1회 캡처해, 무슨 작업을 하다 막혔는지 AI가 분석해요.</p>
            <p className="screen-warn">
              <b>개인정보가 포함될 수 있어요.</b> 분석 직후 <b>즉시 삭제</b>되고 저장·전송은 하지 않지만, 메신저·뱅킹 등{" "}
              <b>민감한 창은 닫고</b> 사용해주세요.
            </p>
            {help.monitors.length > 1 && <MonitorPicker help={help} />}
            <div className="screen-count">{`오늘 ${help.usesToday()} / ${screenHelpDailyLimit}회 사용`}</div>
            <div className="screen-buttons">
              <button type="button" className="btn-ghost" onClick={help.close}>
                취소
              </button>
              <button type="button" className="screen-run" onClick={() => void help.runScreenHelp()}>
                이해했어요, 분석하기
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
