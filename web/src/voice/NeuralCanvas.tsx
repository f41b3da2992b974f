/**
 * The voice widget's particle orb: a slowly turning sphere of glowing points
 * joined by faint links with sparks running along them, under a bloom glow.
 * The level (0..1) makes it swing wider, turn faster, grow and glow.
 * Without WebGL the container stays empty and the widget works on.
 */
import { useEffect, useRef, type MutableRefObject } from "react";
import {
  AdditiveBlending,
  BufferAttribute,
  BufferGeometry,
  Color,
  Group,
  LineBasicMaterial,
  LineSegments,
  PerspectiveCamera,
  Points,
  PointsMaterial,
  Scene,
  Vector2,
  WebGLRenderer,
} from "three";
import { EffectComposer } from "three/examples/jsm/postprocessing/EffectComposer.js";
import { RenderPass } from "three/examples/jsm/postprocessing/RenderPass.js";
import { UnrealBloomPass } from "three/examples/jsm/postprocessing/UnrealBloomPass.js";
import { createOrb, stepOrb } from "./orb";

export const DEFAULT_CANVAS_COLOR = "#22d3ee";

export interface NeuralCanvasProps {
  color?: string;
  levelRef: MutableRefObject<number>;
}

/** Builds the scene into the container; returns its tear-down. Throws when WebGL cannot be had. */
function buildOrbScene(box: HTMLElement, color: string, levelRef: MutableRefObject<number>): () => void {
  let width = box.clientWidth || 300;
  let height = box.clientHeight || 300;

  const renderer = new WebGLRenderer({ alpha: true, antialias: true });
  const camera = new PerspectiveCamera(50, width / height, 0.1, 100);
  camera.position.set(0, 0, 4.6);
  camera.lookAt(0, 0, 0);
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.setSize(width, height);
  renderer.setClearColor(0x000000, 1);
  box.appendChild(renderer.domElement);

  const base = new Color(color);
  const light = base.clone().lerp(new Color(0xffffff), 0.35);
  const scene = new Scene();
  const group = new Group();
  scene.add(group);

  const orb = createOrb();
  const look = { transparent: true, blending: AdditiveBlending, depthWrite: false } as const;

  const pointGeo = new BufferGeometry();
  const pointAttr = new BufferAttribute(orb.pos, 3);
  pointGeo.setAttribute("position", pointAttr);
  const pointMat = new PointsMaterial({ ...look, color: light, opacity: 0.55, size: 0.016, sizeAttenuation: true });
  group.add(new Points(pointGeo, pointMat));

  const linkGeo = new BufferGeometry();
  const linkAttr = new BufferAttribute(orb.linkPos, 3);
  linkGeo.setAttribute("position", linkAttr);
  const linkMat = new LineBasicMaterial({ ...look, color: base, opacity: 0.12 });
  group.add(new LineSegments(linkGeo, linkMat));

  const sparkGeo = new BufferGeometry();
  const sparkAttr = new BufferAttribute(orb.sparkPos, 3);
  sparkGeo.setAttribute("position", sparkAttr);
  const sparkMat = new PointsMaterial({ ...look, color: light, opacity: 0.85, size: 0.045, sizeAttenuation: true });
  group.add(new Points(sparkGeo, sparkMat));

  const composer = new EffectComposer(renderer);
  composer.addPass(new RenderPass(scene, camera));
  const bloom = new UnrealBloomPass(new Vector2(width, height), 0.42, 0.4, 0.2);
  composer.addPass(bloom);

  let raf = 0;
  const frame = () => {
    stepOrb(orb, levelRef.current);
    pointAttr.needsUpdate = true;
    linkAttr.needsUpdate = true;
    sparkAttr.needsUpdate = true;
    group.rotation.y = orb.rotY;
    group.rotation.x = orb.rotX;
    group.scale.setScalar(orb.scale);
    pointMat.size = orb.pointSize;
    bloom.strength = orb.bloom;
    composer.render();
    raf = requestAnimationFrame(frame);
  };
  raf = requestAnimationFrame(frame);

  const watch =
    typeof ResizeObserver === "undefined"
      ? null
      : new ResizeObserver(() => {
          width = box.clientWidth || width;
          height = box.clientHeight || height;
          camera.aspect = width / height;
          camera.updateProjectionMatrix();
          renderer.setSize(width, height);
          composer.setSize(width, height);
        });
  watch?.observe(box);

  return () => {
    cancelAnimationFrame(raf);
    watch?.disconnect();
    for (const g of [pointGeo, linkGeo, sparkGeo]) g.dispose();
    for (const m of [pointMat, linkMat, sparkMat]) m.dispose();
    composer.dispose();
    renderer.dispose();
    renderer.domElement.remove();
  };
}

export function NeuralCanvas({ color, levelRef }: NeuralCanvasProps) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let teardown: (() => void) | null = null;
    try {
      teardown = buildOrbScene(el, color || DEFAULT_CANVAS_COLOR, levelRef);
    } catch (e) {
      // No WebGL here: the widget goes on without its orb.
      console.warn("[orb] WebGL를 쓸 수 없어요:", e instanceof Error ? e.message : String(e));
      el.replaceChildren();
    }
    return () => teardown?.();
  }, [color, levelRef]);

  return <div ref={box} className="neural-canvas" aria-hidden="true" />;
}
