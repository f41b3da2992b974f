import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import {
  LABEL_FONT,
  NODE_TYPES,
  buildGraph,
  drawGraph,
  hasLabel,
  hitNode,
  nodeLabel,
  stepLayout,
  typeColour,
  typeName,
  type Graph,
} from "./graph";
import "./report.css";

interface Tooltip {
  left: number;
  top: number;
  type: string;
  label: string;
}

/** The page's text colour for the labels. */
function textColour(): string {
  return getComputedStyle(document.documentElement).getPropertyValue("--text").trim() || "#ececef";
}

/** The learned map ("graph"): built from the store once per opening, animated until it closes. */
export function LearnedMap({ onClose }: { onClose: () => void }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [graph] = useState<Graph>(() => buildGraph());
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d") ?? null;
    if (!canvas || !ctx) return;
    const ratio = () => window.devicePixelRatio || 1;
    const fit = () => {
      const rect = canvas.getBoundingClientRect();
      canvas.width = Math.round(rect.width * ratio());
      canvas.height = Math.round(rect.height * ratio());
    };
    fit();
    window.addEventListener("resize", fit);
    // The page's font comes in subsets by Unicode range, loaded as text needs
    // them; canvas text does not ask, so the labels' subsets are asked for.
    const labels = graph.nodes.filter(hasLabel).map((n) => nodeLabel(n.label));
    document.fonts?.load(LABEL_FONT, labels.join("")).catch(() => {});
    let frame = 0;
    const tick = () => {
      stepLayout(graph);
      drawGraph(ctx, graph, canvas.width, canvas.height, ratio(), textColour());
      frame = window.requestAnimationFrame(tick);
    };
    frame = window.requestAnimationFrame(tick);
    return () => {
      window.cancelAnimationFrame(frame);
      window.removeEventListener("resize", fit);
    };
  }, [graph]);

  const hover = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - rect.left;
    const y = e.clientY - rect.top;
    const hit = hitNode(graph, x - rect.width / 2, y - rect.height / 2);
    setTooltip(hit ? { left: x + 12, top: y + 12, type: hit.type, label: hit.label } : null);
  };

  return (
    <div className="peltograph">
      <header className="graph-header">
        <div>
          <h1 className="graph-title">PELTO가 나에 대해 배운 것</h1>
          <p className="graph-sub">활동·업무·도피·예외가 쌓일수록 지도가 자라나요</p>
        </div>
        <button type="button" className="btn-ghost" onClick={onClose}>
          닫기
        </button>
      </header>
      <div className="graph-stage">
        <canvas ref={canvasRef} className="graph-canvas" onMouseMove={hover} onMouseLeave={() => setTooltip(null)} />
        {graph.nodes.length <= 1 && (
          <div className="graph-empty">아직 데이터가 적어요. PELTO와 며칠 일하면 여기에 나만의 지도가 그려져요.</div>
        )}
        {tooltip && (
          <div className="graph-tip" role="tooltip" style={{ left: tooltip.left, top: tooltip.top }}>
            <span style={{ color: typeColour(tooltip.type) }}>{typeName(tooltip.type)}</span> {tooltip.label}
          </div>
        )}
      </div>
      <ul className="graph-legend">
        {NODE_TYPES.map((t) => (
          <li key={t.type}>
            <span className="graph-dot" style={{ background: t.colour }} />
            {t.name}
          </li>
        ))}
      </ul>
    </div>
  );
}
