// `Helm`: the main window's component for a signed-in user. It holds the
// day's plan, the chats and the settings, picks the view, and hosts the
// coaching loop and the chat flow.

import { useCallback, useMemo, useState } from "react";
import { keys, writeRaw } from "../store/storage";
import { ChatView } from "./ChatView";
import { useChatFlow } from "./chat/useChatFlow";
import { useCoaching } from "./coaching/useCoaching";
import { HelmContext, type HelmApi } from "./HelmContext";
import { Onboarding } from "./Onboarding";
import { LearnedMap } from "./report/LearnedMap";
import { ReportView } from "./report/ReportView";
import { useReportSeen } from "./report/useReportSeen";
import { SettingsView } from "./settings/SettingsView";
import { useSettingsHost } from "./settings/useSettingsHost";
import { TaskView } from "./TaskView";
import { useThemeAndZoom } from "./theme";
import { useBridgeEvent } from "./useBridgeEvent";
import { useChats } from "./useChats";
import { usePlan } from "./usePlan";
import { useSettings } from "./useSettings";
import { initialView, type HelmView, type SettingsTab } from "./views";

export function Helm() {
  const plan = usePlan();
  const settings = useSettings();
  const chats = useChats(() => plan.currentMainTask);
  const [view, setView] = useState<HelmView>(initialView);
  const [settingsTab, setSettingsTab] = useState<SettingsTab>("general");
  const [newMainTask, setNewMainTask] = useState("");
  const report = useReportSeen();

  const coaching = useCoaching({ plan, chats, settings, view });
  const chatFlow = useChatFlow({ plan, chats, settings, coaching });

  useThemeAndZoom(settings.settings.theme, settings.settings.fontScale);
  const settingsHost = useSettingsHost(settings);

  // The voice widget's tool actions change the lists without a chat message.
  useBridgeEvent<{ actions?: unknown } | null>("tovu-action", (payload) => {
    const actions = payload && Array.isArray(payload.actions) ? payload.actions : [];
    plan.applyToolActions(actions);
  });
  // The tray's "오늘 보기" and "설정".
  useBridgeEvent<unknown>("tray-nav", (payload) => {
    if (payload === "report" || payload === "settings") setView(payload);
  });

  const { greet } = chatFlow;
  const startFocus = useCallback(
    (list?: string[]) => {
      const tasks = list ?? plan.mainTasks;
      if (tasks.length === 0) return;
      setView("chat");
      greet(tasks);
    },
    [plan.mainTasks, greet],
  );

  const finishOnboarding = useCallback(() => {
    writeRaw(keys.onboarded, "1");
    const input = newMainTask.trim();
    const list = input !== "" ? [...plan.mainTasks, input] : [...plan.mainTasks];
    if (list.length === 0) {
      setView("task");
      return;
    }
    plan.setMainTasks(list);
    setNewMainTask("");
    startFocus(list);
  }, [newMainTask, plan, startFocus]);

  const api = useMemo<HelmApi>(
    () => ({
      plan,
      chats,
      settings,
      chatFlow,
      coaching,
      settingsHost,
      report,
      view,
      setView,
      openTaskView: () => {
        setNewMainTask("");
        setView("task");
      },
      openSettings: (tab) => {
        if (tab) setSettingsTab(tab);
        setView("settings");
      },
      settingsTab,
      setSettingsTab,
      newMainTask,
      setNewMainTask,
      startFocus,
      finishOnboarding,
      acceptSuggestedTasks: (texts) => {
        plan.acceptSuggestedTasks(texts);
        chatFlow.setSuggestedTasks(null);
      },
    }),
    [plan, chats, settings, chatFlow, coaching, settingsHost, report, view, settingsTab, newMainTask, startFocus, finishOnboarding],
  );

  return (
    <HelmContext.Provider value={api}>
      {view === "onboarding" ? (
        <Onboarding />
      ) : view === "task" ? (
        <TaskView />
      ) : view === "report" ? (
        <ReportView />
      ) : view === "graph" ? (
        <LearnedMap onClose={() => setView("chat")} />
      ) : view === "settings" ? (
        <SettingsView />
      ) : (
        <ChatView />
      )}
    </HelmContext.Provider>
  );
}
