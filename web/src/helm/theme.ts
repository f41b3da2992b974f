import { useEffect } from "react";
import type { Theme } from "../store/storage";

/**
 * Applies the colour theme (following the system for "system") and the zoom
 * to the document while `Helm` is mounted. When it goes away (sign-out) both
 * return to the defaults, so the sign-in page always looks the same.
 */
export function useThemeAndZoom(theme: Theme, fontScale: number): void {
  useEffect(() => {
    const root = document.documentElement;
    const reset = () => root.removeAttribute("data-theme");
    if (theme !== "system") {
      root.setAttribute("data-theme", theme);
      return reset;
    }
    const query = window.matchMedia?.("(prefers-color-scheme: light)");
    const apply = () => root.setAttribute("data-theme", query?.matches ? "light" : "dark");
    apply();
    query?.addEventListener?.("change", apply);
    return () => {
      query?.removeEventListener?.("change", apply);
      reset();
    };
  }, [theme]);

  useEffect(() => {
    const root = document.documentElement;
    root.style.setProperty("zoom", String(fontScale));
    return () => {
      root.style.removeProperty("zoom");
    };
  }, [fontScale]);
}
