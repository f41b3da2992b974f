import { useEffect } from "react";
import type { Theme } from "../store/storage";

/** Applies the colour theme (following the system for "system") and the zoom to the document. */
export function useThemeAndZoom(theme: Theme, fontScale: number): void {
  useEffect(() => {
    const root = document.documentElement;
    if (theme !== "system") {
      root.setAttribute("data-theme", theme);
      return;
    }
    const query = window.matchMedia?.("(prefers-color-scheme: light)");
    const apply = () => root.setAttribute("data-theme", query?.matches ? "light" : "dark");
    apply();
    query?.addEventListener?.("change", apply);
    return () => query?.removeEventListener?.("change", apply);
  }, [theme]);

  useEffect(() => {
    const root = document.documentElement;
    root.style.setProperty("zoom", String(fontScale));
    root.style.setProperty("--zoom", String(fontScale));
  }, [fontScale]);
}
