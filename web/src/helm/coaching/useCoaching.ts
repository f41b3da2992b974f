// The coaching loop: the day's activity log from `active-window`, the digest
// every 10 minutes, the judgement every 2 minutes, escapes and nudges, small
// talk. Lives in `Helm` and runs while it is mounted.
//
// Every timer and listener is registered once per start and reads the log,
// the plan, the settings and the chats through references to their latest
// values, never through a copy taken when it was set up.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge";
import { invokeModel } from "../../app/modelCommand";
import {
  AWAY_APP,
  RUN_MIN_MINUTES,
  SENSITIVE_APP,
  appRunText as appRunTextOf,
  buildAppRuns,
  buildDigestTimeline,
  cleanAppLabel,
  digestSampleCount,
  escapeMinutes,
  isOwnOrHostApp,
  judgeTimeline,
  minuteOfDay,
  pushSample,
  smallTalkGapMs,
  smallTalkSensitivity,
  splitRuns,
  toneNudgeLine,
  type ActivityContext,
  type ActivityEntry,
  type AppRun,
} from "../../coaching/activity";
import { playNudgeChime } from "../../coaching/chime";
import {
  applyDigest,
  loadAiSessions,
  loadContext,
  loadRawLog,
  readDigest,
  storeRawLog,
  type DigestSession,
} from "../../coaching/digest";
import { timeOfDay, todayString } from "../../store/dates";
import { effectiveUserTitle, isMutedToday, isRecord, keys, readRaw, writeRaw } from "../../store/storage";
import type { Chats } from "../useChats";
import { useBridgeEvent } from "../useBridgeEvent";
import { useLatestState } from "../useLatest";
import type { Plan } from "../usePlan";
import type { SettingsApi } from "../useSettings";
import type { HelmView } from "../views";

export type { ActivityEntry, AppRun } from "../../coaching/activity";

export const DIGEST_EVERY_MS = 600_000;
/** The digest runs at once on a start when the last successful one is older than this. */
export const DIGEST_STALE_MS = 300_000;
export const JUDGE_EVERY_MS = 120_000;
export const SMALL_TALK_DELAY_MS = 30_000;

export interface Coaching {
  /** Today's activity log, newest first. */
  activityLog: ActivityEntry[];
  /** Always the newest log (for timers and callbacks). */
  latestLog: { readonly current: ActivityEntry[] };
  /** The app runs of at least 5 minutes in time order, the ongoing one included. */
  appRuns: AppRun[];
  /** The app runs without the ongoing one. */
  completedRuns: AppRun[];
  /** The run of the app in front, when it is long enough to count. */
  ongoingRun: AppRun | null;
  /** The app-run lines and the "지금:" line. */
  appRunText: string;
  /** The activity text the chat sends while no digest context exists (of the latest log). */
  activityText(): string;
  /** Apps on which an escape was recorded since the page loaded. */
  escapeFlags: Record<string, boolean>;
  /** Today's last digest as the page keeps it, or null. */
  activityContext: ActivityContext | null;
  /** The sessions of today's last digest. */
  aiSessions: DigestSession[];
  /** While set, no digest, judgement or small talk runs (tray "일시정지", settings "집중 모드"). */
  paused: boolean;
  setPaused(paused: boolean): void;
}

export interface CoachingDeps {
  plan: Plan;
  chats: Chats;
  settings: SettingsApi;
  view: HelmView;
}

interface Judgement {
  related?: unknown;
  reason?: unknown;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** Runs of a log at the current clock. */
function runsOf(log: readonly ActivityEntry[]) {
  const appRuns = buildAppRuns(log, RUN_MIN_MINUTES, minuteOfDay(new Date()));
  const { completed, ongoing } = splitRuns(appRuns, log);
  return { appRuns, completed, ongoing, text: appRunTextOf(completed, ongoing, log[0]) };
}

/** Raises the sign-in-again toast for login errors. The auth module is loaded when first needed. */
function flagAuth(error: unknown): void {
  import("../../app/auth").then((m) => m.flagAuthNeeded(error)).catch(() => {});
}

export function useCoaching({ plan, chats, settings, view }: CoachingDeps): Coaching {
  const [activityLog, setLog, latestLog] = useLatestState<ActivityEntry[]>(
    () => loadRawLog(todayString()),
    (log) => storeRawLog(log, todayString()),
  );
  const [escapeFlags, setEscapeFlags] = useLatestState<Record<string, boolean>>(() => ({}));
  const [aiSessions, setAiSessions] = useState<DigestSession[]>(() => loadAiSessions(todayString()));
  const [activityContext, setActivityContext] = useState<ActivityContext | null>(() => loadContext(new Date()));
  const [paused, setPausedState, pausedRef] = useLatestState(() => false);

  // Timer marks (Unix ms, 0 after every load) and the digest-in-flight flag.
  const lastDigestAt = useRef(0);
  const lastNudgeAt = useRef(0);
  const lastSmallTalkAt = useRef(0);
  const digestInFlight = useRef(false);

  // The plan and chats objects change with every edit; callbacks take the newest.
  const planRef = useRef(plan);
  planRef.current = plan;
  const chatsRef = useRef(chats);
  chatsRef.current = chats;
  const settingsRef = settings.latest;

  // The mirrored log is written once at mount.
  useEffect(() => {
    storeRawLog(latestLog.current, todayString());
  }, [latestLog]);

  useBridgeEvent<unknown>("active-window", (payload) => {
    const p = isRecord(payload) ? payload : {};
    setLog((log) => pushSample(log, str(p.app), str(p.title), timeOfDay()));
  });
  useBridgeEvent<unknown>("tray-pause", () => {
    setPausedState((p) => !p);
  });

  const runDigest = useCallback(() => {
    if (digestInFlight.current) return;
    const log = latestLog.current;
    if (digestSampleCount(log) < 3) return;
    const timeline = buildDigestTimeline(log);
    if (timeline.trim() === "") return;
    digestInFlight.current = true;
    invokeModel<unknown>("digest_activity", { mainTask: planRef.current.mainTaskText(), timeline })
      .then((answer) => {
        const now = new Date();
        lastDigestAt.current = now.getTime();
        const update = applyDigest(readDigest(answer), now);
        if (update.sessions) setAiSessions(update.sessions);
        if (update.context) setActivityContext(update.context);
      })
      .catch((e: unknown) => console.error("digest error:", e))
      .finally(() => {
        digestInFlight.current = false;
      });
  }, [latestLog]);

  const recordEscapeAndNudge = useCallback(() => {
    const log = latestLog.current;
    const newest = log[0];
    if (!newest) return;
    lastNudgeAt.current = Date.now();
    setEscapeFlags((f) => (f[newest.app] ? f : { ...f, [newest.app]: true }));
    const s = settingsRef.current;
    const minutes = escapeMinutes(log, minuteOfDay(new Date()), s.escapeMin);
    writeRaw(keys.nudgeApp, cleanAppLabel(newest.app, newest.title));
    writeRaw(keys.nudgeMin, String(minutes));
    if (s.voiceNudge) {
      const label = readRaw(keys.nudgeApp) || "다른 작업";
      const stored = Number(readRaw(keys.nudgeMin));
      const n = Number.isFinite(stored) && stored !== 0 ? stored : s.escapeMin;
      const line = toneNudgeLine(effectiveUserTitle(s.userTitle), label, n, s.tone);
      playNudgeChime();
      writeRaw(keys.nudgeMode, "1");
      writeRaw(keys.nudgeLine, line);
      invoke("toggle_voice").catch(() => {});
      chatsRef.current.appendAssistantMessage(line);
    } else {
      invoke("show_nudge").catch(() => {});
    }
  }, [latestLog, settingsRef, setEscapeFlags]);

  const judgeTick = useCallback(() => {
    const log = latestLog.current;
    const s = settingsRef.current;
    if (log.length < 3 || log[0].app === AWAY_APP) return;
    if (isMutedToday(todayString())) return;
    if (Date.now() - lastNudgeAt.current < s.escapeMin * 60_000) return;
    const judgedApp = log[0].app;
    invokeModel<Judgement>("judge_activity", {
      mainTask: planRef.current.mainTaskText(),
      timeline: judgeTimeline(log),
      context: readRaw(keys.contextText) ?? "",
      userTitle: effectiveUserTitle(s.userTitle),
      tone: s.tone,
    })
      .then((j) => {
        const related = isRecord(j) && j.related === true;
        console.log(`[judge] ${related ? "on-task" : "ESCAPE"} — ${isRecord(j) ? str(j.reason) : ""}`);
        if (related || !isRecord(j) || j.related !== false) return;
        // A foreground change during the request cancels the nudge.
        if (latestLog.current[0]?.app !== judgedApp) return;
        recordEscapeAndNudge();
      })
      .catch((e: unknown) => {
        console.error("judge error:", e);
        flagAuth(e);
      });
  }, [latestLog, settingsRef, recordEscapeAndNudge]);

  const mainTask = plan.currentMainTask;
  const { escapeMin, userTitle, tone, voiceNudge, chatter, chatterFreq } = settings.settings;

  // Digest: in "chat" and "report"; at once when the last success is stale.
  useEffect(() => {
    if (paused || mainTask === "" || (view !== "chat" && view !== "report")) return;
    if (Date.now() - lastDigestAt.current > DIGEST_STALE_MS) runDigest();
    const id = window.setInterval(runDigest, DIGEST_EVERY_MS);
    return () => window.clearInterval(id);
  }, [view, mainTask, paused, runDigest]);

  // Judgement: in "chat" only, first 120 s after the start.
  useEffect(() => {
    if (paused || mainTask === "" || view !== "chat") return;
    const id = window.setInterval(judgeTick, JUDGE_EVERY_MS);
    return () => window.clearInterval(id);
  }, [view, mainTask, escapeMin, userTitle, tone, paused, voiceNudge, judgeTick]);

  // Small talk: 30 s after the app or title in front (or a setting) last changed.
  const newestApp = activityLog[0]?.app;
  const newestTitle = activityLog[0]?.title;
  const currentChatId = chats.currentChatId;
  useEffect(() => {
    if (!chatter || paused || newestApp === undefined || newestTitle === undefined) return;
    if (newestApp === AWAY_APP || newestApp === SENSITIVE_APP || isOwnOrHostApp(newestApp)) return;
    if (isMutedToday(todayString())) return;
    if (Date.now() - lastSmallTalkAt.current < smallTalkGapMs(chatterFreq)) return;
    const id = window.setTimeout(() => {
      const e = latestLog.current[0];
      if (!e || e.app !== newestApp || e.title !== newestTitle) return;
      lastSmallTalkAt.current = Date.now();
      const s = settingsRef.current;
      invokeModel<unknown>("small_talk", {
        activity: `${e.app} — ${e.title}`,
        userTitle: effectiveUserTitle(s.userTitle),
        tone: s.tone,
        sensitivity: smallTalkSensitivity(s.chatterFreq),
      })
        .then((r) => {
          const talk = isRecord(r) ? str(r.talk).trim() : "";
          if (talk !== "") chatsRef.current.appendAssistantMessage(talk);
        })
        .catch((err: unknown) => console.error("small_talk error:", err));
    }, SMALL_TALK_DELAY_MS);
    return () => window.clearTimeout(id);
  }, [newestApp, newestTitle, chatter, chatterFreq, paused, userTitle, tone, currentChatId, latestLog, settingsRef]);

  // App runs and the app-run text are recomputed at every drawing.
  const runs = runsOf(activityLog);
  const appRunText = runs.text;
  useEffect(() => {
    writeRaw(keys.actLog, appRunText);
  }, [appRunText]);

  const activityText = useCallback(() => runsOf(latestLog.current).text, [latestLog]);
  const setPaused = useCallback((p: boolean) => void setPausedState(p), [setPausedState]);

  return {
    activityLog,
    latestLog,
    appRuns: runs.appRuns,
    completedRuns: runs.completed,
    ongoingRun: runs.ongoing,
    appRunText,
    activityText,
    escapeFlags,
    activityContext,
    aiSessions,
    paused,
    setPaused,
  };
}
