// The main window's view: the title bar, the resize zones along the edges,
// the sign-in-again toast, and the dashboard behind the sign-in page.

import { Helm } from "../helm/Helm";
import { AuthGate } from "./AuthGate";
import { AuthToast } from "./AuthToast";
import { ResizeZones } from "./ResizeZones";
import { TitleBar } from "./TitleBar";

export function MainApp() {
  return (
    <>
      <TitleBar />
      <ResizeZones />
      <AuthToast />
      <AuthGate>
        <Helm />
      </AuthGate>
    </>
  );
}
