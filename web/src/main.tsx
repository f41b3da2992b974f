// Page entry, run by all three windows (main, nudge popup, voice widget).
// The statements below run in this order on every page load.

import { createRoot } from "react-dom/client";
import "./styles.css";
import { log } from "./bridge";
import { followAuthToken } from "./app/auth";
import { AuthGate } from "./app/AuthGate";
import { AuthToast } from "./app/AuthToast";
import { forwardConsole, PAGE_LOADED_LINE } from "./app/console";
import { ResizeZones } from "./app/ResizeZones";
import { TitleBar } from "./app/TitleBar";
import { pageView } from "./app/view";
import { Helm } from "./helm/Helm";
import { NudgeWindow } from "./windows/NudgeWindow";
import { VoiceWidget } from "./windows/VoiceWidget";

// 1–3. The auth client (made when ./app/auth loads) reads the stored session
// and hands its token to the native side, then on every auth change.
followAuthToken();

// 4–5. Console output also goes into the program's log file.
forwardConsole();
log("info", PAGE_LOADED_LINE).catch(() => {});

// 6–7. One page, three windows: the view comes from "?view=".
const view = pageView(window.location.search);
if (view !== "main") document.body.classList.add("nudge-mode");

createRoot(document.getElementById("root")!).render(
  view === "nudge" ? (
    <NudgeWindow />
  ) : view === "voice" ? (
    <VoiceWidget />
  ) : (
    <>
      <TitleBar />
      <ResizeZones />
      <AuthToast />
      <AuthGate>
        <Helm />
      </AuthGate>
    </>
  ),
);
