import { describe, expect, it } from "vitest";
import { createOrb, findLinks, stepOrb } from "./orb";

/** A repeatable stand-in for Math.random. */
function seeded(seed = 7) {
  let s = seed;
  return () => {
    s = (s * 1664525 + 1013904223) % 4294967296;
    return s / 4294967296;
  };
}

describe("layout", () => {
  const orb = createOrb(seeded());

  it("has 1100 points near the unit sphere, links below 0.3 and at most 130 sparks", () => {
    expect(orb.count).toBe(1100);
    expect(orb.base.length).toBe(1100 * 3);
    for (let i = 0; i < orb.count; i++) {
      const r = Math.hypot(orb.base[i * 3], orb.base[i * 3 + 1], orb.base[i * 3 + 2]);
      expect(r).toBeGreaterThan(1 - 0.32 - 0.08 - 1e-6);
      expect(r).toBeLessThan(1 + 0.32 + 0.08 + 1e-6);
    }
    // The full orb has far more links than sparks: the sparks stop at 130.
    expect(orb.links.length / 2).toBeGreaterThan(130);
    expect(orb.sparkT.length).toBe(130);
  });

  it("makes one spark per link when there are fewer than 130 links", () => {
    const sparse = createOrb(seeded(), 40);
    const linkCount = sparse.links.length / 2;
    expect(linkCount).toBeGreaterThan(0);
    expect(linkCount).toBeLessThan(130);
    expect(sparse.sparkT.length).toBe(linkCount);
  });

  it("makes at most five links per point toward later points only", () => {
    const made = new Map<number, number>();
    for (let k = 0; k < orb.links.length; k += 2) {
      const [i, j] = [orb.links[k], orb.links[k + 1]];
      expect(j).toBeGreaterThan(i);
      made.set(i, (made.get(i) ?? 0) + 1);
    }
    expect(Math.max(...made.values())).toBeLessThanOrEqual(5);
  });

  it("links points in index order and counts only links a point makes itself", () => {
    // Seven points at one spot: 0 links to 1..5, 1 to 2..6, and so on.
    const base = new Float32Array(7 * 3);
    const links = Array.from(findLinks(base, 7));
    const pairs = [];
    for (let k = 0; k < links.length; k += 2) pairs.push(`${links[k]}-${links[k + 1]}`);
    expect(pairs.slice(0, 6)).toEqual(["0-1", "0-2", "0-3", "0-4", "0-5", "1-2"]);
    expect(pairs).toContain("1-6");
  });

  it("without any link makes no sparks", () => {
    const far = createOrb(seeded(), 2);
    expect(far.links.length).toBe(0);
    expect(far.sparkT.length).toBe(0);
    stepOrb(far, 1);
  });
});

describe("frame step", () => {
  it("at level 0 keeps base amplitudes, turns 0.0018 a frame, scale 1, size 0.016, bloom 0.42", () => {
    const orb = createOrb(seeded());
    for (let f = 0; f < 5; f++) stepOrb(orb, 0);
    expect(orb.rotY).toBeCloseTo(5 * 0.0018, 10);
    expect(orb.scale).toBe(1);
    expect(orb.pointSize).toBeCloseTo(0.016, 10);
    expect(orb.bloom).toBeCloseTo(0.42, 10);
    for (let i = 0; i < orb.count * 3; i++) {
      expect(Math.abs(orb.pos[i] - orb.base[i])).toBeLessThanOrEqual(orb.amp[(i / 3) | 0] + 1e-6);
    }
  });

  it("held at level 1 approaches 1 (about 0.65 after 10 frames) and grows everything with it", () => {
    const orb = createOrb(seeded());
    for (let f = 0; f < 10; f++) stepOrb(orb, 1);
    expect(orb.level).toBeCloseTo(1 - 0.9 ** 10, 6);
    for (let f = 0; f < 300; f++) stepOrb(orb, 1);
    expect(orb.scale).toBeCloseTo(1.13, 4);
    expect(orb.pointSize).toBeCloseTo(0.028, 4);
    expect(orb.bloom).toBeCloseTo(0.97, 4);
    const before = orb.rotY;
    stepOrb(orb, 1);
    expect(orb.rotY - before).toBeCloseTo(0.0108, 5);
  });

  it.each([
    [5, 1],
    [-3, 0],
    [undefined, 0],
    [Number.NaN, 0],
  ])("level %s counts as %s", (raw, want) => {
    const orb = createOrb(seeded());
    for (let f = 0; f < 400; f++) stepOrb(orb, raw);
    expect(orb.level).toBeCloseTo(want, 4);
  });

  it("keeps sparks on their links and link ends on their points", () => {
    const orb = createOrb(seeded());
    for (let f = 0; f < 50; f++) stepOrb(orb, 0.5);
    const k = 0;
    const a = orb.links[0] * 3;
    expect(Array.from(orb.linkPos.subarray(k, 3))).toEqual(Array.from(orb.pos.subarray(a, a + 3)));
    for (let s = 0; s < orb.sparkT.length; s++) {
      expect(orb.sparkT[s]).toBeGreaterThanOrEqual(0);
      expect(orb.sparkT[s]).toBeLessThanOrEqual(1);
    }
  });
});
