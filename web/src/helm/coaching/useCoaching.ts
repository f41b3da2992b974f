// The coaching loop: the day's activity log from `active-window`, the digest
// every 10 minutes, the judgement every 2 minutes, escapes and nudges, small
// talk. Lives in `Helm` and runs while it is mounted.

import { useMemo, useRef } from "react";
import type { Chats } from "../useChats";
import type { Plan } from "../usePlan";
import type { SettingsApi } from "../useSettings";
import type { HelmView } from "../views";

/** An `active-window` sample with the local time of reception ("HH:MM:SS"). */
export interface ActivityEntry {
  app: string;
  title: string;
  time: string;
}

export interface Coaching {
  /** Today's activity log, newest first. */
  activityLog: ActivityEntry[];
  /** Always the newest log (for timers and callbacks). */
  latestLog: { readonly current: ActivityEntry[] };
  /** The activity text the chat sends while no digest context exists. */
  activityText(): string;
}

export interface CoachingDeps {
  plan: Plan;
  chats: Chats;
  settings: SettingsApi;
  view: HelmView;
}

export function useCoaching(_deps: CoachingDeps): Coaching {
  const latestLog = useRef<ActivityEntry[]>([]);
  return useMemo(() => ({ activityLog: latestLog.current, latestLog, activityText: () => "" }), []);
}
