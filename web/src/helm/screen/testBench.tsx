// For tests: the chat panel and the screen help with `Helm`'s real plan,
// settings, chats and chat flow, without the rest of the main view.
import type { Coaching } from "../coaching/useCoaching";
import { ChatPanel } from "../chat/ChatPanel";
import { useChatFlow } from "../chat/useChatFlow";
import { HelmContext, type HelmApi } from "../HelmContext";
import { useChats } from "../useChats";
import { usePlan } from "../usePlan";
import { useSettings } from "../useSettings";
import { ScreenHelpButton, ScreenHelpDialog } from "./ScreenHelp";
import { useScreenHelp } from "./screenHelp";

const coaching = {
  latestLog: { current: [] },
  activityText: () => "",
  activityContext: null,
} as unknown as Coaching;

export function Bench() {
  const plan = usePlan();
  const settings = useSettings();
  const chats = useChats(() => plan.currentMainTask);
  const chatFlow = useChatFlow({ plan, chats, settings, coaching });
  const help = useScreenHelp({ plan, chats, settings });
  const api = { plan, chats, settings, chatFlow, coaching, acceptSuggestedTasks: () => {} } as unknown as HelmApi;
  return (
    <HelmContext.Provider value={api}>
      <ScreenHelpButton help={help} />
      <ChatPanel />
      <ScreenHelpDialog help={help} />
    </HelmContext.Provider>
  );
}

/** The current chat's messages as stored. */
export function storedMessages(): { role: string; text: string }[] {
  const list = JSON.parse(window.localStorage.getItem("tovu.chats") ?? "[]") as {
    messages: { role: string; text: string }[];
  }[];
  return list[0]?.messages ?? [];
}
