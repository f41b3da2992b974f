import { useEffect, useRef } from "react";
import { listen } from "../bridge";

/**
 * Listens to a native event while the component is mounted. The listener is
 * registered once; each event reaches the handler of the latest render.
 */
export function useBridgeEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    listen<T>(event, ({ payload }) => latest.current(payload))
      .then((off) => {
        if (live) unlisten = off;
        else off();
      })
      .catch(() => {});
    return () => {
      live = false;
      unlisten?.();
    };
  }, [event]);
}
