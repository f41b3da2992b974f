import { createContext, useContext } from "react";
import type { Chats } from "./useChats";
import type { Plan } from "./usePlan";
import type { SettingsApi } from "./useSettings";
import type { HelmView, SettingsTab } from "./views";
import type { ChatFlow } from "./chat/useChatFlow";
import type { Coaching } from "./coaching/useCoaching";
import type { SettingsHost } from "./settings/useSettingsHost";
import type { ReportSeen } from "./report/useReportSeen";

/** What `Helm` offers the components of its views. */
export interface HelmApi {
  plan: Plan;
  chats: Chats;
  settings: SettingsApi;
  /** The chat view's conversation: greeting, sending, suggestions. */
  chatFlow: ChatFlow;
  /** The coaching loop: activity log, digest, judgement, nudges. */
  coaching: Coaching;
  /** Start at login, the microphones, the account e-mail and the delete confirmation. */
  settingsHost: SettingsHost;
  /** The end-of-day banner's dismissal date (`tovu.reportSeen`). */
  report: ReportSeen;

  view: HelmView;
  setView(view: HelmView): void;
  /** Clears the new-main-task input and shows the task view. */
  openTaskView(): void;
  /** Shows the settings view, on the given tab when one is given. */
  openSettings(tab?: SettingsTab): void;
  settingsTab: SettingsTab;
  setSettingsTab(tab: SettingsTab): void;

  /** The new-main-task input, shared by onboarding step 2 and the task view's add row. */
  newMainTask: string;
  setNewMainTask(text: string): void;
  /** Starts work on the main tasks (the given list, else the current ones). */
  startFocus(list?: string[]): void;
  finishOnboarding(): void;
  /** Adds the suggested to-dos that are new and clears the suggestions. */
  acceptSuggestedTasks(texts: string[]): void;
}

export const HelmContext = createContext<HelmApi | null>(null);

export function useHelm(): HelmApi {
  const api = useContext(HelmContext);
  if (!api) throw new Error("useHelm outside Helm");
  return api;
}
