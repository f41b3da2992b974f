// Model commands and the token they go out with, in the main window, with the
// real auth library and its timers on a fake clock, a stand-in for the BaaS
// token endpoint, and a stand-in for the native side whose gateway refuses a
// token that has run out (or one it was told to refuse).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

const LIFETIME_S = 120;
const ANSWER_DELAY_MS = 300;
const STORAGE_KEY = "sb-127-auth-token";
const EXPIRED = "Gemini API 오류(401 Unauthorized): The access token has expired";
const LOGIN_NEEDED = "로그인이 필요해요 (인증 토큰 없음)";
const MODEL = new Set(["judge_activity", "small_talk", "digest_activity", "chat_act"]);
const user = { id: "u-1", aud: "authenticated", role: "authenticated", email: "me@example.com" };

type TokenEndpoint = "answers" | "refuses" | "unreachable";
let tokenEndpoint: TokenEndpoint = "answers";
/** The refresh tokens presented to the token endpoint, in order. */
let presented: string[] = [];
let issued = 0;
/** When each access token runs out (Unix ms), as the gateway knows it. */
const runsOut = new Map<string, number>();
/** Tokens the gateway refuses however long they would live. */
let refusedByGateway = new Set<string>();
/** Each model command as the native side sent it: the command and its bearer token. */
let sent: [string, string][] = [];
/** How long the gateway takes to answer a command (ms of the fake clock; none when absent). */
let answerTakes = new Map<string, number>();
let nativeToken = "";

function session(n: number, livesMs = LIFETIME_S * 1000) {
  const expiresAt = Date.now() + livesMs;
  runsOut.set(`access-${n}`, expiresAt);
  return {
    access_token: `access-${n}`,
    refresh_token: `refresh-${n}`,
    token_type: "bearer",
    expires_in: Math.round(livesMs / 1000),
    expires_at: Math.floor(expiresAt / 1000),
    user,
  };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

async function fetchStandIn(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if (!String(input).includes("/auth/v1/token?grant_type=refresh_token")) return json({ message: "not here" }, 404);
  presented.push(JSON.parse(String(init?.body)).refresh_token);
  if (tokenEndpoint === "unreachable") throw new TypeError("Load failed");
  // The answer takes a moment of the fake clock, as over a network: callers
  // that come meanwhile overlap with the refresh.
  await new Promise((answer) => setTimeout(answer, ANSWER_DELAY_MS));
  if (tokenEndpoint === "refuses")
    return json(
      { code: 400, error_code: "refresh_token_not_found", msg: "Invalid Refresh Token: Refresh Token Not Found" },
      400,
    );
  return json(session(++issued));
}

/** The native side: keeps the pushed token and sends each model command with it. */
async function nativeSide(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  if (cmd === "set_auth_token") {
    nativeToken = String(args?.token ?? "");
    return null;
  }
  if (!MODEL.has(cmd)) return null;
  if (nativeToken === "") throw LOGIN_NEEDED;
  sent.push([cmd, nativeToken]);
  const token = nativeToken;
  const takes = answerTakes.get(cmd);
  if (takes) await new Promise((answer) => setTimeout(answer, takes));
  if (refusedByGateway.has(token) || !(Date.now() < (runsOut.get(token) ?? 0))) throw EXPIRED;
  return { answered: cmd };
}

let disposers: (() => Promise<void>)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("fetch", vi.fn(fetchStandIn));
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
  tokenEndpoint = "answers";
  presented = [];
  issued = 0;
  runsOut.clear();
  refusedByGateway = new Set();
  sent = [];
  answerTakes = new Map();
  nativeToken = "";
});

afterEach(async () => {
  for (const d of disposers) await d();
  disposers = [];
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const LOADED_WITH_MS = 600_000;

/**
 * The main window's page, loaded the way its entry loads it while its stored
 * session had ten minutes left; then a sleep leaves the token LIVES_MS (less
 * than nothing when the sleep was longer). The clock jumps, and no timer ran
 * while the machine slept.
 */
async function loadMain(livesMs = LOADED_WITH_MS) {
  window.localStorage.setItem(STORAGE_KEY, JSON.stringify(session(0, LOADED_WITH_MS)));
  vi.resetModules();
  const bridge = await import("../test/fakeBridge");
  bridge.resetBridge();
  bridge.invoke.mockImplementation(nativeSide);
  const auth = await import("./auth");
  disposers.push(() => auth.authClient.dispose());
  auth.followAuthToken();
  await auth.runSessionRefresh("main");
  const { invokeModel, isAuthFailure } = await import("./modelCommand");
  vi.setSystemTime(Date.now() + LOADED_WITH_MS - livesMs);
  return { invokeModel, isAuthFailure, bridge };
}

type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

/** Runs the fake clock until every promise has settled; gives their outcomes. */
async function settled(promises: Promise<unknown>[]): Promise<Outcome[]> {
  const outcomes: (Outcome | undefined)[] = promises.map(() => undefined);
  promises.forEach((p, i) =>
    p.then(
      (value) => (outcomes[i] = { ok: true, value }),
      (error: unknown) => (outcomes[i] = { ok: false, error }),
    ),
  );
  // A tenth of a second of the fake clock at a time, two minutes at most.
  for (let step = 0; step < 1200 && outcomes.includes(undefined); step++) await vi.advanceTimersByTimeAsync(100);
  expect(outcomes).not.toContain(undefined);
  return outcomes as Outcome[];
}

const cmdArgs = { mainTask: "사업계획서", timeline: "09:00:00 Code — a.ts" };

describe("before a model command goes out", () => {
  it.each<[string, number, string[], string]>([
    ["run out during a sleep", -150_000, ["refresh-0"], "access-1"],
    ["10 seconds left", 10_000, ["refresh-0"], "access-1"],
    ["200 seconds left", 200_000, [], "access-0"],
  ])("a token with %s: renewed first when it has run out or is about to", async (_n, livesMs, grants, token) => {
    const { invokeModel } = await loadMain(livesMs);
    // Waking: the judgement, small talk and the digest fall due at once, with
    // the auth library's own tick.
    const outcomes = await settled(["judge_activity", "small_talk", "digest_activity"].map((c) => invokeModel(c, cmdArgs)));
    expect(outcomes.map((o) => o.ok)).toEqual([true, true, true]);
    // One refresh for all of them, and each command carried the token it left.
    expect(presented).toEqual(grants);
    expect(sent.map(([, t]) => t)).toEqual([token, token, token]);
    expect(nativeToken).toBe(token);
  });

  it("a token that has run out is not sent when the refresh gets no answer, and no sign-in is asked for", async () => {
    tokenEndpoint = "unreachable";
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { invokeModel, isAuthFailure } = await loadMain(-150_000);
    const [outcome] = await settled([invokeModel("judge_activity", cmdArgs)]);
    expect(sent).toEqual([]);
    expect(outcome.ok).toBe(false);
    const error = String(!outcome.ok && outcome.error);
    expect(error).toContain("session refresh failed");
    expect(isAuthFailure(error)).toBe(false);
    // Every log line about the failed request says which request it was.
    const lines = errors.mock.calls.map((args) => args.map((a) => (a instanceof Error ? a.message : String(a))).join(" "));
    const failed = lines.filter((l) => l.includes("Load failed"));
    expect(failed.length).toBeGreaterThan(0);
    for (const l of failed) expect(l).toContain("POST /auth/v1/token?grant_type=refresh_token failed: Load failed");
  });

  it("a token that has run out, with the refresh refused: signed out, and the command asks for a sign-in", async () => {
    tokenEndpoint = "refuses";
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { invokeModel, isAuthFailure } = await loadMain(-150_000);
    const [outcome] = await settled([invokeModel("judge_activity", cmdArgs)]);
    expect(sent).toEqual([]);
    expect(outcome).toEqual({ ok: false, error: LOGIN_NEEDED });
    expect(isAuthFailure(LOGIN_NEEDED)).toBe(true);
    expect(window.localStorage.getItem(STORAGE_KEY)).toBeNull();
  });
});

describe("a command the gateway refuses", () => {
  it.each<[string, TokenEndpoint, boolean, boolean | string]>([
    // name, token endpoint, the new token refused as well, outcome (true: answered; else the error)
    ["is renewed once and sent again", "answers", false, true],
    ["after a refused refresh, fails as refused (the sign-in toast)", "refuses", false, EXPIRED],
    ["is sent again once only", "answers", true, EXPIRED],
  ])("%s", async (_n, endpoint, newRefused, outcome) => {
    tokenEndpoint = endpoint;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { invokeModel } = await loadMain();
    refusedByGateway.add("access-0");
    if (newRefused) refusedByGateway.add("access-1");
    const [result] = await settled([invokeModel("chat_act", cmdArgs)]);
    expect(result).toEqual(outcome === true ? { ok: true, value: { answered: "chat_act" } } : { ok: false, error: outcome });
    expect(presented).toEqual(["refresh-0"]);
    const retried = endpoint === "answers" ? [["chat_act", "access-1"]] : [];
    expect(sent).toEqual([["chat_act", "access-0"], ...retried]);
  });

  it("refused for several commands, is renewed once for all of them, also for a refusal that comes later", async () => {
    const { invokeModel } = await loadMain();
    refusedByGateway.add("access-0");
    // The digest's refusal comes after the session was renewed for the others.
    answerTakes.set("digest_activity", 10 * ANSWER_DELAY_MS);
    const outcomes = await settled(["judge_activity", "small_talk", "digest_activity"].map((c) => invokeModel(c, cmdArgs)));
    expect(outcomes.map((o) => o.ok)).toEqual([true, true, true]);
    expect(presented).toEqual(["refresh-0"]);
    const retried = sent.filter(([, t]) => t === "access-1").map(([c]) => c);
    expect(retried.sort()).toEqual(["digest_activity", "judge_activity", "small_talk"]);
  });

  it("with the refresh unanswered, fails without asking for a sign-in", async () => {
    tokenEndpoint = "unreachable";
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { invokeModel, isAuthFailure } = await loadMain();
    refusedByGateway.add("access-0");
    const [outcome] = await settled([invokeModel("chat_act", cmdArgs)]);
    expect(sent).toEqual([["chat_act", "access-0"]]);
    expect(outcome.ok).toBe(false);
    expect(isAuthFailure(!outcome.ok && outcome.error)).toBe(false);
  });

  it("for another reason, is neither renewed nor sent again", async () => {
    const { invokeModel, bridge } = await loadMain();
    bridge.invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
      if (MODEL.has(cmd)) {
        sent.push([cmd, nativeToken]);
        throw "요청 실패: timeout";
      }
      return nativeSide(cmd, args);
    });
    const [outcome] = await settled([invokeModel("chat_act", cmdArgs)]);
    expect(outcome).toEqual({ ok: false, error: "요청 실패: timeout" });
    expect(presented).toEqual([]);
    expect(sent).toHaveLength(1);
  });
});
