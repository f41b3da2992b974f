import { BackIcon } from "../../app/icons";
import { useHelm } from "../HelmContext";

/** The daily report ("report"). */
export function ReportView() {
  const { setView } = useHelm();
  return (
    <main className="helm reportview">
      <button type="button" className="view-back" aria-label="뒤로" onClick={() => setView("chat")}>
        <BackIcon />
      </button>
    </main>
  );
}
