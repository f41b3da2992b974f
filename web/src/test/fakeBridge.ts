// A stand-in for ../bridge in tests: records invokes and log calls, and lets
// a test deliver native events. Use with
//   vi.mock("<path>/bridge", async () => (await import("<path>/test/fakeBridge")).bridgeModule);
import { vi } from "vitest";

// One instance per test file, also when modules are reloaded.
function create() {
  type Handler = (e: { event: string; payload: unknown }) => void;
  const handlers = new Map<string, Set<Handler>>();

  const invoke = vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => undefined);
  const log = vi.fn(async (_level: string, _message: string): Promise<void> => {});

  /** Delivers a native event to the page's listeners. */
  function fireBridgeEvent(event: string, payload: unknown): void {
    for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload });
  }

  function listenerCount(event: string): number {
    return handlers.get(event)?.size ?? 0;
  }

  function resetBridge(): void {
    invoke.mockReset();
    invoke.mockImplementation(async () => undefined);
    log.mockReset();
    log.mockImplementation(async () => {});
    handlers.clear();
    for (const op of Object.values(bridgeModule.currentWindow)) op.mockClear();
  }

  const bridgeModule = {
    invoke,
    log,
    listen: async (event: string, fn: Handler) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(fn);
      return () => void handlers.get(event)?.delete(fn);
    },
    emit: vi.fn(async () => {}),
    currentWindow: {
      minimize: vi.fn(async () => {}),
      toggleMaximize: vi.fn(async () => {}),
      isMaximized: vi.fn(async () => false),
      isFullscreen: vi.fn(async () => false),
      close: vi.fn(async () => {}),
      startDragging: vi.fn(async () => {}),
      startResizeDragging: vi.fn(async (_direction: string) => {}),
    },
    dragRegion: { "data-pelto-drag-region": "" },
    autostart: { isEnabled: vi.fn(async () => true), enable: vi.fn(async () => {}), disable: vi.fn(async () => {}) },
    globalShortcut: {
      register: vi.fn(async (_accelerator: string, _handler: (e: { shortcut: string; state: string }) => void) => {}),
      unregister: vi.fn(async (_accelerator: string) => {}),
      isRegistered: vi.fn(async (_accelerator: string) => false),
    },
    openUrl: vi.fn(async () => {}),
  };
  return { invoke, log, fireBridgeEvent, listenerCount, resetBridge, bridgeModule };
}

const g = globalThis as { __peltoFakeBridge?: ReturnType<typeof create> };
const fake = (g.__peltoFakeBridge ??= create());
export const invoke = fake.invoke;
export const log = fake.log;
export const fireBridgeEvent = fake.fireBridgeEvent;
export const listenerCount = fake.listenerCount;
export const resetBridge = fake.resetBridge;
export const bridgeModule = fake.bridgeModule;
