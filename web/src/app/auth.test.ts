import { beforeEach, describe, expect, it, vi } from "vitest";
import { aSession, AuthClient, resetAuth, setSession } from "../test/fakeAuth";
import { invoke, resetBridge } from "../test/fakeBridge";
import {
  AUTH_NEEDED_EVENT,
  currentAccessToken,
  flagAuthNeeded,
  followAuthToken,
  gatewayUrl,
  namedFetch,
  pushAuthToken,
} from "./auth";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("../test/fakeAuth")).authModule);

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetBridge();
  resetAuth();
});

describe("the auth client", () => {
  it("points at the local stand-in by default and keeps the session", () => {
    expect(AuthClient).toHaveBeenCalledWith({
      url: "http://127.0.0.1:54321/auth/v1",
      headers: { Authorization: "Bearer sb_publishable_pelto_local", apikey: "sb_publishable_pelto_local" },
      // The key the full client library keeps the session under: a stored session stays valid.
      storageKey: "sb-127-auth-token",
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      fetch: namedFetch,
    });
    expect(gatewayUrl).toBe("http://127.0.0.1:54321/functions/v1/gw");
  });
});

describe("flagAuthNeeded", () => {
  const cases: [string, unknown, boolean][] = [
    ["the login-needed text", "로그인이 필요해요 (인증 토큰 없음)", true],
    ["a gateway 401", "Gemini API 오류(401): {}", true],
    ["unauthorized in any case", new Error("UNAUTHORIZED"), true],
    ["인증 alone", "인증 만료", true],
    ["a network error", "요청 실패: connection refused", false],
    ["the token-lock failure", "토큰 잠금 실패", false],
    ["a non-text value", { status: 500 }, false],
  ];
  it.each(cases)("%s", (_n, error, raised) => {
    const seen = vi.fn();
    window.addEventListener(AUTH_NEEDED_EVENT, seen);
    flagAuthNeeded(error);
    window.removeEventListener(AUTH_NEEDED_EVENT, seen);
    expect(seen).toHaveBeenCalledTimes(raised ? 1 : 0);
  });
});

describe("the native token follows the session", () => {
  it("pushes the stored session's token at load, then every change; sign-out pushes an empty token", async () => {
    resetAuth(aSession("stored"));
    followAuthToken();
    await flush();
    setSession(aSession("fresh"), "TOKEN_REFRESHED");
    setSession(null);
    expect(invoke.mock.calls).toEqual([
      ["set_auth_token", { token: "stored" }],
      ["set_auth_token", { token: "fresh" }],
      ["set_auth_token", { token: "" }],
    ]);
  });

  it("pushes an empty token without a session and ignores a refusal", async () => {
    invoke.mockRejectedValue("no shell");
    followAuthToken();
    await flush();
    pushAuthToken(undefined);
    await flush();
    expect(invoke.mock.calls).toEqual([
      ["set_auth_token", { token: "" }],
      ["set_auth_token", { token: "" }],
    ]);
  });

  it("currentAccessToken reads the session", async () => {
    expect(await currentAccessToken()).toBeNull();
    setSession(aSession("t9"));
    expect(await currentAccessToken()).toBe("t9");
  });
});
