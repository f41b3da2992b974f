// The screen help: the assistant looks once at the user's screen, at most
// five times a day, and answers in the chat. Capture and model call are
// native (`list_monitors`, `screen_coach`); this side keeps the daily count,
// the monitor choice and the messages.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge";
import { invokeModel } from "../../app/modelCommand";
import { todayString } from "../../store/chatStore";
import { effectiveUserTitle, isRecord, keys, readScreenCoachCount, writeJson } from "../../store/storage";
import type { Chats } from "../useChats";
import type { Plan } from "../usePlan";
import type { SettingsApi } from "../useSettings";

export const screenHelpDailyLimit = 5;
export const FLASH_MS = 650;

export const limitLine = (limit: number) =>
  `오늘 화면 보기를 ${limit}번 다 썼어요. 토큰을 아끼려고 하루 제한을 뒀거든요 — 내일 다시 도와드릴게요!`;
export const EMPTY_ANSWER_LINE = "화면을 봤는데 무슨 작업인지 잘 모르겠어요. 한 줄만 설명해주실래요?";
export const FAILURE_LINE = "화면을 보는 데 실패했어요. 잠시 후 다시 시도해주세요.";

export interface MonitorInfo {
  index: number;
  name: string;
  is_primary: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The well-formed entries of a `list_monitors` answer. */
export function monitorsOf(answer: unknown): MonitorInfo[] {
  if (!Array.isArray(answer)) return [];
  const num = (v: unknown) => typeof v === "number" && Number.isFinite(v);
  return answer.filter(
    (m): m is MonitorInfo =>
      isRecord(m) &&
      num(m.index) &&
      typeof m.name === "string" &&
      typeof m.is_primary === "boolean" &&
      num(m.x) &&
      num(m.y) &&
      num(m.width) &&
      num(m.height),
  );
}

export interface MonitorBox {
  index: number;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The picker's map: the monitors' bounding box scaled into 300 by 150, and each monitor's place in it. */
export function monitorMap(monitors: readonly MonitorInfo[]): { height: number; scale: number; boxes: MonitorBox[] } {
  if (monitors.length === 0) return { height: 0, scale: 0, boxes: [] };
  const minX = Math.min(...monitors.map((m) => m.x));
  const minY = Math.min(...monitors.map((m) => m.y));
  const maxX = Math.max(...monitors.map((m) => m.x + m.width));
  const maxY = Math.max(...monitors.map((m) => m.y + m.height));
  const spanY = Math.max(1, maxY - minY);
  const s = Math.min(300 / Math.max(1, maxX - minX), 150 / spanY);
  return {
    height: spanY * s,
    scale: s,
    boxes: monitors.map((m) => ({
      index: m.index,
      left: (m.x - minX) * s,
      top: (m.y - minY) * s,
      width: m.width * s,
      height: m.height * s,
    })),
  };
}

/** The selection after a click on a monitor: added when absent, removed when present. */
export function toggleSelection(selection: readonly number[], index: number): number[] {
  return selection.includes(index) ? selection.filter((i) => i !== index) : [...selection, index];
}

export interface ScreenHelp {
  open: boolean;
  busy: boolean;
  flash: boolean;
  monitors: MonitorInfo[];
  selection: number[];
  /** Uses today, read from the store. */
  usesToday(): number;
  openScreenHelp(): Promise<void>;
  runScreenHelp(): Promise<void>;
  toggleMonitor(index: number): void;
  close(): void;
}

export interface ScreenHelpDeps {
  plan: Plan;
  chats: Chats;
  settings: SettingsApi;
}

export function useScreenHelp({ plan, chats, settings }: ScreenHelpDeps): ScreenHelp {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [flash, setFlash] = useState(false);
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [selection, setSelection] = useState<number[]>([]);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const flashTimer = useRef(0);
  useEffect(() => () => window.clearTimeout(flashTimer.current), []);

  const usesToday = useCallback(() => readScreenCoachCount(todayString()), []);

  const openScreenHelp = useCallback(async () => {
    if (usesToday() >= screenHelpDailyLimit) {
      chats.appendAssistantMessage(limitLine(screenHelpDailyLimit));
      return;
    }
    try {
      const list = monitorsOf(await invoke<unknown>("list_monitors"));
      setMonitors(list);
      const primary = list.find((m) => m.is_primary);
      setSelection([primary ? primary.index : 0]);
    } catch {
      setMonitors([]);
    }
    setOpen(true);
  }, [chats, usesToday]);

  const runScreenHelp = useCallback(async () => {
    setOpen(false);
    window.clearTimeout(flashTimer.current);
    setFlash(true);
    flashTimer.current = window.setTimeout(() => setFlash(false), FLASH_MS);
    setBusy(true);
    // Counted before the request, so a reload meanwhile does not give the use back.
    writeJson(keys.screenCoach, { date: todayString(), count: usesToday() + 1 });
    const picked = selectionRef.current;
    const { userTitle, tone } = settings.latest.current;
    try {
      const answer = await invokeModel<unknown>("screen_coach", {
        monitors: picked.length > 0 ? picked : [0],
        mainTask: plan.mainTaskText(),
        userTitle: effectiveUserTitle(userTitle),
        tone,
      });
      const text = typeof answer === "string" ? answer.trim() : "";
      chats.appendAssistantMessage(text !== "" ? text : EMPTY_ANSWER_LINE);
    } catch (e) {
      console.error("screen_coach error:", e);
      chats.appendAssistantMessage(FAILURE_LINE);
    } finally {
      setBusy(false);
    }
  }, [chats, plan, settings.latest, usesToday]);

  const toggleMonitor = useCallback((index: number) => setSelection((s) => toggleSelection(s, index)), []);
  const close = useCallback(() => setOpen(false), []);

  return { open, busy, flash, monitors, selection, usesToday, openScreenHelp, runScreenHelp, toggleMonitor, close };
}
