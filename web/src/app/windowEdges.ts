// Resizing the main window, which has no frame of its own, from its edges:
// a left press on the window's outer pixels resizes it from there, unless it
// lands on something the user works with at that place (a button, a field, a
// link, a scroll bar), which then takes the press as anywhere else. Nothing
// lies over the page for this: each press is looked at where it lands, so
// text selections, scroll bars and the title bar's buttons keep working up
// to the last pixel. A maximized or full-screen window has no such edge.
// The resize cursor shows exactly where a press would resize.

import { currentWindow, listen, type ResizeDirection } from "../bridge";

/** How far in from an edge a press resizes the window (page pixels). */
export const EDGE = 4;
/** How far along an edge from a corner a press resizes from that corner. */
export const CORNER = 8;

/** The edge or corner of a WIDTH × HEIGHT window at (X, Y), if any. */
export function edgeAt(x: number, y: number, width: number, height: number): ResizeDirection | null {
  if (x < 0 || y < 0 || x >= width || y >= height) return null;
  const north = y < EDGE;
  const south = y >= height - EDGE;
  const west = x < EDGE;
  const east = x >= width - EDGE;
  if (!north && !south && !west && !east) return null;
  const nearNorth = y < CORNER;
  const nearSouth = y >= height - CORNER;
  const nearWest = x < CORNER;
  const nearEast = x >= width - CORNER;
  if (nearNorth && nearWest) return "NorthWest";
  if (nearNorth && nearEast) return "NorthEast";
  if (nearSouth && nearWest) return "SouthWest";
  if (nearSouth && nearEast) return "SouthEast";
  if (north) return "North";
  if (south) return "South";
  return west ? "West" : "East";
}

/** Elements that take a press themselves, also on the window's edge. */
const OWN_PRESS = [
  "button",
  "a[href]",
  "input",
  "textarea",
  "select",
  "label",
  "summary",
  "[contenteditable]:not([contenteditable='false'])",
  "[role='button']",
  "[role='link']",
  "[role='separator']",
  "[role='slider']",
  "[role='tab']",
  "[role='menuitem']",
].join(",");

/** Whether (X, Y) lies on a scroll bar of EL (a press on a scroll bar targets its element). */
export function onScrollBar(el: Element, x: number, y: number): boolean {
  if (!(el instanceof HTMLElement)) return false;
  const style = getComputedStyle(el);
  const border = (side: "Left" | "Right" | "Top" | "Bottom") => parseFloat(style[`border${side}Width`]) || 0;
  const box = el.getBoundingClientRect();
  const right = box.right - border("Right");
  const bottom = box.bottom - border("Bottom");
  const vertical = el.offsetWidth - el.clientWidth - border("Left") - border("Right");
  const horizontal = el.offsetHeight - el.clientHeight - border("Top") - border("Bottom");
  const inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
  return inside && ((vertical > 0 && x >= right - vertical && x < right) || (horizontal > 0 && y >= bottom - horizontal && y < bottom));
}

/** The edge or corner a left press of event E would resize the window of WIN from. */
export function resizeEdge(e: MouseEvent, win: Window): ResizeDirection | null {
  const direction = edgeAt(e.clientX, e.clientY, win.innerWidth, win.innerHeight);
  if (!direction) return null;
  const target = e.target instanceof Element ? e.target : null;
  if (target && (target.closest(OWN_PRESS) || onScrollBar(target, e.clientX, e.clientY))) return null;
  return direction;
}

const CURSORS: Record<ResizeDirection, string> = {
  North: "ns",
  South: "ns",
  East: "ew",
  West: "ew",
  NorthEast: "nesw",
  SouthWest: "nesw",
  NorthWest: "nwse",
  SouthEast: "nwse",
};

/** The attribute of the root element that shows the resize cursor. */
export const CURSOR_ATTRIBUTE = "data-pelto-resize-edge";

/**
 * The native side's event saying whether the pointer is on one of the page's
 * scroll bars (payload true or false), sent whenever that changes. Scroll
 * bars drawn over the content take no room in the layout, so the page cannot
 * find them itself; the webview's own hit test can.
 */
export const SCROLL_BAR_EVENT = "pelto://pointer-on-scroll-bar";

/**
 * Resizes the window of WIN from its edges and shows the resize cursor there
 * while it is neither maximized nor full screen. Returns the function that
 * stops it.
 */
export function followWindowEdges(win: Window): () => void {
  const root = win.document.documentElement;
  // Maximized or full screen, as last asked; asked again on every change of size.
  let fitted = false;
  let asked = 0;
  const ask = () => {
    const question = ++asked;
    Promise.all([currentWindow.isMaximized(), currentWindow.isFullscreen()])
      .then(([maximized, fullscreen]) => {
        if (question === asked) fitted = maximized || fullscreen;
      })
      .catch(() => {});
  };
  // The pointer is on a scroll bar, as the native side last said.
  let onScrollBarNow = false;
  // The last move or release with no button held, while the pointer is in the window.
  let lastMove: MouseEvent | null = null;
  const edgeOf = (e: MouseEvent) => (fitted || onScrollBarNow ? null : resizeEdge(e, win));
  const showCursor = (direction: ResizeDirection | null) => {
    if (direction) root.setAttribute(CURSOR_ATTRIBUTE, CURSORS[direction]);
    else root.removeAttribute(CURSOR_ATTRIBUTE);
  };
  const onDown = (e: MouseEvent) => {
    lastMove = null;
    if (e.button !== 0) return;
    const direction = edgeOf(e);
    if (!direction) return;
    // The press is the resize's alone: no selection, focus or drag region.
    e.preventDefault();
    e.stopPropagation();
    void currentWindow.startResizeDragging(direction).catch(() => {});
  };
  const onMove = (e: MouseEvent) => {
    // A selection or scroll-bar drag keeps its own cursor.
    if (e.buttons !== 0) return;
    lastMove = e;
    showCursor(edgeOf(e));
  };
  // Once the last button is up the pointer shows what the next press does
  // where it rests: a drag may end on the edge, and no move follows then.
  const onUp = (e: MouseEvent) => onMove(e);
  const onLeave = () => {
    lastMove = null;
    showCursor(null);
  };
  // The word on the scroll bar comes a moment after the move it is about.
  let unlisten: (() => void) | null = null;
  let listening = true;
  listen<unknown>(SCROLL_BAR_EVENT, ({ payload }) => {
    onScrollBarNow = payload === true;
    if (lastMove) showCursor(edgeOf(lastMove));
  })
    .then((off) => {
      if (listening) unlisten = off;
      else off();
    })
    .catch(() => {});

  ask();
  win.addEventListener("resize", ask);
  win.addEventListener("mousedown", onDown, true);
  win.addEventListener("mousemove", onMove, true);
  win.addEventListener("mouseup", onUp, true);
  root.addEventListener("mouseleave", onLeave);
  return () => {
    asked++;
    listening = false;
    unlisten?.();
    win.removeEventListener("resize", ask);
    win.removeEventListener("mousedown", onDown, true);
    win.removeEventListener("mousemove", onMove, true);
    win.removeEventListener("mouseup", onUp, true);
    root.removeEventListener("mouseleave", onLeave);
    showCursor(null);
  };
}
