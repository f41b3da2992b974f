import { useState } from "react";
import { useHelm } from "../HelmContext";
import { LOG_PREVIEW_ROWS, logTag } from "./settingsLogic";

function LivePreview({ onClose }: { onClose: () => void }) {
  const { coaching } = useHelm();
  const log = coaching.activityLog;
  return (
    <div className="set-log">
      <div className="set-log-head">
        <span className="set-log-dot" />
        <span className="set-log-name">activity.log</span>
        <span className="set-log-count">오늘 · {log.length}건 기록</span>
        <button type="button" className="set-log-close" aria-label="로그 닫기" onClick={onClose}>
          ×
        </button>
      </div>
      {log.length === 0 ? (
        <div className="set-log-empty">활동이 쌓이면 여기 실시간으로 보여요.</div>
      ) : (
        <ul className="set-log-rows">
          {log.slice(0, LOG_PREVIEW_ROWS).map((e, i) => {
            const tag = logTag(e, coaching.escapeFlags);
            return (
              <li key={`${i}-${e.time}`} className={tag === "skip" ? "set-log-row dim" : "set-log-row"}>
                <span className="set-log-time">{e.time}</span>
                <span className="set-log-app">{e.app}</span>
                <span className="set-log-title">{tag === "skip" ? e.title : `"${e.title}"`}</span>
                <span className={`set-log-tag tag-${tag === "PII 마스킹" ? "pii" : tag}`}>{tag}</span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="set-log-foot">
        이 로그는 [데이터] 탭에서 내보내거나 한 번에 삭제할 수 있어요. 분석에는 요약만 남고, 원본 로그 줄은 보관 기간이
        지나면 삭제돼요.
      </div>
    </div>
  );
}

/** The tab "프라이버시": how the log is gathered, with the live log preview. */
export function PrivacyTab() {
  const [showLog, setShowLog] = useState(false);
  return (
    <>
      <p className="set-lead">
        감지부터 저장·분석까지 전 과정을 그대로 보여드려요. 무엇을 모으고, 무엇을 거르고, 어디까지만 보는지 — 직접 확인할
        수 있어야 안심할 수 있으니까요.
      </p>
      {showLog ? (
        <LivePreview onClose={() => setShowLog(false)} />
      ) : (
        <button type="button" className="btn-ghost set-log-open" onClick={() => setShowLog(true)}>
          실시간 로그 보기
        </button>
      )}
      <ol className="set-steps">
        <li>
          <span className="set-step-no">1</span>
          <div>
            <div className="set-step-title">수집</div>
            <div className="set-step-text">
              앱·창 제목 텍스트만 기록해요. <b>화면 캡처는 하지 않아요.</b> 카카오톡·뱅킹 같은 민감 앱은 아예 수집하지
              않고요.
            </div>
          </div>
        </li>
        <li>
          <span className="set-step-no">2</span>
          <div>
            <div className="set-step-title">
              로컬 분류 <span className="set-tag">이 PC 안에서</span>
            </div>
            <div className="set-step-text">
              <b>🔴 민감 정보는 그 자리에서 파기</b>, 🟢 나머지는 중요한 부분을 가려요(마스킹).
            </div>
          </div>
        </li>
        <li>
          <span className="set-step-no">3</span>
          <div>
            <div className="set-step-title">AI 분석</div>
            <div className="set-step-text">
              🟢 마스킹된 텍스트만 읽고 정리해요. <b>민감한 건 여기 닿기 전에 이미 사라졌어요.</b>
            </div>
          </div>
        </li>
        <li>
          <span className="set-step-no">4</span>
          <div>
            <div className="set-step-title">서버</div>
            <div className="set-step-text">정리된 결과만 안전하게 전송돼요.</div>
          </div>
        </li>
      </ol>
      <p className="set-note">
        🔴 화면 이미지는 이 PC를 <b>절대 떠나지 않습니다.</b>
      </p>
      <p className="set-foot">마스킹·자동 파기 로직은 적용 중입니다.</p>
    </>
  );
}
