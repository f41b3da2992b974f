/// <reference types="vite/client" />
interface ImportMetaEnv {
  /** Backend project origin (auth service and gateway). */
  readonly VITE_PELTO_BACKEND_URL?: string;
  /** The project's publishable client key. */
  readonly VITE_PELTO_PUBLISHABLE_KEY?: string;
  /** Origin of the live-voice websocket (ws: or wss:). */
  readonly VITE_PELTO_LIVE_ORIGIN?: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
