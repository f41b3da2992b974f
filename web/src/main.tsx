import { createRoot } from "react-dom/client";
import "./styles.css";

function Placeholder() {
  return <main className="placeholder">PELTO</main>;
}

createRoot(document.getElementById("root")!).render(<Placeholder />);
