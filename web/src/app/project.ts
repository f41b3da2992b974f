// The BaaS project this build talks to (build settings), and where the auth
// library keeps the session. Loading this module starts nothing.

/** The BaaS project origin (build setting; the local stand-in by default). */
export const projectUrl: string = (import.meta.env.VITE_PELTO_BACKEND_URL || "http://127.0.0.1:54321").replace(
  /\/+$/,
  "",
);
export const publishableKey: string = import.meta.env.VITE_PELTO_PUBLISHABLE_KEY || "sb_publishable_pelto_local";

/** The gateway edge function. */
export const gatewayUrl = `${projectUrl}/functions/v1/gw`;
/** Where the password-reset mail's link leads. */
export const resetRedirectUrl = `${projectUrl}/functions/v1/reset`;

/** The local-storage key under which the auth library keeps the session (its default for the project). */
export const sessionStorageKey = `sb-${new URL(projectUrl).hostname.split(".")[0]}-auth-token`;
