// Page entry, run by all three windows (main, nudge popup, voice widget).
// The statements below run in this order on every page load.

import type { ReactElement } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { log } from "./bridge";
import { followAuthToken, runSessionRefresh } from "./app/auth";
import { forwardConsole, PAGE_LOADED_LINE } from "./app/console";
import { pageView, type PageView } from "./app/view";

// 1–3. The auth client (made when ./app/auth loads) reads the stored session
// and hands its token to the native side, then on every auth change.
followAuthToken();

// 4–5. Console output also goes into the program's log file.
forwardConsole();
log("info", PAGE_LOADED_LINE).catch(() => {});

// 6–7. One page, three windows: the view comes from "?view=". Each window
// loads only its own view's code, so the voice widget's orb (three.js) stays
// in the voice window and the dashboard in the main window.
const view = pageView(window.location.search);
if (view !== "main") document.body.classList.add("nudge-mode");

// The main window refreshes the session for all three, also while hidden.
runSessionRefresh(view).catch((e) => console.error("session refresh setup failed:", e));

const views: Record<PageView, () => Promise<ReactElement>> = {
  nudge: () => import("./windows/NudgeWindow").then(({ NudgeWindow }) => <NudgeWindow />),
  voice: () => import("./windows/VoiceWidget").then(({ VoiceWidget }) => <VoiceWidget />),
  main: () => import("./app/MainApp").then(({ MainApp }) => <MainApp />),
};
const root = createRoot(document.getElementById("root")!);
views[view]().then(
  (element) => root.render(element),
  (e) => console.error("view failed to load:", e),
);
