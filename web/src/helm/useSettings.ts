// The settings `Helm` holds in memory; each setter writes its key at once.

import { useCallback, useEffect, useMemo } from "react";
import { keys, readSettings, writeRaw, writeSetting, type Settings } from "../store/storage";
import { useLatestState } from "./useLatest";

export interface SettingsApi {
  settings: Settings;
  /** The latest values (for timers and listeners registered once). */
  latest: { readonly current: Settings };
  set<K extends keyof Settings>(name: K, value: Settings[K]): void;
}

export function useSettings(): SettingsApi {
  const [settings, setSettings, latest] = useLatestState(readSettings);

  // The side width is read clamped and written back once at mount.
  useEffect(() => {
    writeRaw(keys.sideWidth, String(latest.current.sideWidth));
  }, [latest]);

  const set = useCallback(
    <K extends keyof Settings>(name: K, value: Settings[K]) => {
      setSettings((s) => ({ ...s, [name]: value }));
      writeSetting(name, value);
    },
    [setSettings],
  );
  return useMemo(() => ({ settings, latest, set }), [settings, latest, set]);
}
