// The orb's motion without any drawing: the point layout on a noisy sphere,
// the links between near points, the sparks running along them, and one
// frame step driven by the voice level. All per-frame work happens in place.

export const POINT_COUNT = 1100;
export const LINK_DISTANCE = 0.3;
export const LINKS_PER_POINT = 5;
export const MAX_SPARKS = 130;

export interface OrbModel {
  count: number;
  base: Float32Array; // 3 per point
  pos: Float32Array; // 3 per point, current
  phase: Float32Array; // 3 per point
  speed: Float32Array; // 3 per point
  amp: Float32Array; // 1 per point
  links: Uint32Array; // 2 per link
  linkPos: Float32Array; // 6 per link
  sparkLink: Uint32Array;
  sparkT: Float32Array;
  sparkSpeed: Float32Array;
  sparkPos: Float32Array; // 3 per spark
  frame: number;
  level: number; // smoothed
  rotY: number;
  rotX: number;
  scale: number;
  pointSize: number;
  bloom: number;
}

const noise = (a: number, b: number, c: number) =>
  0.5 * Math.sin(1.7 * a + 2.3 * b) + 0.3 * Math.sin(2.9 * b - 1.3 * c) + 0.2 * Math.sin(2.1 * c + 1.1 * a);

/** A fresh random layout; `random` gives uniform numbers in [0, 1). */
export function createOrb(random: () => number = Math.random, count = POINT_COUNT): OrbModel {
  const base = new Float32Array(count * 3);
  const phase = new Float32Array(count * 3);
  const speed = new Float32Array(count * 3);
  const amp = new Float32Array(count);
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < count; i++) {
    const y0 = count > 1 ? 1 - (2 * i) / (count - 1) : 1;
    const r = Math.sqrt(Math.max(0, 1 - y0 * y0));
    const angle = i * golden + (random() - 0.5) * 0.5;
    let x = Math.cos(angle) * r;
    let y = y0;
    let z = Math.sin(angle) * r;
    const len = Math.hypot(x, y, z) || 1;
    x /= len;
    y /= len;
    z /= len;
    const radius = 1 + 0.32 * noise(2.2 * x, 2.2 * y, 2.2 * z) + (random() - 0.5) * 0.16;
    base[i * 3] = x * radius;
    base[i * 3 + 1] = y * radius;
    base[i * 3 + 2] = z * radius;
    for (let a = 0; a < 3; a++) {
      phase[i * 3 + a] = 2 * Math.PI * random();
      speed[i * 3 + a] = 0.5 + 0.95 * random();
    }
    amp[i] = 0.045 + 0.075 * random();
  }
  const links = findLinks(base, count);
  const linkCount = links.length / 2;
  const sparks = Math.min(MAX_SPARKS, linkCount);
  const sparkLink = new Uint32Array(sparks);
  const sparkT = new Float32Array(sparks);
  const sparkSpeed = new Float32Array(sparks);
  for (let s = 0; s < sparks; s++) {
    sparkLink[s] = Math.floor(random() * linkCount);
    sparkT[s] = random();
    sparkSpeed[s] = 0.004 + 0.012 * random();
  }
  return {
    count,
    base,
    pos: base.slice(),
    phase,
    speed,
    amp,
    links,
    linkPos: new Float32Array(linkCount * 6),
    sparkLink,
    sparkT,
    sparkSpeed,
    sparkPos: new Float32Array(sparks * 3),
    frame: 0,
    level: 0,
    rotY: 0,
    rotX: 0,
    scale: 1,
    pointSize: 0.016,
    bloom: 0.42,
  };
}

/** Each point links to later points closer than the link distance, at most five of its own. */
export function findLinks(base: Float32Array, count: number): Uint32Array {
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    let made = 0;
    for (let j = i + 1; j < count && made < LINKS_PER_POINT; j++) {
      const d = Math.hypot(base[i * 3] - base[j * 3], base[i * 3 + 1] - base[j * 3 + 1], base[i * 3 + 2] - base[j * 3 + 2]);
      if (d < LINK_DISTANCE) {
        out.push(i, j);
        made++;
      }
    }
  }
  return Uint32Array.from(out);
}

/** Advances one frame with the given level (clamped to 0..1; anything not a number counts as 0). */
export function stepOrb(m: OrbModel, rawLevel: unknown, random: () => number = Math.random): void {
  const n = typeof rawLevel === "number" && Number.isFinite(rawLevel) ? rawLevel : 0;
  const level = Math.max(0, Math.min(1, n));
  m.frame += 1;
  m.level += (level - m.level) * 0.1;
  const L = m.level;
  const f = m.frame;
  const swing = 1 + 1.6 * L;
  for (let i = 0; i < m.count * 3; i++) {
    m.pos[i] = m.base[i] + Math.sin(0.013 * f * m.speed[i] + m.phase[i]) * m.amp[(i / 3) | 0] * swing;
  }
  const linkCount = m.links.length / 2;
  for (let k = 0; k < linkCount; k++) {
    const a = m.links[k * 2] * 3;
    const b = m.links[k * 2 + 1] * 3;
    for (let c = 0; c < 3; c++) {
      m.linkPos[k * 6 + c] = m.pos[a + c];
      m.linkPos[k * 6 + 3 + c] = m.pos[b + c];
    }
  }
  for (let s = 0; s < m.sparkT.length; s++) {
    let t = m.sparkT[s] + m.sparkSpeed[s] + 0.02 * L;
    if (t > 1) {
      t = 0;
      m.sparkLink[s] = Math.floor(random() * linkCount);
    }
    m.sparkT[s] = t;
    const k = m.sparkLink[s];
    for (let c = 0; c < 3; c++) {
      const p = m.linkPos[k * 6 + c];
      m.sparkPos[s * 3 + c] = p + t * (m.linkPos[k * 6 + 3 + c] - p);
    }
  }
  m.rotY += 0.0018 + 0.009 * L;
  m.rotX = 0.14 * Math.sin(0.004 * f);
  m.scale = 1 + 0.13 * L;
  m.pointSize = 0.016 + 0.012 * L;
  m.bloom = 0.42 + 0.55 * L;
}
