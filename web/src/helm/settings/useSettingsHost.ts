// What `Helm` does for the settings while it is mounted: the voice hot key's
// registration, the start-at-login check and toggle, the microphone list, the
// account e-mail, and the delete confirmation that outlives the view.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { authClient } from "../../app/auth";
import { autostart, globalShortcut, invoke, type ShortcutEvent } from "../../bridge";
import { keys, readRaw, writeRaw } from "../../store/storage";
import type { SettingsApi } from "../useSettings";
import { hotkeyRefusal } from "./settingsLogic";

export interface Microphone {
  deviceId: string;
  label: string;
}

export interface SettingsHost {
  /** Start at login as last known (off until the check answers or when it fails). */
  startAtLogin: boolean;
  toggleStartAtLogin(): void;
  /** Why the last toggle failed, in Korean ("" after a success). */
  startAtLoginError: string;
  /** The audio inputs with a device id, as last enumerated. */
  microphones: Microphone[];
  /** The account e-mail ("" when unknown). */
  email: string;
  /** The delete-all button was clicked once. */
  deleteArmed: boolean;
  setDeleteArmed(armed: boolean): void;
  /** Registers a captured accelerator; it is stored only once the desktop accepts it. */
  changeHotkey(accelerator: string): void;
  /** Why the desktop refused the last hot key ("" when it took it). */
  hotkeyRefusal: string;
}

/** Invokes `toggle_voice` on each press of the hot key; releases and failures are ignored. */
export function onHotkeyEvent(e: ShortcutEvent): void {
  if (e.state !== "Pressed") return;
  invoke("toggle_voice").catch(() => {});
}

/**
 * The voice hot key's registration while `Helm` is mounted (while a user is
 * signed in). Registrations run one after another; a captured accelerator
 * replaces the registered one only when it is a valid hot key (`hotkeyRefusal`)
 * and the desktop accepts it, otherwise the previous one stays registered and
 * the refusal is kept for the row.
 */
function useHotkeyRegistration({ latest, set }: SettingsApi) {
  const [refusal, setRefusal] = useState("");
  const registered = useRef<string | null>(null);
  const mounted = useRef(false);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const enqueue = useCallback((step: () => Promise<void>) => {
    queue.current = queue.current.then(step).catch(() => {});
  }, []);
  // Registers the accelerator; gives the refusal (ours or the desktop's), or "" once it is held.
  const hold = useCallback(async (accelerator: string) => {
    const refused = hotkeyRefusal(accelerator);
    if (refused) return refused;
    try {
      await globalShortcut.register(accelerator, onHotkeyEvent);
    } catch (e) {
      return String(e);
    }
    registered.current = accelerator;
    return "";
  }, []);

  useEffect(() => {
    mounted.current = true;
    const accelerator = latest.current.voiceHotkey;
    enqueue(async () => {
      const refused = await hold(accelerator);
      if (refused && mounted.current) setRefusal(refused);
    });
    return () => {
      mounted.current = false;
      enqueue(async () => {
        const held = registered.current;
        registered.current = null;
        if (held !== null) await globalShortcut.unregister(held).catch(() => {});
      });
    };
  }, [latest, enqueue, hold]);

  const changeHotkey = useCallback(
    (accelerator: string) =>
      enqueue(async () => {
        if (!mounted.current) return;
        const previous = registered.current;
        if (accelerator === previous) {
          setRefusal("");
          return;
        }
        // A key refused here leaves the registered one alone.
        const invalid = hotkeyRefusal(accelerator);
        if (invalid) {
          setRefusal(invalid);
          return;
        }
        if (previous !== null) await globalShortcut.unregister(previous).catch(() => {});
        registered.current = null;
        const refused = await hold(accelerator);
        if (refused) {
          setRefusal(refused);
          if (previous !== null) await hold(previous);
          return;
        }
        set("voiceHotkey", accelerator);
        setRefusal("");
      }),
    [set, enqueue, hold],
  );
  return { changeHotkey, hotkeyRefusal: refusal };
}

export function useSettingsHost(settings: SettingsApi): SettingsHost {
  const [startAtLogin, setStartAtLogin] = useState(false);
  const [startAtLoginError, setStartAtLoginError] = useState("");
  const startRef = useRef(false);
  const [microphones, setMicrophones] = useState<Microphone[]>([]);
  const [email, setEmail] = useState("");
  const [deleteArmed, setDeleteArmed] = useState(false);
  const { changeHotkey, hotkeyRefusal } = useHotkeyRegistration(settings);

  const showStart = useCallback((on: boolean) => {
    startRef.current = on;
    setStartAtLogin(on);
  }, []);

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
      () => {
        setStartAtLoginError("");
        showStart(!on);
      },
      (e: unknown) => {
        console.error("autostart error:", e);
        setStartAtLoginError(on ? "자동 실행을 끄지 못했어요" : "자동 실행을 켜지 못했어요");
      },
    );
  }, [showStart]);

  return useMemo(
    () => ({
      startAtLogin,
      toggleStartAtLogin,
      startAtLoginError,
      microphones,
      email,
      deleteArmed,
      setDeleteArmed,
      changeHotkey,
      hotkeyRefusal,
    }),
    [startAtLogin, toggleStartAtLogin, startAtLoginError, microphones, email, deleteArmed, changeHotkey, hotkeyRefusal],
  );
}
