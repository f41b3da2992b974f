// Which window refreshes the session, with the real auth library and its
// timers against a stand-in for the BaaS token endpoint.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageView } from "./view";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

const LIFETIME_S = 150;
const ANSWER_DELAY_MS = 300;
const STORAGE_KEY = "sb-127-auth-token";
const user = { id: "u-1", aud: "authenticated", role: "authenticated", email: "me@example.com" };

/** The refresh tokens presented to the token endpoint, in order. */
let presented: string[] = [];
let issued = 0;

function session(n: number) {
  const now = Math.floor(Date.now() / 1000);
  return {
    access_token: `access-${n}`,
    refresh_token: `refresh-${n}`,
    token_type: "bearer",
    expires_in: LIFETIME_S,
    expires_at: now + LIFETIME_S,
    user,
  };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

async function tokenEndpoint(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if (!String(input).includes("/auth/v1/token?grant_type=refresh_token")) return json({ message: "not here" }, 404);
  presented.push(JSON.parse(String(init?.body)).refresh_token);
  // The answer takes a moment of the fake clock, as over a network: windows
  // that refresh at once overlap.
  await new Promise((answer) => setTimeout(answer, ANSWER_DELAY_MS));
  return json(session(++issued));
}

let visibility: DocumentVisibilityState = "visible";
function setVisibility(v: DocumentVisibilityState): void {
  visibility = v;
  document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
}

let disposers: (() => Promise<void>)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("fetch", vi.fn(tokenEndpoint));
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  presented = [];
  issued = 0;
  window.localStorage.setItem(STORAGE_KEY, JSON.stringify(session(0)));
});

afterEach(async () => {
  for (const d of disposers) await d();
  disposers = [];
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** Loads a window's page the way its entry does: the auth client, the token push and the refresh owner. */
async function loadWindow(view: PageView, startsVisible: boolean) {
  visibility = startsVisible ? "visible" : "hidden";
  vi.resetModules();
  const bridge = await import("../test/fakeBridge");
  bridge.resetBridge();
  const auth = await import("./auth");
  disposers.push(() => auth.authClient.dispose());
  auth.followAuthToken();
  await auth.runSessionRefresh(view);
  const pushed = () =>
    bridge.invoke.mock.calls.filter(([cmd]) => cmd === "set_auth_token").map(([, args]) => args?.token);
  return { pushed };
}

describe("the session refresh", () => {
  it.each<[string, boolean, DocumentVisibilityState[]]>([
    ["shown, then closed to the tray", true, ["hidden"]],
    ["started hidden", false, []],
    ["hidden, shown and hidden again", false, ["visible", "hidden"]],
  ])("the main window keeps refreshing while hidden (%s)", async (_name, startsVisible, changes) => {
    const { pushed } = await loadWindow("main", startsVisible);
    for (const v of changes) {
      await vi.advanceTimersByTimeAsync(1_000);
      setVisibility(v);
    }
    expect(document.visibilityState).toBe("hidden");

    // Three lifetimes hidden: the session never runs out.
    for (let s = 0; s < 3 * LIFETIME_S; s += 5) {
      await vi.advanceTimersByTimeAsync(5_000);
      const stored = JSON.parse(window.localStorage.getItem(STORAGE_KEY)!);
      expect(stored.expires_at * 1000).toBeGreaterThan(Date.now());
    }
    expect(issued).toBeGreaterThanOrEqual(3);
    // Each refresh token is spent once, always the newest one.
    expect(presented).toEqual(presented.map((_, i) => `refresh-${i}`));
    // Every refreshed token reaches the native side.
    expect(pushed()).toEqual(expect.arrayContaining(Array.from({ length: issued }, (_, i) => `access-${i + 1}`)));
    expect(pushed().at(-1)).toBe(`access-${issued}`);
  });

  it.each<[PageView]>([["voice"], ["nudge"]])(
    "the %s window, shown, leaves the refresh to the main window",
    async (view) => {
      await loadWindow(view, true);
      await vi.advanceTimersByTimeAsync(1_000);
      setVisibility("hidden");
      await vi.advanceTimersByTimeAsync(1_000);
      setVisibility("visible");
      await vi.advanceTimersByTimeAsync(2 * LIFETIME_S * 1000);
      expect(presented).toEqual([]);
    },
  );

  it("with all three windows open, only the main window spends refresh tokens", async () => {
    await loadWindow("voice", true);
    await loadWindow("nudge", true);
    await loadWindow("main", false);
    await vi.advanceTimersByTimeAsync(3 * LIFETIME_S * 1000);
    expect(issued).toBeGreaterThanOrEqual(3);
    expect(presented).toEqual(presented.map((_, i) => `refresh-${i}`));
  });
});
