import { render } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { NeuralCanvas } from "./NeuralCanvas";

it("without WebGL leaves an empty container hidden from assistive technology", () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const jsdomNoise = vi.spyOn(console, "error").mockImplementation(() => {});
  const { container, unmount } = render(<NeuralCanvas color="#9775fa" levelRef={{ current: 0.5 }} />);
  const box = container.querySelector(".neural-canvas")!;
  expect(box.getAttribute("aria-hidden")).toBe("true");
  expect(box.childElementCount).toBe(0);
  expect(warn).toHaveBeenCalled();
  unmount();
  warn.mockRestore();
  jsdomNoise.mockRestore();
});
