// The main window's view: the title bar, the sign-in-again toast, and the
// dashboard behind the sign-in page.

import { Helm } from "../helm/Helm";
import { AuthGate } from "./AuthGate";
import { AuthToast } from "./AuthToast";
import { TitleBar } from "./TitleBar";

export function MainApp() {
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
