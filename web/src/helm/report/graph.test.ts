import { afterEach, describe, expect, it } from "vitest";
import { keys } from "../../store/storage";
import {
  Graph,
  buildGraph,
  drawGraph,
  hexToRgba,
  hitNode,
  nodeLabel,
  readStoredJson,
  stepLayout,
  type GraphNode,
} from "./graph";

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const centre = () => 0.5; // every new node at 0,0
const summary = (g: Graph) => ({
  nodes: g.nodes.map((n) => `${n.id}|${n.label}|${n.type}|${n.r}`),
  links: g.links.map((l) => `${l.source}>${l.target}`),
});

afterEach(() => window.localStorage.clear());

describe("readStoredJson and hexToRgba", () => {
  it.each([
    ["absent", null, "D"],
    ["null", "null", "D"],
    ["not JSON", "{bad", "D"],
    ["a list", "[1]", [1]],
    ["a string", '"x"', "x"],
  ])("%s", (_n, raw, expected) => {
    if (raw !== null) window.localStorage.setItem(keys.mainTasks, raw);
    expect(readStoredJson(keys.mainTasks, "D")).toEqual(expected);
  });

  it("writes the three channels in decimal with the alpha", () => {
    expect(hexToRgba("#b39dff", 0.55)).toBe("rgba(179, 157, 255, 0.55)");
    expect(hexToRgba("#8888aa", 0)).toBe("rgba(136, 136, 170, 0)");
  });
});

describe("building the graph", () => {
  it("an empty store gives the user alone", () => {
    expect(summary(buildGraph(centre))).toEqual({ nodes: ["self|나|self|13"], links: [] });
  });

  it.each([
    ["main tasks that are not a list", { [keys.mainTasks]: '{"a":1}' }],
    ["sessions that are not a list", { [keys.aiSessions]: '{"date":"2026-01-01","sessions":5}' }],
    ["sessions stored as a list", { [keys.aiSessions]: "[]" }],
    ["unparseable exceptions", { [keys.exceptions]: "[{" }],
  ])("%s add nothing", (_n, store) => {
    put(store);
    expect(buildGraph(centre).nodes).toHaveLength(1);
  });

  it("main tasks, sessions of any date with their apps, and exceptions", () => {
    put({
      [keys.mainTasks]: '["사업계획서","투자 IR"]',
      [keys.aiSessions]: JSON.stringify({
        date: "2020-01-01",
        sessions: [
          { label: "문서 작업", category: "main", apps: ["Word", "Chrome"] },
          { label: "", category: "escape", apps: ["YouTube", "Chrome"] },
        ],
      }),
      [keys.exceptions]: JSON.stringify([
        { reason: "자료 조사", app: "YouTube", at: "2026-12-17T01:00:00Z" },
        { reason: "", app: "YouTube", at: "2026-12-17T02:00:00Z" },
        { reason: "회의", app: "", at: "2026-12-17T03:00:00Z" },
      ]),
    });
    expect(summary(buildGraph(centre))).toEqual({
      nodes: [
        "self|나|self|13",
        "task:0|사업계획서|task|9",
        "task:1|투자 IR|task|9",
        "sess:0|문서 작업|session|7",
        "app:Word|Word|app|5",
        "app:Chrome|Chrome|app|5",
        "sess:1|활동|escape|7",
        "app:YouTube|YouTube|app|5",
        "exc:0|자료 조사|exception|5",
        "exc:1|예외|exception|5",
        "exc:2|회의|exception|5",
      ],
      links: [
        "self>task:0",
        "self>task:1",
        "self>sess:0",
        "sess:0>app:Word",
        "sess:0>app:Chrome",
        "self>sess:1",
        "sess:1>app:YouTube",
        "sess:1>app:Chrome",
        "self>app:YouTube",
        "exc:0>app:YouTube",
        "self>app:YouTube",
        "exc:1>app:YouTube",
        "exc:2>self",
      ],
    });
  });

  it("adds a node once per id and links only two different non-empty ids", () => {
    const g = new Graph(() => 0.25);
    const a = g.node("a", "first", "task");
    expect(a).toMatchObject({ x: -90, y: -90, vx: 0, vy: 0, r: 9 });
    expect(g.node("a", "second", "app")).toBe(a);
    expect(a.label).toBe("first");
    g.link("a", "a");
    g.link("", "a");
    g.link("a", "");
    g.link("a", "b");
    g.link("a", "b");
    expect(g.links).toHaveLength(2);
  });
});

describe("layout and labels", () => {
  const at = (g: Graph, id: string, x: number, y: number): GraphNode => {
    const n = g.node(id, id, "app");
    n.x = x;
    n.y = y;
    return n;
  };

  it("pulls to the centre and pushes two nodes apart", () => {
    const g = new Graph();
    const a = at(g, "a", -10, 0);
    const b = at(g, "b", 10, 0);
    stepLayout(g);
    // A: +0.016 pull, −4 push; B: +4 push, −0.016 pull; then × 0.86.
    expect(a.vx).toBeCloseTo(-3.984 * 0.86, 10);
    expect(a.x).toBeCloseTo(-10 - 3.984 * 0.86, 10);
    expect(b.x).toBeCloseTo(10 + 3.984 * 0.86, 10);
    expect(a.y).toBe(0);
  });

  it("a link pulls its ends to 78 px, each copy again", () => {
    const once = new Graph();
    const twice = new Graph();
    for (const g of [once, twice]) {
      at(g, "s", -100, 0);
      at(g, "t", 100, 0);
      g.link("s", "t");
    }
    twice.link("s", "t");
    stepLayout(once);
    stepLayout(twice);
    // pull 0.16, push −1600/40000 = −0.04, spring (200 − 78) × 0.018 = 2.196 per copy
    expect(once.get("s")!.vx).toBeCloseTo((0.16 - 0.04 + 2.196) * 0.86, 10);
    expect(twice.get("s")!.vx).toBeCloseTo((0.16 - 0.04 + 2 * 2.196) * 0.86, 10);
    expect(once.get("t")!.vx).toBeCloseTo(-once.get("s")!.vx, 10);
  });

  it("nodes on the same spot stay finite", () => {
    const g = new Graph(centre);
    g.node("a", "a", "app");
    g.node("b", "b", "app");
    g.link("a", "b");
    for (let i = 0; i < 5; i++) stepLayout(g);
    for (const n of g.nodes) expect([n.x, n.y, n.vx, n.vy].every(Number.isFinite)).toBe(true);
  });

  it.each([
    ["14 characters stay", "가나다라마바사아자차카타파하", "가나다라마바사아자차카타파하"],
    ["15 are cut to 13 and …", "가나다라마바사아자차카타파하거", "가나다라마바사아자차카타파…"],
    ["20 are cut to 13 and …", "Q3 사업계획서 초안 완성하고 검토하기", "Q3 사업계획서 초안 완…"],
  ])("label: %s", (_n, label, drawn) => {
    expect(nodeLabel(label)).toBe(drawn);
  });

  it("hit test: the first node in order within r + 4", () => {
    const g = new Graph();
    at(g, "a", 0, 0); // r 5 → hit below 9
    at(g, "b", 5, 0);
    expect(hitNode(g, 8.9, 0)?.id).toBe("a");
    expect(hitNode(g, 9, 0)?.id).toBe("b");
    expect(hitNode(g, 14, 0)).toBeNull();
  });
});

describe("drawing", () => {
  it("links, glow, cores and labels of the user and the main tasks only", () => {
    const calls: string[] = [];
    const record = (name: string) => (...args: unknown[]) => {
      calls.push(`${name}(${args.map((a) => (typeof a === "number" ? +a.toFixed(2) : String(a))).join(",")})`);
      if (name === "createRadialGradient") return { addColorStop: record("stop") };
    };
    const ctx = new Proxy({} as Record<string, unknown>, {
      get: (_t, p) => record(String(p)),
      set: (_t, p, v) => {
        calls.push(`${String(p)}=${typeof v === "string" ? v : typeof v}`);
        return true;
      },
    }) as unknown as CanvasRenderingContext2D;
    const g = new Graph(centre);
    g.node("self", "나", "self");
    g.node("task:0", "가나다라마바사아자차카타파하거", "task").y = 20;
    g.node("app:X", "X", "app");
    g.link("self", "task:0");
    drawGraph(ctx, g, 400, 300, 2, "#123456");
    const at = (c: string) => calls.indexOf(c);
    expect(calls.slice(0, 4)).toEqual(["setTransform(1,0,0,1,0,0)", "clearRect(0,0,400,300)", "translate(200,150)", "scale(2,2)"]);
    expect(at("strokeStyle=rgba(151,117,250,0.12)")).toBeLessThan(at("globalCompositeOperation=lighter"));
    expect(calls).toContain("stop(0,rgba(179, 157, 255, 0.55))");
    expect(calls).toContain("stop(0.4,rgba(110, 168, 255, 0.15))");
    expect(calls).toContain("createRadialGradient(0,0,0,0,0,54.6)");
    expect(at("globalCompositeOperation=source-over")).toBeGreaterThan(at("globalCompositeOperation=lighter"));
    expect(calls).toContain("arc(0,0,7.15,0,6.28)");
    expect(calls.filter((c) => c.startsWith("fillText"))).toEqual([
      "fillText(나,0,26)",
      "fillText(가나다라마바사아자차카타파…,0,42)",
    ]);
    expect(calls).toContain("fillStyle=#123456");
    expect(calls).toContain('font=11px "Pretendard Variable", Pretendard, sans-serif');
  });
});
