// What `Helm` does for the settings while it is mounted: the voice hot key's
// registration, the start-at-login check and toggle, the microphone list, the
// account e-mail, and the delete confirmation that outlives the view.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { authClient } from "../../app/auth";
import { autostart, globalShortcut, invoke, type ShortcutEvent } from "../../bridge";
import { keys, readRaw, writeRaw } from "../../store/storage";

export interface Microphone {
  deviceId: string;
  label: string;
}

export interface SettingsHost {
  /** Start at login as last known (off until the check answers or when it fails). */
  startAtLogin: boolean;
  toggleStartAtLogin(): void;
  /** The audio inputs found when `Helm` was mounted. */
  microphones: Microphone[];
  /** The account e-mail ("" when unknown). */
  email: string;
  /** The delete-all button was clicked once. */
  deleteArmed: boolean;
  setDeleteArmed(armed: boolean): void;
}

/** Invokes `toggle_voice` on each press of the hot key; releases and failures are ignored. */
export function onHotkeyEvent(e: ShortcutEvent): void {
  if (e.state !== "Pressed") return;
  invoke("toggle_voice").catch(() => {});
}

export function useSettingsHost(voiceHotkey: string): SettingsHost {
  const [startAtLogin, setStartAtLogin] = useState(false);
  const startRef = useRef(false);
  const [microphones, setMicrophones] = useState<Microphone[]>([]);
  const [email, setEmail] = useState("");
  const [deleteArmed, setDeleteArmed] = useState(false);

  const showStart = useCallback((on: boolean) => {
    startRef.current = on;
    setStartAtLogin(on);
  }, []);

  // The hot key works while a user is signed in (while `Helm` is mounted).
  useEffect(() => {
    globalShortcut.register(voiceHotkey, onHotkeyEvent).catch(() => {});
    return () => {
      globalShortcut.unregister(voiceHotkey).catch(() => {});
    };
  }, [voiceHotkey]);

  // At mount: start-at-login check (enabled once on a first run), microphones, e-mail.
  useEffect(() => {
    let live = true;
    (async () => {
      const enabled = await autostart.isEnabled();
      if (enabled || readRaw(keys.autostartInit) !== null) return enabled;
      await autostart.enable();
      writeRaw(keys.autostartInit, "1");
      return true;
    })().then(
      (on) => live && showStart(on),
      () => live && showStart(false),
    );

    // Before the microphone is granted the engine reports inputs without an
    // id (the system default again); the real ones come with a device change.
    const devices = navigator.mediaDevices;
    const listMicrophones = () => {
      devices
        .enumerateDevices()
        .then((list) => {
          if (!live) return;
          setMicrophones(
            list
              .filter((d) => d.kind === "audioinput" && d.deviceId !== "")
              .map((d) => ({ deviceId: d.deviceId, label: d.label })),
          );
        })
        .catch(() => {});
    };
    const canList = devices && typeof devices.enumerateDevices === "function";
    if (canList) {
      listMicrophones();
      devices.addEventListener("devicechange", listMicrophones);
    }

    authClient
      .getUser()
      .then(({ data }) => live && setEmail(data.user?.email ?? ""))
      .catch(() => live && setEmail(""));
    return () => {
      live = false;
      if (canList) devices.removeEventListener("devicechange", listMicrophones);
    };
  }, [showStart]);

  const toggleStartAtLogin = useCallback(() => {
    const on = startRef.current;
    (on ? autostart.disable() : autostart.enable()).then(
      () => showStart(!on),
      (e: unknown) => console.error("autostart error:", e),
    );
  }, [showStart]);

  return useMemo(
    () => ({ startAtLogin, toggleStartAtLogin, microphones, email, deleteArmed, setDeleteArmed }),
    [startAtLogin, toggleStartAtLogin, microphones, email, deleteArmed],
  );
}
