import { BackIcon } from "../../app/icons";
import { useHelm } from "../HelmContext";

/** The learned map ("graph"). */
export function LearnedMap() {
  const { setView } = useHelm();
  return (
    <div className="peltograph">
      <button type="button" className="view-back" aria-label="뒤로" onClick={() => setView("chat")}>
        <BackIcon />
      </button>
    </div>
  );
}
