// The conversation of the chat view: sending through `chat_act` with the
// tool actions applied, the to-do suggestions, the greeting when work on the
// main tasks starts, the summaries of past days, the voice widget's
// exchanges, pins, copies and the reading aloud of replies.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flagAuthNeeded } from "../../app/auth";
import { invokeModel } from "../../app/modelCommand";
import { contextToText } from "../../coaching/activity";
import { todayString, type ChatMessage } from "../../store/chatStore";
import { effectiveUserTitle, isRecord } from "../../store/storage";
import { speak } from "../../speech/SpeechOutput";
import type { ActivityEntry, Coaching } from "../coaching/useCoaching";
import { useBridgeEvent } from "../useBridgeEvent";
import type { Chats } from "../useChats";
import { useLatestState } from "../useLatest";
import type { Plan } from "../usePlan";
import type { SettingsApi } from "../useSettings";
import { cleanSummary, composeReply, FAILURE_REPLY, summaryPrompt, summaryTarget } from "./format";

export interface ChatFlow {
  /** True while a reply or the greeting is awaited: typing indicator, sends refused. */
  replyPending: boolean;
  /** The greeting for a start on the given main tasks. */
  greet(list: string[]): void;
  /** Sends the given text, or the input's text without one. */
  sendMessage(text?: string): Promise<void>;
  /** The chat input's text. */
  input: string;
  setInput(text: string): void;
  /** To-do suggestions from the last reply, or null. */
  suggestedTasks: string[] | null;
  setSuggestedTasks(list: string[] | null): void;
  /** Flips the pin of the current chat's message at that index. */
  togglePin(index: number): void;
  /** Writes the text to the clipboard; the message's copy button shows a check for 1500 ms. */
  copyMessage(text: string, index: number): void;
  /** The current chat's message whose copy button shows the check, or null. */
  copiedIndex: number | null;
  /** Dates whose group is folded in the sidebar. */
  collapsedDays: string[];
  toggleDay(date: string): void;
  /** Replies are read aloud (`tovu.voiceOn`). */
  voiceOn: boolean;
  toggleVoice(): void;
  /** The speech input's conversation mode: every reply is read aloud. */
  conversationMode: boolean;
  setConversationMode(on: boolean): void;
}

export interface ChatFlowDeps {
  plan: Plan;
  chats: Chats;
  settings: SettingsApi;
  coaching: Coaching;
}

export const HISTORY_TURNS = 30;
export const COPIED_MS = 1500;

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

/** The suggestions of an `extract_tasks` answer: its texts trimmed, empty ones dropped. */
export function suggestionsOf(answer: unknown): string[] {
  const tasks = isRecord(answer) && Array.isArray(answer.tasks) ? answer.tasks : [];
  return tasks.filter((t): t is string => typeof t === "string").map((t) => t.trim()).filter((t) => t !== "");
}

export function useChatFlow({ plan, chats, settings, coaching }: ChatFlowDeps): ChatFlow {
  const [replyPending, setReplyPending, pendingRef] = useLatestState(() => false);
  const [suggestedTasks, setSuggestedTasks] = useState<string[] | null>(null);
  const [input, setInput, inputRef] = useLatestState(() => "");
  const [collapsedDays, setCollapsedDays] = useState<string[]>([]);
  const [conversationMode, setConversationMode, conversationRef] = useLatestState(() => false);
  const [copied, setCopied] = useState<{ chatId: string; index: number } | null>(null);
  const copyTimer = useRef(0);
  useEffect(() => () => window.clearTimeout(copyTimer.current), []);

  const greet = useCallback(
    (list: string[]) => {
      const chat = chats.latestCurrentChat();
      if (!chat || list.length === 0) return;
      if (!chat.title) chats.updateChat(chat.id, (c) => ({ ...c, title: list[0] }));
      if (chat.messages.length > 0) return;
      setReplyPending(true);
      const { userTitle, tone } = settings.latest.current;
      const fallback = `'${list[0]}', 좋아요 ${effectiveUserTitle(userTitle)}. 막히면 언제든 불러주세요.`;
      invokeModel<string>("chat", {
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
    [chats, settings.latest, coaching.latestLog, setReplyPending],
  );

  /** Offers the to-dos found in a reply; runs on its own, without being awaited. */
  const extractTasks = useCallback((reply: string) => {
    invokeModel<unknown>("extract_tasks", { message: reply })
      .then((answer) => {
        const tasks = suggestionsOf(answer);
        console.log("[extract_tasks] →", tasks);
        setSuggestedTasks(tasks.length > 0 ? tasks : null);
      })
      .catch((e: unknown) => console.error("[extract_tasks] error:", e));
  }, []);

  const sendMessage = useCallback(
    async (given?: string) => {
      const text = (given ?? inputRef.current).trim();
      const chat = chats.latestCurrentChat();
      if (text === "" || pendingRef.current || !chat) return;
      const chatId = chat.id;
      const sent: ChatMessage = { role: "user", text };
      chats.appendMessages([sent], chatId);
      setInput("");
      setReplyPending(true);
      try {
        const history = (chats.findChat(chatId)?.messages ?? [...chat.messages, sent]).slice(-HISTORY_TURNS);
        const { userTitle, tone } = settings.latest.current;
        let answer: unknown;
        try {
          answer = await invokeModel<unknown>("chat_act", {
            mainTask: plan.mainTaskText(),
            activity: coaching.activityContext ? contextToText(coaching.activityContext) : coaching.activityText(),
            history,
            userTitle: effectiveUserTitle(userTitle),
            tone,
            today: todayString(),
          });
        } catch (e) {
          console.error("chat error:", e);
          flagAuthNeeded(e);
          if (chats.findChat(chatId)) chats.appendMessages([{ role: "tovu", text: FAILURE_REPLY }], chatId);
          return;
        }
        const rec = isRecord(answer) ? answer : {};
        const confirmations = plan.applyToolActions(Array.isArray(rec.actions) ? rec.actions : []);
        const reply = composeReply(typeof rec.text === "string" ? rec.text : "", confirmations);
        // A chat deleted while its reply was awaited stays deleted: the reply is neither stored nor spoken.
        if (!chats.findChat(chatId)) return;
        chats.appendMessages([{ role: "tovu", text: reply }], chatId);
        const { voiceOn, ttsVoice, voiceRate } = settings.latest.current;
        if (voiceOn || conversationRef.current) {
          speak(reply, { voice: ttsVoice, rate: voiceRate }).catch((e: unknown) => console.error("speak error:", e));
        }
        if (confirmations === "") extractTasks(reply);
      } finally {
        setReplyPending(false);
      }
    },
    [chats, plan, coaching, settings.latest, inputRef, pendingRef, conversationRef, setInput, setReplyPending, extractTasks],
  );

  // One-line summaries of past days, newest past day first, one at a time.
  const { userTitle, tone } = settings.settings;
  const { chats: chatList, updateChat } = chats;
  useEffect(() => {
    const target = summaryTarget(chatList, todayString());
    if (!target) return;
    invokeModel<unknown>("chat", {
      mainTask: "",
      activity: "",
      userTitle: effectiveUserTitle(userTitle),
      tone,
      history: [{ role: "user", text: summaryPrompt(target) }],
    })
      .then((reply) => {
        const summary = cleanSummary(typeof reply === "string" ? reply : "");
        updateChat(target.id, (c) => ({ ...c, summary }));
      })
      .catch(() => updateChat(target.id, (c) => ({ ...c, summary: "" })));
  }, [chatList, userTitle, tone, updateChat]);

  // The voice widget's exchanges join the current chat, also with an empty question.
  useBridgeEvent<unknown>("voice-exchange", (payload) => {
    if (!isRecord(payload)) return;
    const q = typeof payload.q === "string" ? payload.q : "";
    const a = typeof payload.a === "string" ? payload.a : "";
    chats.appendMessages([
      { role: "user", text: q },
      { role: "tovu", text: a },
    ]);
  });

  const togglePin = useCallback(
    (index: number) => {
      const chat = chats.latestCurrentChat();
      if (!chat || index < 0 || index >= chat.messages.length) return;
      chats.updateChat(chat.id, (c) => ({
        ...c,
        messages: c.messages.map((m, i) => (i === index ? { ...m, pinned: !m.pinned } : m)),
      }));
    },
    [chats],
  );

  const copyMessage = useCallback(
    (text: string, index: number) => {
      const chatId = chats.latestCurrentChat()?.id;
      if (chatId === undefined) return;
      let writing: Promise<void>;
      try {
        writing = navigator.clipboard.writeText(text);
      } catch {
        return;
      }
      writing
        .then(() => {
          window.clearTimeout(copyTimer.current);
          setCopied({ chatId, index });
          copyTimer.current = window.setTimeout(() => setCopied(null), COPIED_MS);
        })
        .catch(() => {});
    },
    [chats],
  );

  const toggleDay = useCallback(
    (date: string) => setCollapsedDays((d) => (d.includes(date) ? d.filter((x) => x !== date) : [...d, date])),
    [],
  );

  const voiceOn = settings.settings.voiceOn;
  const setSetting = settings.set;
  const toggleVoice = useCallback(() => {
    const on = !settings.latest.current.voiceOn;
    setSetting("voiceOn", on);
    if (!on) {
      try {
        window.speechSynthesis?.cancel();
      } catch {
        // no platform voice
      }
    }
  }, [settings.latest, setSetting]);

  const currentId = chats.currentChat?.id;
  const copiedIndex = copied && copied.chatId === currentId ? copied.index : null;

  return useMemo(
    () => ({
      replyPending,
      greet,
      sendMessage,
      input,
      setInput: (t: string) => void setInput(t),
      suggestedTasks,
      setSuggestedTasks,
      togglePin,
      copyMessage,
      copiedIndex,
      collapsedDays,
      toggleDay,
      voiceOn,
      toggleVoice,
      conversationMode,
      setConversationMode: (on: boolean) => void setConversationMode(on),
    }),
    [
      replyPending,
      greet,
      sendMessage,
      input,
      setInput,
      suggestedTasks,
      togglePin,
      copyMessage,
      copiedIndex,
      collapsedDays,
      toggleDay,
      voiceOn,
      toggleVoice,
      conversationMode,
      setConversationMode,
    ],
  );
}
