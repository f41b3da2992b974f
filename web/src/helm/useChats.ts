// `Helm`'s chat list: loaded at mount, written whole to `tovu.chats` on every
// change, with the current chat and the day-change check.

import { useCallback, useEffect, useMemo, useRef } from "react";
import {
  dayChatId,
  extraChatId,
  findCurrentChat,
  freshDayChat,
  loadChats,
  removeChat,
  todayString,
  updateChatMessages,
  type Chat,
  type ChatMessage,
} from "../store/chatStore";
import { keys, removeKey, writeJson } from "../store/storage";
import { useLatestState } from "./useLatest";

export const DAY_CHECK_MS = 60_000;

export interface Chats {
  chats: Chat[];
  currentChatId: string;
  /** The current chat (the one with `currentChatId`, else the first). */
  currentChat: Chat | undefined;
  /** A new chat titled with the current main task (or "새 채팅"), made current. */
  startNewChat(): void;
  selectChat(id: string): void;
  deleteChat(id: string): void;
  /** Delete-all: one fresh day chat, made current; `tovu.messages` removed. */
  deleteChats(): void;
  /** Appends an assistant message to the current chat as it is now. */
  appendAssistantMessage(text: string): void;
  /** Appends messages to the chat with the given id (the current one when omitted). */
  appendMessages(messages: ChatMessage[], chatId?: string): void;
  /** Changes one chat (e.g. its title, summary or pins) on the latest list. */
  updateChat(id: string, change: (chat: Chat) => Chat): void;
  /** The current chat of the latest list (for timers and listeners). */
  latestCurrentChat(): Chat | undefined;
  /** The chat with the given id in the latest list, if it still exists. */
  findChat(id: string): Chat | undefined;
}

export function useChats(currentMainTask: () => string): Chats {
  const [chats, setChats, chatsRef] = useLatestState(
    () => loadChats(),
    (v) => writeJson(keys.chats, v),
  );
  const [currentChatId, setCurrentChatId, currentIdRef] = useLatestState(() => dayChatId(todayString()));

  // The loaded list (after retention) is written once at mount.
  useEffect(() => {
    writeJson(keys.chats, chatsRef.current);
  }, [chatsRef]);

  const mainTaskRef = useLatestFn(currentMainTask);

  const startNewChat = useCallback(() => {
    const chat: Chat = {
      id: extraChatId(),
      date: todayString(),
      title: mainTaskRef() || "새 채팅",
      messages: [],
    };
    setChats((l) => [chat, ...l]);
    setCurrentChatId(chat.id);
  }, [mainTaskRef, setChats, setCurrentChatId]);

  const latestCurrentChat = useCallback(
    () => findCurrentChat(chatsRef.current, currentIdRef.current),
    [chatsRef, currentIdRef],
  );

  const appendMessages = useCallback(
    (messages: ChatMessage[], chatId?: string) => {
      const id = chatId ?? latestCurrentChat()?.id;
      if (id === undefined) return;
      setChats((l) => updateChatMessages(l, id, (m) => [...m, ...messages]));
    },
    [latestCurrentChat, setChats],
  );

  // Day change: a current chat of an earlier day gives way to a new chat of today.
  useEffect(() => {
    const timer = window.setInterval(() => {
      const cur = latestCurrentChat();
      if (cur && cur.date !== todayString()) startNewChat();
    }, DAY_CHECK_MS);
    return () => window.clearInterval(timer);
  }, [chats, currentChatId, latestCurrentChat, startNewChat]);

  return useMemo<Chats>(
    () => ({
      chats,
      currentChatId,
      currentChat: findCurrentChat(chats, currentChatId),
      startNewChat,
      selectChat: (id) => void setCurrentChatId(id),
      deleteChat: (id) => {
        const r = removeChat(chatsRef.current, id, currentIdRef.current, todayString());
        setChats(r.chats);
        setCurrentChatId(r.currentId);
      },
      deleteChats: () => {
        const chat = freshDayChat(todayString());
        setChats([chat]);
        setCurrentChatId(chat.id);
        removeKey(keys.messages);
      },
      appendAssistantMessage: (text) => appendMessages([{ role: "tovu", text }]),
      appendMessages,
      updateChat: (id, change) => void setChats((l) => l.map((c) => (c.id === id ? change(c) : c))),
      latestCurrentChat,
      findChat: (id) => chatsRef.current.find((c) => c.id === id),
    }),
    [chats, currentChatId, startNewChat, setCurrentChatId, chatsRef, currentIdRef, setChats, appendMessages, latestCurrentChat],
  );
}

/** A stable function that always calls the latest given one. */
function useLatestFn<R>(fn: () => R): () => R {
  const ref = useRef(fn);
  ref.current = fn;
  return useCallback(() => ref.current(), []);
}
