// The account: the BaaS auth client, the bearer token handed to the native
// side, and the sign-in-again signal for failed model commands.

import { AuthClient, type Session } from "@supabase/auth-js";
import { invoke } from "../bridge";
import { isAuthFailure } from "./modelCommand";
import { projectUrl, publishableKey, sessionStorageKey } from "./project";
import type { PageView } from "./view";

export { gatewayUrl, projectUrl, resetRedirectUrl } from "./project";

/**
 * The fetch of the auth client. A request that gets no answer fails with an
 * error that names it: the library logs such an error as it is, and the
 * browser's own text ("Load failed") says nothing of which request failed.
 */
export async function namedFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  try {
    return await fetch(input, init);
  } catch (e) {
    throw new TypeError(`auth request ${requestName(input, init)} failed: ${e instanceof Error ? e.message : String(e)}`);
  }
}

/** Method and path of a request; of its query only the grant type, which tells a refresh from a sign-in. */
function requestName(input: RequestInfo | URL, init?: RequestInit): string {
  const url = new URL(input instanceof Request ? input.url : String(input), projectUrl);
  const method = init?.method ?? (input instanceof Request ? input.method : "GET");
  const grant = url.searchParams.get("grant_type");
  return `${method} ${url.pathname}${grant ? `?grant_type=${grant}` : ""}`;
}

/**
 * One auth client per page instance; the session lives in local storage under
 * the library's default key for the project. Only the library's auth client
 * is loaded (the page uses nothing else of the backend client library), set
 * up the way the full client sets it up.
 */
export const authClient = new AuthClient({
  url: `${projectUrl}/auth/v1`,
  headers: { Authorization: `Bearer ${publishableKey}`, apikey: publishableKey },
  storageKey: sessionStorageKey,
  persistSession: true,
  autoRefreshToken: true,
  detectSessionInUrl: false,
  fetch: namedFetch,
});

export type AuthSession = Session;

/** Hands the access token ("" when signed out) to the native side; a failure is ignored. */
export function pushAuthToken(token: string | null | undefined): void {
  invoke("set_auth_token", { token: token ?? "" }).catch(() => {});
}

/** Keeps the native token equal to the session's access token for the life of the page. */
export function followAuthToken(): void {
  authClient
    .getSession()
    .then(({ data }) => pushAuthToken(data.session?.access_token ?? ""))
    .catch(() => {});
  authClient.onAuthStateChange((_event, session) => {
    pushAuthToken(session?.access_token ?? "");
  });
}

/**
 * Gives the session's refresh to exactly one window, seen or not. Left to
 * itself the library refreshes only while its page is visible, and a hidden
 * window's page is hidden: with the main window closed to the tray, the
 * access token (and with it the native side's copy) would run out. The main
 * window's page lives as long as the program, so it refreshes for all three
 * windows whether it is shown or not, and every refreshed token reaches the
 * native side through the auth state change. The nudge and voice windows
 * never refresh on their own: they read the session that the main window
 * keeps in the shared local storage, so no two windows spend the same
 * refresh token.
 */
export async function runSessionRefresh(view: PageView): Promise<void> {
  // The client's start-up ends by installing its visibility handling, which
  // either call below removes; taking over before that would be undone.
  await authClient.initialize();
  if (view === "main") await authClient.startAutoRefresh();
  else await authClient.stopAutoRefresh();
}

/** The current session's access token, or null without a session. */
export async function currentAccessToken(): Promise<string | null> {
  const { data } = await authClient.getSession();
  return data.session?.access_token ?? null;
}

export const AUTH_NEEDED_EVENT = "pelto-auth-needed";

/** Raises the sign-in-again toast when an error's text is about authentication. */
export function flagAuthNeeded(error: unknown): void {
  if (isAuthFailure(error)) window.dispatchEvent(new CustomEvent(AUTH_NEEDED_EVENT));
}
