// The learned map's graph: nodes for the user, the main tasks, the digest's
// sessions with their apps and the exception reasons, a force layout that
// moves them one step per frame, the drawing and the hover hit test.

import { isRecord, keys, readRaw, type StoreKey } from "../../store/storage";

export type NodeType = "self" | "task" | "session" | "escape" | "app" | "exception";

export interface GraphNode {
  id: string;
  label: string;
  type: NodeType;
  /** CSS pixels from the canvas centre. */
  x: number;
  y: number;
  vx: number;
  vy: number;
  r: number;
}

export interface GraphLink {
  source: string;
  target: string;
}

export const NODE_TYPES: readonly { type: NodeType; colour: string; name: string; r: number }[] = [
  { type: "self", colour: "#b39dff", name: "나", r: 13 },
  { type: "task", colour: "#6ea8ff", name: "메인 업무", r: 9 },
  { type: "session", colour: "#5fe0c0", name: "활동", r: 7 },
  { type: "escape", colour: "#ffce6b", name: "도피", r: 7 },
  { type: "app", colour: "#aab2cc", name: "앱", r: 5 },
  { type: "exception", colour: "#ff8fae", name: "예외 사유", r: 5 },
];

const FALLBACK_COLOUR = "#8888aa";

export function typeColour(type: string): string {
  return NODE_TYPES.find((t) => t.type === type)?.colour ?? FALLBACK_COLOUR;
}

export function typeName(type: string): string {
  return NODE_TYPES.find((t) => t.type === type)?.name ?? "";
}

function radiusOf(type: NodeType): number {
  return NODE_TYPES.find((t) => t.type === type)?.r ?? 5;
}

/** The stored JSON of a key; the default when it is absent, does not parse or is null. */
export function readStoredJson(key: StoreKey, fallback: unknown): unknown {
  try {
    const v = JSON.parse(readRaw(key) ?? "null") as unknown;
    return v === null ? fallback : v;
  } catch {
    return fallback;
  }
}

/** "#rrggbb" with an alpha → "rgba(r, g, b, a)". */
export function hexToRgba(hex: string, alpha: number): string {
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return `rgba(${n(1)}, ${n(3)}, ${n(5)}, ${alpha})`;
}

export class Graph {
  readonly nodes: GraphNode[] = [];
  readonly links: GraphLink[] = [];
  private readonly byId = new Map<string, GraphNode>();

  constructor(private readonly random: () => number = Math.random) {}

  /** Adds a node once per id; a later request returns the existing node unchanged. */
  node(id: string, label: string, type: NodeType): GraphNode {
    const found = this.byId.get(id);
    if (found) return found;
    const n: GraphNode = {
      id,
      label,
      type,
      x: this.random() * 360 - 180,
      y: this.random() * 360 - 180,
      vx: 0,
      vy: 0,
      r: radiusOf(type),
    };
    this.nodes.push(n);
    this.byId.set(id, n);
    return n;
  }

  /** Adds a link between two different non-empty ids; the same pair may be added again. */
  link(source: string, target: string): void {
    if (source === "" || target === "" || source === target) return;
    this.links.push({ source, target });
  }

  get(id: string): GraphNode | undefined {
    return this.byId.get(id);
  }
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The graph of what the store holds now. */
export function buildGraph(random: () => number = Math.random): Graph {
  const g = new Graph(random);
  g.node("self", "나", "self");

  list(readStoredJson(keys.mainTasks, [])).forEach((task, d) => {
    if (typeof task !== "string") return;
    g.node(`task:${d}`, task, "task");
    g.link("self", `task:${d}`);
  });

  const digest = readStoredJson(keys.aiSessions, {});
  const sessions = isRecord(digest) ? list(digest.sessions) : [];
  sessions.forEach((s, d) => {
    if (!isRecord(s)) return;
    const id = `sess:${d}`;
    g.node(id, text(s.label) || "활동", s.category === "escape" ? "escape" : "session");
    g.link("self", id);
    for (const app of list(s.apps)) {
      if (typeof app !== "string") continue;
      g.node(`app:${app}`, app, "app");
      g.link(id, `app:${app}`);
    }
  });

  list(readStoredJson(keys.exceptions, [])).forEach((e, d) => {
    if (!isRecord(e)) return;
    const app = text(e.app);
    if (app !== "") {
      g.node(`app:${app}`, app, "app");
      g.link("self", `app:${app}`);
    }
    g.node(`exc:${d}`, text(e.reason) || "예외", "exception");
    g.link(`exc:${d}`, app !== "" ? `app:${app}` : "self");
  });
  return g;
}

const CENTRE_PULL = 0.0016;
const REPULSION = 1600;
const REST_LENGTH = 78;
const SPRING = 0.018;
const DAMPING = 0.86;

/** One step of the force layout. */
export function stepLayout(g: Graph): void {
  const { nodes } = g;
  for (let i = 0; i < nodes.length; i++) {
    const a = nodes[i];
    a.vx += -a.x * CENTRE_PULL;
    a.vy += -a.y * CENTRE_PULL;
    for (let j = i + 1; j < nodes.length; j++) {
      const o = nodes[j];
      const dx = a.x - o.x;
      const dy = a.y - o.y;
      const q = dx * dx + dy * dy || 1;
      const len = Math.sqrt(q);
      const f = REPULSION / q;
      const fx = (dx / len) * f;
      const fy = (dy / len) * f;
      a.vx += fx;
      a.vy += fy;
      o.vx -= fx;
      o.vy -= fy;
    }
  }
  for (const l of g.links) {
    const s = g.get(l.source);
    const t = g.get(l.target);
    if (!s || !t) continue;
    const dx = t.x - s.x;
    const dy = t.y - s.y;
    const len = Math.sqrt(dx * dx + dy * dy) || 1;
    const k = (len - REST_LENGTH) * SPRING;
    s.vx += (dx / len) * k;
    s.vy += (dy / len) * k;
    t.vx -= (dx / len) * k;
    t.vy -= (dy / len) * k;
  }
  for (const n of nodes) {
    n.vx *= DAMPING;
    n.vy *= DAMPING;
    n.x += n.vx;
    n.y += n.vy;
  }
}

/** The label drawn under a node: the first 13 characters and "…" when longer than 14. */
export function nodeLabel(label: string): string {
  const chars = Array.from(label);
  return chars.length > 14 ? `${chars.slice(0, 13).join("")}…` : label;
}

/** Labels are drawn for the user and the main tasks only. */
export function hasLabel(n: GraphNode): boolean {
  return n.r >= 9 || n.type === "self";
}

/** The first node whose centre is closer than its radius + 4 to the point (CSS px from the centre). */
export function hitNode(g: Graph, x: number, y: number): GraphNode | null {
  for (const n of g.nodes) {
    if (Math.hypot(n.x - x, n.y - y) < n.r + 4) return n;
  }
  return null;
}

export const LABEL_FONT = '11px "Pretendard Variable", Pretendard, sans-serif';

/** Draws the graph on a canvas whose pixel size is its CSS size × `ratio`. */
export function drawGraph(
  ctx: CanvasRenderingContext2D,
  g: Graph,
  width: number,
  height: number,
  ratio: number,
  textColour: string,
): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.translate(width / 2, height / 2);
  ctx.scale(ratio, ratio);

  ctx.lineWidth = 1;
  ctx.strokeStyle = "rgba(151,117,250,0.12)";
  for (const l of g.links) {
    const s = g.get(l.source);
    const t = g.get(l.target);
    if (!s || !t) continue;
    ctx.beginPath();
    ctx.moveTo(s.x, s.y);
    ctx.lineTo(t.x, t.y);
    ctx.stroke();
  }

  ctx.globalCompositeOperation = "lighter";
  for (const n of g.nodes) {
    const colour = typeColour(n.type);
    const rim = n.r * 4.2;
    const glow = ctx.createRadialGradient(n.x, n.y, 0, n.x, n.y, rim);
    glow.addColorStop(0, hexToRgba(colour, 0.55));
    glow.addColorStop(0.4, hexToRgba(colour, 0.15));
    glow.addColorStop(1, hexToRgba(colour, 0));
    ctx.fillStyle = glow;
    ctx.beginPath();
    ctx.arc(n.x, n.y, rim, 0, Math.PI * 2);
    ctx.fill();
  }

  ctx.globalCompositeOperation = "source-over";
  for (const n of g.nodes) {
    ctx.fillStyle = "rgba(255,255,255,0.92)";
    ctx.beginPath();
    ctx.arc(n.x, n.y, n.r * 0.55, 0, Math.PI * 2);
    ctx.fill();
    ctx.strokeStyle = typeColour(n.type);
    ctx.lineWidth = 1.6;
    ctx.beginPath();
    ctx.arc(n.x, n.y, n.r, 0, Math.PI * 2);
    ctx.stroke();
  }

  // The page bundles Pretendard as its variable family; name it first so the
  // labels use the loaded font, not a system fallback that may lack Hangul.
  ctx.font = LABEL_FONT;
  ctx.textAlign = "center";
  ctx.fillStyle = textColour;
  for (const n of g.nodes) {
    if (hasLabel(n)) ctx.fillText(nodeLabel(n.label), n.x, n.y + n.r + 13);
  }
}
