// The main window's view: the title bar, the sign-in-again toast, and the
// dashboard behind the sign-in page; the window resizes from its edges.

import { useEffect } from "react";
import { Helm } from "../helm/Helm";
import { AuthGate } from "./AuthGate";
import { AuthToast } from "./AuthToast";
import { TitleBar } from "./TitleBar";
import "./windowEdges.css";
import { followWindowEdges } from "./windowEdges";

export function MainApp() {
  useEffect(() => followWindowEdges(window), []);
  return (
    <>
      <TitleBar />
      <AuthToast />
      <AuthGate>
        <Helm />
      </AuthGate>
    </>
  );
}
