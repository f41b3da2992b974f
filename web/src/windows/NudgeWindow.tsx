/**
 * The nudge popup (page "?view=nudge"): the card that asks the user to come
 * back to the main task. The main window writes the app label and the
 * minutes into local storage before it opens this window; the popup closes
 * itself after `tovu.nudgeSec` seconds, or at once on an answer.
 */
import "./NudgeWindow.css";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { isComposing } from "../app/ime";
import { appendExceptionEntry } from "../coaching/exceptions";
import { todayString } from "../store/dates";
import { keys, readNumber, readRaw, writeRaw } from "../store/storage";

/** The exit animation's length before the window closes. */
export const CLOSE_ANIMATION_MS = 380;

export interface NudgeCardProps {
  app: string;
  minutes: number;
  onBack(): void;
  onSnooze(): void;
  onNeed(): void;
  onMute(): void;
  onHold(): void;
}

export function NudgeCard({ app, minutes, onBack, onSnooze, onNeed, onMute, onHold }: NudgeCardProps) {
  const [asking, setAsking] = useState(false);
  const [reason, setReason] = useState("");
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (asking) input.current?.focus();
  }, [asking]);

  const confirm = () => {
    const text = reason.trim();
    if (text !== "") appendExceptionEntry({ reason: text, app, at: new Date().toISOString() });
    onNeed();
  };

  if (asking) {
    return (
      <div className="nudge" role="dialog" aria-label="예외 사유 입력">
        <div className="nudge-head">
          <span className="nudge-led" />
          <span className="nudge-title">왜 필요해요? 한 줄로</span>
        </div>
        <p className="nudge-need-sub">본인의 도피 패턴은 본인이 정의하게 — PELTO가 학습합니다.</p>
        <div className="need-row">
          <input
            ref={input}
            className="need-input"
            placeholder="예: 배포 막혀서 핫픽스 중"
            value={reason}
            onChange={(e) => setReason(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !isComposing(e)) confirm();
            }}
          />
          <button type="button" className="need-ok" onClick={confirm}>
            확인
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="nudge" role="dialog" aria-label="PELTO 넛지 알림">
      <div className="nudge-head">
        <span className="nudge-led" />
        <span className="nudge-title">{`${app}에 ${minutes}분째 — 오늘 메인으로 돌아갈까요?`}</span>
      </div>
      <div className="nudge-actions">
        <button type="button" className="nudge-btn primary" onClick={onBack}>
          돌아가기
        </button>
        <button type="button" className="nudge-btn" onClick={onSnooze}>
          나중에
        </button>
        <button
          type="button"
          className="nudge-btn"
          onClick={() => {
            setAsking(true);
            onHold();
          }}
        >
          필요해요
        </button>
      </div>
      <button type="button" className="nudge-mute" onClick={onMute}>
        오늘은 그만 알릴게요
      </button>
    </div>
  );
}

/** Closes the nudge window; a refusal is ignored. */
function closeWindow(): void {
  invoke("close_nudge").catch(() => {});
}

export function NudgeWindow() {
  const [init] = useState(() => ({
    app: readRaw(keys.nudgeApp) || "다른 작업",
    minutes: readNumber(keys.nudgeMin, 10),
    seconds: readNumber(keys.nudgeSec, 6),
  }));
  const [closing, setClosing] = useState(false);
  const autoClose = useRef<number | null>(null);

  useEffect(() => {
    let closeTimer: number | null = null;
    autoClose.current = window.setTimeout(() => {
      autoClose.current = null;
      setClosing(true);
      closeTimer = window.setTimeout(closeWindow, CLOSE_ANIMATION_MS);
    }, init.seconds * 1000);
    return () => {
      if (autoClose.current !== null) window.clearTimeout(autoClose.current);
      autoClose.current = null;
      if (closeTimer !== null) window.clearTimeout(closeTimer);
    };
  }, [init.seconds]);

  const hold = useCallback(() => {
    if (autoClose.current !== null) window.clearTimeout(autoClose.current);
    autoClose.current = null;
  }, []);
  const mute = useCallback(() => {
    writeRaw(keys.muteToday, todayString());
    closeWindow();
  }, []);

  return (
    <div className={closing ? "nudge-window is-closing" : "nudge-window"} data-view="nudge">
      <NudgeCard
        app={init.app}
        minutes={init.minutes}
        onBack={closeWindow}
        onSnooze={closeWindow}
        onNeed={closeWindow}
        onMute={mute}
        onHold={hold}
      />
    </div>
  );
}
