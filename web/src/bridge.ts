// The page's only way to the native side.
//
// Page → native: one script-message handler "pelto" that takes a JSON text
// {cmd, args} and replies with a JSON text {ok: true, value} or
// {ok: false, error}. Program commands use their own names ("chat",
// "show_nudge", …); the shell's facilities use "plugin:<facility>|<op>".
// Native → page: the native side calls window.__PELTO_BRIDGE__.event(name, payload)
// in every window; listeners registered here receive it.

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __PELTO_BRIDGE__?: { event(name: string, payload: unknown): void };
  }
}

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

function handler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.pelto;
}

/** Invokes a native command; resolves with its result or rejects with its error (a string). */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = handler();
  if (!h) throw "PELTO 네이티브 연결이 없어요";
  let raw: unknown;
  try {
    raw = await h.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const reply = (typeof raw === "string" ? JSON.parse(raw) : raw) as Reply;
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

const listeners = new Map<string, Set<EventHandler<unknown>>>();

function deliver(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event: name, payload });
    } catch (e) {
      console.error(`event ${name} handler failed:`, e);
    }
  }
}

if (typeof window !== "undefined") {
  window.__PELTO_BRIDGE__ = { event: deliver };
}

/** Listens to an event sent by the native side or emitted by any window. */
export async function listen<T = unknown>(event: string, fn: EventHandler<T>): Promise<UnlistenFn> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = fn as EventHandler<unknown>;
  set.add(h);
  return () => {
    listeners.get(event)?.delete(h);
  };
}

/** Emits an event to every window of the program (this one included). */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

/** Writes one record into the program's log. */
export async function log(level: LogLevel, message: string): Promise<void> {
  await invoke("plugin:log|log", { level, message });
}

/** An edge or corner of the window, for resizing it. */
export type ResizeDirection =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

/** The window this page runs in. */
export const currentWindow = {
  minimize: () => invoke<void>("plugin:window|minimize"),
  toggleMaximize: () => invoke<void>("plugin:window|toggle_maximize"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
  close: () => invoke<void>("plugin:window|close"),
  startDragging: () => invoke<void>("plugin:window|start_dragging"),
  /** Resizes the window from DIRECTION while the left button of the press that asks stays down. */
  startResizeDragging: (direction: ResizeDirection) =>
    invoke<void>("plugin:window|start_resize_dragging", { direction }),
};

/** Marks an element as the window's drag region (spread onto the element). */
export const dragRegion = { "data-pelto-drag-region": "" } as const;

if (typeof document !== "undefined") {
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail > 1) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    // Only the marked element itself (not its buttons) moves the window.
    if (!target.hasAttribute("data-pelto-drag-region")) return;
    e.preventDefault();
    void currentWindow.startDragging().catch(() => {});
  });
  document.addEventListener("dblclick", (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (target?.hasAttribute("data-pelto-drag-region")) void currentWindow.toggleMaximize().catch(() => {});
  });
}

/** Start at login. */
export const autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  enable: () => invoke<void>("plugin:autostart|enable"),
  disable: () => invoke<void>("plugin:autostart|disable"),
};

export type ShortcutState = "Pressed" | "Released";
export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}

const shortcutHandlers = new Map<string, (e: ShortcutEvent) => void>();
let shortcutListening = false;

/** System-wide hot keys, e.g. "CommandOrControl+Shift+Space". */
export const globalShortcut = {
  async register(accelerator: string, fn: (e: ShortcutEvent) => void): Promise<void> {
    if (!shortcutListening) {
      shortcutListening = true;
      await listen<ShortcutEvent>("pelto://global-shortcut", ({ payload }) => {
        shortcutHandlers.get(payload.shortcut)?.(payload);
      });
    }
    await invoke<void>("plugin:global-shortcut|register", { shortcut: accelerator });
    shortcutHandlers.set(accelerator, fn);
  },
  async unregister(accelerator: string): Promise<void> {
    shortcutHandlers.delete(accelerator);
    await invoke<void>("plugin:global-shortcut|unregister", { shortcut: accelerator });
  },
  isRegistered: (accelerator: string) =>
    invoke<boolean>("plugin:global-shortcut|is_registered", { shortcut: accelerator }),
};

/** Opens a mailto:, tel:, http: or https: address in the system's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}
