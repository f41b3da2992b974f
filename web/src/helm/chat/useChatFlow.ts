// The conversation of the chat view: the greeting when work on the main
// tasks starts (and, with the chat view, sending and the to-do suggestions).

import { useCallback, useMemo, useState } from "react";
import { invoke } from "../../bridge";
import { effectiveUserTitle } from "../../store/storage";
import type { ActivityEntry, Coaching } from "../coaching/useCoaching";
import type { Chats } from "../useChats";
import type { Plan } from "../usePlan";
import type { SettingsApi } from "../useSettings";

export interface ChatFlow {
  /** True while a reply or the greeting is awaited: typing indicator, sends refused. */
  replyPending: boolean;
  /** The greeting for a start on the given main tasks. */
  greet(list: string[]): void;
  /** To-do suggestions from the last reply, or null. */
  suggestedTasks: string[] | null;
  setSuggestedTasks(list: string[] | null): void;
}

export interface ChatFlowDeps {
  plan: Plan;
  chats: Chats;
  settings: SettingsApi;
  coaching: Coaching;
}

const IGNORED_APP = /^app(\.exe)?$/i;

/** The main tasks as the greeting names them (no done marks). */
export function greetingTaskText(list: readonly string[]): string {
  if (list.length <= 1) return list[0] ?? "";
  return ["오늘의 업무(우선순위 순):", ...list.map((t, i) => `${i + 1}. ${t}${i === 0 ? " ← 지금 집중" : ""}`)].join(
    "\n",
  );
}

/** The newest 12 samples of other apps, one line each, or the "nothing yet" line. */
export function greetingActivityLines(log: readonly ActivityEntry[]): string {
  const lines = log
    .filter((e) => !IGNORED_APP.test(e.app) && !/tovu/i.test(e.app))
    .slice(0, 12)
    .map((e) => `${e.time} ${e.app} — ${e.title}`);
  return lines.length > 0 ? lines.join("\n") : "(아직 기록된 활동이 거의 없음 — 이제 막 시작하는 참)";
}

export function greetingPrompt(list: readonly string[], activityLines: string): string {
  const extra = list.length >= 2 ? ` (그 외 오늘 할 업무도 ${list.length - 1}개 있어)` : "";
  return (
    `방금 지금 집중할 메인 업무를 '${list[0]}'(으)로 정했어${extra}.\n\n[최근 내 활동 로그(최신이 위)]\n${activityLines}\n\n` +
    "이 활동 흐름을 참고해서 한두 문장으로 가볍게 인사해줘. 방금까지 뭘 하고 있었는지 자연스럽게 짚어주면 좋아. " +
    "기록이 거의 없으면 억지로 지어내지 말고 산뜻한 시작 인사만. 그리고 지금 집중할 업무를 향한 부담 없는 첫걸음을 하나만 제안해줘. " +
    "잔소리·평가·일반론은 금물."
  );
}

export function useChatFlow({ chats, settings, coaching }: ChatFlowDeps): ChatFlow {
  const [replyPending, setReplyPending] = useState(false);
  const [suggestedTasks, setSuggestedTasks] = useState<string[] | null>(null);

  const greet = useCallback(
    (list: string[]) => {
      const chat = chats.latestCurrentChat();
      if (!chat || list.length === 0) return;
      if (!chat.title) chats.updateChat(chat.id, (c) => ({ ...c, title: list[0] }));
      if (chat.messages.length > 0) return;
      setReplyPending(true);
      const { userTitle, tone } = settings.latest.current;
      const fallback = `'${list[0]}', 좋아요 ${effectiveUserTitle(userTitle)}. 막히면 언제든 불러주세요.`;
      invoke<string>("chat", {
        mainTask: greetingTaskText(list),
        activity: "",
        history: [{ role: "user", text: greetingPrompt(list, greetingActivityLines(coaching.latestLog.current)) }],
        userTitle: effectiveUserTitle(userTitle),
        tone,
      })
        .then((reply) => {
          const text = typeof reply === "string" ? reply.trim() : "";
          chats.appendAssistantMessage(text !== "" ? text : fallback);
        })
        .catch((e: unknown) => {
          console.error("greet error:", e);
          chats.appendAssistantMessage(fallback);
        })
        .finally(() => setReplyPending(false));
    },
    [chats, settings.latest, coaching.latestLog],
  );

  return useMemo(
    () => ({ replyPending, greet, suggestedTasks, setSuggestedTasks }),
    [replyPending, greet, suggestedTasks],
  );
}
