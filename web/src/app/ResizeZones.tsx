import "./resizeZones.css";
import { currentWindow, type ResizeDirection } from "../bridge";

/** The zones, by their place on the window's frame. */
export const RESIZE_ZONES: [string, ResizeDirection][] = [
  ["n", "North"],
  ["s", "South"],
  ["e", "East"],
  ["w", "West"],
  ["ne", "NorthEast"],
  ["nw", "NorthWest"],
  ["se", "SouthEast"],
  ["sw", "SouthWest"],
];

/**
 * Thin zones along the edges and corners of the main window (which has no
 * frame of its own): a left press in one resizes the window from there.
 */
export function ResizeZones() {
  return (
    <>
      {RESIZE_ZONES.map(([place, direction]) => (
        <div
          key={place}
          className={`resize-zone resize-${place}`}
          aria-hidden="true"
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            void currentWindow.startResizeDragging(direction).catch(() => {});
          }}
        />
      ))}
    </>
  );
}
