import { currentWindow, dragRegion } from "../bridge";
import { Logo } from "./icons";

const ignore = () => {};

/** The main window's own title bar (the window is frameless). */
export function TitleBar() {
  return (
    <header className="titlebar" {...dragRegion}>
      <div className="titlebar-brand" {...dragRegion}>
        <Logo size={17} />
        <span>PELTO</span>
      </div>
      <div className="titlebar-buttons">
        <button type="button" aria-label="최소화" title="최소화" onClick={() => void currentWindow.minimize().catch(ignore)}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 5.5h10" stroke="currentColor" />
          </svg>
        </button>
        <button
          type="button"
          aria-label="최대화"
          title="최대화"
          onClick={() => void currentWindow.toggleMaximize().catch(ignore)}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" />
          </svg>
        </button>
        <button
          type="button"
          className="titlebar-close"
          aria-label="닫기"
          title="닫기(트레이로 숨김)"
          onClick={() => void currentWindow.close().catch(ignore)}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" />
          </svg>
        </button>
      </div>
    </header>
  );
}
