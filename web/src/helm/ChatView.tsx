import type { MouseEvent as ReactMouseEvent } from "react";
import { clampSideWidth } from "../store/storage";
import { ChatPanel } from "./chat/ChatPanel";
import { ChatSidebar } from "./ChatSidebar";
import { useHelm } from "./HelmContext";
import { EndOfDayBanner } from "./report/EndOfDayBanner";
import { ScreenHelpButton, ScreenHelpDialog } from "./screen/ScreenHelp";
import { useScreenHelp } from "./screen/screenHelp";
import { SidePanel } from "./SidePanel";

/** The side panel's width while its handle is dragged. */
export function dragWidth(startWidth: number, startX: number, x: number): number {
  return clampSideWidth(startWidth + (startX - x));
}

/** The main view: chat sidebar, centre, drag handle, side panel. */
export function ChatView() {
  const { plan, chats, settings, openTaskView } = useHelm();
  const screenHelp = useScreenHelp({ plan, chats, settings });

  const startResize = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = settings.latest.current.sideWidth;
    const move = (ev: MouseEvent) => settings.set("sideWidth", dragWidth(startWidth, startX, ev.clientX));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  return (
    <main className="helm chatview">
      <ChatSidebar />
      <section className="chat-main">
        <header className="chat-header">
          <div className={plan.currentMainTask !== "" ? "chat-focus" : "chat-focus unset"}>
            {plan.currentMainTask !== "" ? plan.currentMainTask : "업무 미설정"}
          </div>
          <ScreenHelpButton help={screenHelp} />
          <button type="button" className="btn-ghost" onClick={openTaskView}>
            업무 전환
          </button>
        </header>
        <EndOfDayBanner />
        <ChatPanel />
        <ScreenHelpDialog help={screenHelp} />
      </section>
      <div className="side-resize" role="separator" aria-orientation="vertical" onMouseDown={startResize} />
      <SidePanel width={settings.settings.sideWidth} />
    </main>
  );
}
