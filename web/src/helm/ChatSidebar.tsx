import { useCallback, useState } from "react";
import { GearIcon, LogoMark, MapIcon, PersonIcon, ReportIcon } from "../app/icons";
import { displayName } from "../store/storage";
import { ChatHistory } from "./chat/ChatHistory";
import { useHelm } from "./HelmContext";
import { useOutsideClose } from "./useOutsideClose";

/** The account button and its menu at the sidebar's foot. */
function AccountMenu() {
  const { setView, openSettings } = useHelm();
  const [open, setOpen] = useState(false);
  const closeMenu = useCallback(() => setOpen(false), []);
  const box = useOutsideClose<HTMLDivElement>(open, closeMenu);
  const go = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className="account" ref={box}>
      <button
        type="button"
        className="account-btn"
        title="계정 · 리포트 · 지도"
        aria-label="계정 메뉴"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <PersonIcon />
      </button>
      {open && (
        <div className="account-menu" role="menu">
          <button type="button" role="menuitem" onClick={go(() => setView("report"))}>
            <ReportIcon /> 오늘의 리포트
          </button>
          <button type="button" role="menuitem" onClick={go(() => setView("graph"))}>
            <MapIcon /> 내 지도
          </button>
          <button type="button" role="menuitem" onClick={go(() => openSettings("account"))}>
            <PersonIcon /> 계정 설정
          </button>
        </div>
      )}
    </div>
  );
}

/** The chat view's left column. */
export function ChatSidebar() {
  const { settings, openSettings } = useHelm();
  return (
    <nav className="chat-sidebar">
      <div className="sidebar-brand">
        <span className="sidebar-mark">
          <LogoMark />
        </span>
        <span className="sidebar-name">{displayName(settings.settings.appName)}</span>
      </div>
      <ChatHistory />
      <div className="sidebar-foot">
        <AccountMenu />
        <button type="button" className="gear-btn" title="설정" aria-label="설정" onClick={() => openSettings("general")}>
          <GearIcon />
        </button>
      </div>
    </nav>
  );
}
