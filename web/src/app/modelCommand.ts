// The model commands (chat, judgement, digest, small talk, …) reach the
// gateway through the native side with the bearer token the page handed it.
// A request never goes out with a token the page knows has run out: the
// session is renewed first. A request the gateway refuses for want of
// authentication gets one renewal and one retry; only when the renewal itself
// is refused does the failure reach the caller as an authentication failure.
//
// After a machine sleep every timer that fell due fires at once on waking,
// before the auth library's own periodic refresh; hence the check before each
// request rather than trust in that refresh.
//
// The auth client (./auth) is loaded only when a session needs renewing.

import { invoke } from "../bridge";
import { sessionStorageKey } from "./project";

/** A token is renewed before a request when it has less than this left to live. */
const RENEW_AHEAD_MS = 30_000;

const AUTH_WORDS = /로그인|unauthorized|401|인증/i;

/** Whether an error's text is about authentication (a login-needed text, a gateway 401). */
export function isAuthFailure(error: unknown): boolean {
  return AUTH_WORDS.test(String(error));
}

interface StoredSession {
  access_token: string;
  expires_at?: number;
}

/** The session as the auth library keeps it in local storage, or null. */
function storedSession(): StoredSession | null {
  try {
    const s: unknown = JSON.parse(window.localStorage.getItem(sessionStorageKey) ?? "null");
    if (typeof s !== "object" || s === null) return null;
    const { access_token, expires_at } = s as Record<string, unknown>;
    if (typeof access_token !== "string" || access_token === "") return null;
    return { access_token, expires_at: typeof expires_at === "number" ? expires_at : undefined };
  } catch {
    return null;
  }
}

function lastsLongEnough(s: StoredSession): boolean {
  return s.expires_at === undefined || s.expires_at * 1000 - Date.now() > RENEW_AHEAD_MS;
}

/** Whether a renewal failed for want of an answer (no connection, the server unavailable) rather than being refused. */
function unanswered(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AuthRetryableFetchError";
}

/**
 * What a renewal leaves: the renewed token, or null when there is no session
 * any more or the renewal was refused. A renewal that got no answer rejects
 * with a text that names it: the old token is not sent, and as nothing was
 * refused no sign-in is asked for.
 */
function afterRenewal(session: { access_token: string } | null, error: { message: string } | null): string | null {
  if (session) return session.access_token;
  if (unanswered(error)) throw `session refresh failed: ${error?.message}`;
  if (error) console.error("session refresh failed:", error.message);
  return null;
}

/**
 * The token once the auth client has renewed the session. Asked for a session
 * close to its end, the client renews it, once for all callers at the same
 * time, and hands the new token to the native side (through the auth state
 * change) before it answers. Null without a session: the native side then
 * answers with its login-needed text.
 */
async function renewedToken(): Promise<string | null> {
  const { authClient } = await import("./auth");
  const { data, error } = await authClient.getSession();
  return afterRenewal(data.session, error);
}

/**
 * A new token after the gateway refused REFUSED, or null when the session
 * could not be renewed. A session renewed meanwhile (by the periodic refresh
 * or another refused request) is taken as it is; requests refused at the same
 * time share one renewal, as the auth client renews once for all callers.
 */
async function tokenAfterRefusal(refused: string): Promise<string | null> {
  const stored = storedSession();
  if (!stored) return null;
  if (stored.access_token !== refused && lastsLongEnough(stored)) return stored.access_token;
  const { authClient } = await import("./auth");
  const { data, error } = await authClient.refreshSession();
  return afterRenewal(data.session, error);
}

/**
 * Invokes the model command CMD with ARGS. With a token that lasts, the
 * command goes out at once; otherwise after the session's renewal.
 */
export function invokeModel<T = unknown>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const send = (token: string | null): Promise<T> =>
    invoke<T>(cmd, args).catch(async (error: unknown) => {
      if (token === null || !isAuthFailure(error)) throw error;
      const renewed = await tokenAfterRefusal(token);
      if (renewed === null) throw error;
      return invoke<T>(cmd, args);
    });
  const stored = storedSession();
  if (!stored || lastsLongEnough(stored)) return send(stored?.access_token ?? null);
  return renewedToken().then(send);
}
