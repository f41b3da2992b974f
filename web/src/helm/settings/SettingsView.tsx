import { BackIcon } from "../../app/icons";
import { useHelm } from "../HelmContext";

/** The settings view ("settings") with its seven tabs. */
export function SettingsView() {
  const { setView } = useHelm();
  return (
    <main className="helm settingsview">
      <nav className="settings-tabs">
        <button type="button" className="view-back" aria-label="뒤로" onClick={() => setView("chat")}>
          <BackIcon /> 설정
        </button>
      </nav>
    </main>
  );
}
