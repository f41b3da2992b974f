// Resizing the frameless main window from its edges: where a press resizes,
// and what keeps the press for itself.
import { fireEvent, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeModule, fireBridgeEvent, listenerCount, resetBridge } from "../test/fakeBridge";
import { CURSOR_ATTRIBUTE, SCROLL_BAR_EVENT, edgeAt, followWindowEdges } from "./windowEdges";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

const W = 980;
const H = 680;

describe("edgeAt", () => {
  const cases: [number, number, string | null][] = [
    [0, 300, "West"],
    [3, 300, "West"],
    [4, 300, null],
    [979, 300, "East"],
    [976, 300, "East"],
    [975, 300, null],
    [500, 0, "North"],
    [500, 3, "North"],
    [500, 4, null],
    [500, 679, "South"],
    [500, 676, "South"],
    [500, 675, null],
    [0, 0, "NorthWest"],
    [7, 2, "NorthWest"],
    [2, 7, "NorthWest"],
    [8, 2, "North"],
    [979, 0, "NorthEast"],
    [972, 3, "NorthEast"],
    [971, 3, "North"],
    [2, 679, "SouthWest"],
    [979, 679, "SouthEast"],
    [979, 672, "SouthEast"],
    [979, 671, "East"],
    [6, 6, null],
    [500, 300, null],
    [-1, 300, null],
    [980, 300, null],
  ];
  it.each(cases)("(%i, %i) of a 980 × 680 window: %s", (x, y, edge) => expect(edgeAt(x, y, W, H)).toBe(edge));
});

describe("followWindowEdges", () => {
  let stop = () => {};

  beforeEach(() => {
    resetBridge();
    Object.assign(window, { innerWidth: W, innerHeight: H });
    document.body.innerHTML = `
      <div class="plain" style="position: fixed; inset: 0"></div>
      <button class="close">x</button>
      <a class="link" href="#"><span class="in-link">link</span></a>
      <input class="field" />
      <div class="list"></div>`;
  });
  afterEach(() => {
    stop();
    vi.mocked(bridgeModule.currentWindow.isMaximized).mockResolvedValue(false);
    vi.mocked(bridgeModule.currentWindow.isFullscreen).mockResolvedValue(false);
  });

  const el = (css: string) => document.querySelector(css)!;
  /** A left press at (x, y) on the element CSS; whether the page kept its default. */
  const press = (css: string, x: number, y: number, button = 0) =>
    fireEvent.mouseDown(el(css), { clientX: x, clientY: y, button });
  const cursor = () => document.documentElement.getAttribute(CURSOR_ATTRIBUTE);
  /**
   * Waits until the pointer resting on the plain right edge shows CURSOR:
   * the page has taken in whether the window is maximized or full screen.
   */
  const rightEdgeShows = (want: string | null) =>
    waitFor(() => {
      fireEvent.mouseMove(el(".plain"), { clientX: W - 1, clientY: 300 });
      expect(cursor()).toBe(want);
    });

  it("a left press on a plain edge or corner resizes from there and does nothing else", async () => {
    stop = followWindowEdges(window);
    await rightEdgeShows("ew");
    const cases: [number, number, string][] = [
      [979, 300, "East"],
      [1, 300, "West"],
      [500, 1, "North"],
      [500, 678, "South"],
      [978, 678, "SouthEast"],
    ];
    for (const [x, y, direction] of cases) {
      bridgeModule.currentWindow.startResizeDragging.mockClear();
      expect(press(".plain", x, y)).toBe(false);
      expect(bridgeModule.currentWindow.startResizeDragging).toHaveBeenCalledExactlyOnceWith(direction);
    }
  });

  it("other presses are left to the page", async () => {
    stop = followWindowEdges(window);
    await rightEdgeShows("ew");
    // A scroll bar 10 px wide along the list's right side, at the window's edge.
    const list = el(".list") as HTMLElement;
    Object.defineProperties(list, { offsetWidth: { value: 300 }, clientWidth: { value: 290 } });
    list.getBoundingClientRect = () => DOMRect.fromRect({ x: W - 300, y: 100, width: 300, height: 400 });
    const cases: [string, string, number, number, number][] = [
      ["inside the window", ".plain", 500, 300, 0],
      ["the right button", ".plain", 979, 300, 2],
      ["a button", ".close", 979, 0, 0],
      ["inside a link", ".in-link", 0, 300, 0],
      ["a field", ".field", 500, 679, 0],
      ["a scroll bar", ".list", 978, 300, 0],
    ];
    for (const [name, css, x, y, button] of cases) {
      expect(press(css, x, y, button), name).toBe(true);
    }
    expect(bridgeModule.currentWindow.startResizeDragging).not.toHaveBeenCalled();
  });

  it.each([
    ["maximized", "isMaximized"],
    ["full screen", "isFullscreen"],
  ] as const)("%s, the window has no resize edge until it is restored", async (_name, query) => {
    vi.mocked(bridgeModule.currentWindow[query]).mockResolvedValue(true);
    stop = followWindowEdges(window);
    await rightEdgeShows(null);
    expect(press(".plain", 979, 300)).toBe(true);
    expect(bridgeModule.currentWindow.startResizeDragging).not.toHaveBeenCalled();

    vi.mocked(bridgeModule.currentWindow[query]).mockResolvedValue(false);
    fireEvent(window, new Event("resize"));
    await rightEdgeShows("ew");
    expect(press(".plain", 979, 300)).toBe(false);
    expect(bridgeModule.currentWindow.startResizeDragging).toHaveBeenCalledExactlyOnceWith("East");
  });

  it("on a scroll bar, as the native side says, shows no resize cursor and leaves the press alone", async () => {
    // Scroll bars drawn over the content take no room, so only the native
    // side knows where they are; its word comes a moment after the move.
    stop = followWindowEdges(window);
    await rightEdgeShows("ew");
    await waitFor(() => expect(listenerCount(SCROLL_BAR_EVENT)).toBe(1));
    const resize = bridgeModule.currentWindow.startResizeDragging;

    fireBridgeEvent(SCROLL_BAR_EVENT, true);
    expect(cursor(), "the pointer resting on the edge").toBeNull();
    fireEvent.mouseMove(el(".plain"), { clientX: W - 1, clientY: H - 1 });
    expect(cursor(), "moved to the corner on the scroll bar").toBeNull();
    expect(press(".plain", W - 1, H - 1)).toBe(true);
    expect(resize).not.toHaveBeenCalled();
    // A drag may be on since the press: its cursor stays.
    fireBridgeEvent(SCROLL_BAR_EVENT, false);
    expect(cursor(), "after the press").toBeNull();

    fireBridgeEvent(SCROLL_BAR_EVENT, true);
    fireEvent.mouseMove(el(".plain"), { clientX: W - 1, clientY: 300 });
    expect(cursor()).toBeNull();
    fireBridgeEvent(SCROLL_BAR_EVENT, false);
    expect(cursor(), "off the scroll bar, resting on the edge").toBe("ew");
    expect(press(".plain", W - 1, 300)).toBe(false);
    expect(resize).toHaveBeenCalledExactlyOnceWith("East");

    // Once the pointer has left the window, the word changes no cursor.
    fireEvent.mouseLeave(document.documentElement);
    fireBridgeEvent(SCROLL_BAR_EVENT, true);
    fireBridgeEvent(SCROLL_BAR_EVENT, false);
    expect(cursor()).toBeNull();
    stop();
    expect(listenerCount(SCROLL_BAR_EVENT)).toBe(0);
  });

  it("shows the resize cursor where a press would resize, and not during a drag", async () => {
    stop = followWindowEdges(window);
    await rightEdgeShows("ew");
    const root = document.documentElement;
    const moves: [string, number, number, number, string | null][] = [
      [".plain", 979, 300, 0, "ew"],
      [".plain", 500, 300, 0, null],
      [".plain", 500, 1, 0, "ns"],
      [".plain", 979, 679, 0, "nwse"],
      [".plain", 979, 0, 0, "nesw"],
      [".close", 979, 0, 0, null],
      // A selection dragged to the edge keeps the page's cursor.
      [".plain", 979, 300, 1, null],
    ];
    for (const [css, x, y, buttons, cursor] of moves) {
      fireEvent.mouseMove(el(css), { clientX: x, clientY: y, buttons });
      expect(root.getAttribute(CURSOR_ATTRIBUTE), `${css} (${x}, ${y})`).toBe(cursor);
    }
    fireEvent.mouseMove(el(".plain"), { clientX: 1, clientY: 300 });
    fireEvent.mouseLeave(root);
    expect(root.hasAttribute(CURSOR_ATTRIBUTE)).toBe(false);
    stop();
    press(".plain", 979, 300);
    expect(bridgeModule.currentWindow.startResizeDragging).not.toHaveBeenCalled();
  });

  it("a drag released on the edge shows at once what a press there does, with no move after", async () => {
    stop = followWindowEdges(window);
    await rightEdgeShows("ew");
    const root = document.documentElement;
    /** The pointer rests inside, and the left button goes down there. */
    const pressInside = () => {
      fireEvent.mouseMove(el(".plain"), { clientX: 500, clientY: 300 });
      expect(press(".plain", 500, 300)).toBe(true);
      fireEvent.mouseMove(el(".plain"), { clientX: 520, clientY: 310, buttons: 1 });
    };
    const releases: [string, number, number, number, number, string | null][] = [
      // A selection dragged from inside to the bottom edge or corner.
      [".plain", 500, 679, 0, 0, "ns"],
      [".plain", 979, 679, 0, 0, "nwse"],
      // Released inside, or on a button at the edge: no resize there.
      [".plain", 500, 300, 0, 0, null],
      [".close", 979, 0, 0, 0, null],
      // The right button comes up while the left one is still held: the drag goes on.
      [".plain", 979, 679, 2, 1, null],
    ];
    for (const [css, x, y, button, buttons, want] of releases) {
      pressInside();
      fireEvent.mouseMove(el(css), { clientX: x, clientY: y, buttons: 1 | (button === 2 ? 2 : 0) });
      expect(cursor(), `dragging to ${css} (${x}, ${y})`).toBeNull();
      fireEvent.mouseUp(el(css), { clientX: x, clientY: y, button, buttons });
      expect(root.getAttribute(CURSOR_ATTRIBUTE), `released at ${css} (${x}, ${y})`).toBe(want);
    }

    // What the cursor says is what the next press does.
    pressInside();
    fireEvent.mouseMove(el(".plain"), { clientX: 979, clientY: 679, buttons: 1 });
    fireEvent.mouseUp(el(".plain"), { clientX: 979, clientY: 679, button: 0, buttons: 0 });
    expect(cursor()).toBe("nwse");
    expect(press(".plain", 979, 679)).toBe(false);
    expect(bridgeModule.currentWindow.startResizeDragging).toHaveBeenCalledExactlyOnceWith("SouthEast");

    // On a scroll bar, as the native side says, the release shows no resize cursor.
    await waitFor(() => expect(listenerCount(SCROLL_BAR_EVENT)).toBe(1));
    pressInside();
    fireBridgeEvent(SCROLL_BAR_EVENT, true);
    fireEvent.mouseMove(el(".plain"), { clientX: 979, clientY: 300, buttons: 1 });
    fireEvent.mouseUp(el(".plain"), { clientX: 979, clientY: 300, button: 0, buttons: 0 });
    expect(cursor()).toBeNull();
    fireBridgeEvent(SCROLL_BAR_EVENT, false);
    expect(cursor(), "the scroll bar left behind the resting pointer").toBe("ew");
  });
});
