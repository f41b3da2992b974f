// The page entry as each window loads it.
import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("./bridge", async () => (await import("./test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("./test/fakeAuth")).authModule);

const methods = ["log", "info", "debug", "warn", "error"] as const;
const saved = methods.map((m) => console[m]);
afterEach(() => {
  methods.forEach((m, i) => (console[m] = saved[i]));
  document.body.className = "";
  document.body.innerHTML = "";
  window.history.replaceState(null, "", "/");
});

async function loadPage(search: string, signedIn: boolean) {
  vi.resetModules();
  window.history.replaceState(null, "", `/${search}`);
  document.body.innerHTML = '<div id="root"></div>';
  const bridge = await import("./test/fakeBridge");
  const auth = await import("./test/fakeAuth");
  bridge.resetBridge();
  auth.resetAuth(signedIn ? auth.aSession("stored-token") : null);
  const printed = vi.spyOn(console, "error").mockImplementation(() => {});
  await import("./main");
  return { bridge, auth, printed };
}

describe("page entry", () => {
  const views: [string, string, string | null, boolean][] = [
    ["voice widget", "?view=voice", ".voice-widget", true],
    ["nudge popup", "?view=nudge", ".nudge-window", true],
    ["main window", "", ".titlebar", false],
    ["unknown view renders the main window", "?view=other", ".titlebar", false],
  ];
  it.each(views)("%s", async (_n, search, selector, transparent) => {
    const { bridge, auth, printed } = await loadPage(search, true);
    // The view's code loads on demand: a loaded machine may take a while.
    await waitFor(() => expect(document.querySelector(selector!)).not.toBeNull());
    expect(document.body.classList.contains("nudge-mode")).toBe(transparent);
    if (transparent) expect(document.querySelector(".titlebar")).toBeNull();
    // Only the main window resizes from its edges, once its view has set
    // itself up (a moment after it is drawn).
    const edgePress = { bubbles: true, cancelable: true, button: 0, clientX: innerWidth - 1, clientY: 300 };
    const pressRightEdge = () => document.body.dispatchEvent(new MouseEvent("mousedown", edgePress));
    const resize = bridge.bridgeModule.currentWindow.startResizeDragging;
    if (!transparent) {
      await waitFor(() => {
        pressRightEdge();
        expect(resize).toHaveBeenCalledWith("East");
      });
    }
    // Every window forwards its console and pushes the stored token.
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith("set_auth_token", { token: "stored-token" }));
    // Only the main window refreshes the session, whether it is seen or not.
    await waitFor(() => {
      expect(auth.fakeAuth.startAutoRefresh).toHaveBeenCalledTimes(transparent ? 0 : 1);
      expect(auth.fakeAuth.stopAutoRefresh).toHaveBeenCalledTimes(transparent ? 1 : 0);
    });
    expect(bridge.log).toHaveBeenCalledWith("info", "펠토 웹뷰 로딩됨 — 콘솔 로그 파일 기록 시작");
    console.error("boom", { a: 1 });
    expect(printed).toHaveBeenCalledWith("boom", { a: 1 });
    expect(bridge.log).toHaveBeenLastCalledWith("error", 'boom {"a":1}');
    // Nor does a press on the edge of a popup or widget later on.
    pressRightEdge();
    if (transparent) expect(resize).not.toHaveBeenCalled();
  });

  it("with a stored session the main window shows the app, without one the sign-in page", async () => {
    const { auth } = await loadPage("", true);
    await waitFor(() => expect(document.querySelector("main.helm")).not.toBeNull());
    expect(document.querySelector(".login")).toBeNull();
    // The token push is issued at load, ahead of the gate's own session read.
    expect(auth.fakeAuth.getSession.mock.calls.length).toBeGreaterThanOrEqual(2);

    const second = await loadPage("", false);
    await waitFor(() => expect(document.querySelector(".login")).not.toBeNull());
    await waitFor(() => expect(second.bridge.invoke).toHaveBeenCalledWith("set_auth_token", { token: "" }));
  });
});
