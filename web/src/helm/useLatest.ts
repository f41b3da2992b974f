import { useCallback, useRef, useState } from "react";

export type Update<T> = T | ((latest: T) => T);

/**
 * State whose latest value is also kept in a reference that is updated at
 * the moment of every change (not at the next render), so that listeners and
 * timers registered once, and several changes in one turn, all build on the
 * newest value. `persist` writes each new value at once.
 */
export function useLatestState<T>(
  init: () => T,
  persist?: (value: T) => void,
): [T, (update: Update<T>) => T, { readonly current: T }] {
  const ref = useRef<T | null>(null);
  const [value, setValue] = useState<T>(() => {
    const v = init();
    ref.current = v;
    return v;
  });
  const persistRef = useRef(persist);
  persistRef.current = persist;
  const set = useCallback((update: Update<T>): T => {
    const next =
      typeof update === "function" ? (update as (latest: T) => T)(ref.current as T) : update;
    ref.current = next;
    setValue(next);
    persistRef.current?.(next);
    return next;
  }, []);
  return [value, set, ref as { readonly current: T }];
}
