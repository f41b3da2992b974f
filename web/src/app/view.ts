export type PageView = "nudge" | "voice" | "main";

/** The window's view from the page URL's `view` query parameter. */
export function pageView(search: string): PageView {
  const v = new URLSearchParams(search).get("view");
  return v === "nudge" || v === "voice" ? v : "main";
}
