// The chat store: conversations with 펠토, one per day kept for a week plus
// extra ones on demand, stored newest first in `tovu.chats`. Pure functions;
// `Helm` holds the list in memory (helm/useChats.ts).

import { daysBefore, isDateText, todayString } from "./dates";
import { isRecord, keys, readJson } from "./storage";

export { todayString };

export type Role = "user" | "tovu";

export interface ChatMessage {
  role: Role;
  text: string;
  /** Present only once the message has been pinned or unpinned. */
  pinned?: boolean;
}

export interface Chat {
  id: string;
  date: string;
  title?: string;
  messages: ChatMessage[];
  /** Set only for chats of past days. */
  summary?: string;
}

export const dayChatId = (date: string): string => `d${date}`;

export function freshDayChat(today: string): Chat {
  return { id: dayChatId(today), date: today, messages: [] };
}

/** "c" + Unix milliseconds + a random whole number 0..999, no separator. */
export function extraChatId(nowMs: number = Date.now(), random: number = Math.random()): string {
  return `c${nowMs}${Math.floor(random * 1000)}`;
}

/** The stored messages that are usable: objects with a known role and a text. */
export function readMessages(list: unknown): ChatMessage[] | null {
  if (!Array.isArray(list)) return null;
  const out: ChatMessage[] = [];
  for (const m of list) {
    if (!isRecord(m) || (m.role !== "user" && m.role !== "tovu") || typeof m.text !== "string") continue;
    const msg: ChatMessage = { role: m.role, text: m.text };
    if (typeof m.pinned === "boolean") msg.pinned = m.pinned;
    out.push(msg);
  }
  return out;
}

function readChat(v: unknown, today: string): Chat | null {
  if (!isRecord(v)) return null;
  const messages = readMessages(v.messages);
  if (!messages) return null;
  // A missing date is today's; a date that is there must be a calendar day.
  let date = today;
  if (v.date !== undefined && v.date !== null && v.date !== "") {
    if (!isDateText(v.date)) return null;
    date = v.date;
  }
  const id = typeof v.id === "string" && v.id !== "" ? v.id : dayChatId(date);
  const chat: Chat = { id, date, messages };
  if (typeof v.title === "string") chat.title = v.title;
  if (typeof v.summary === "string") chat.summary = v.summary;
  return chat;
}

/** Newest date first; chats of one date keep their order. */
export function sortByDateDesc(chats: readonly Chat[]): Chat[] {
  return chats
    .map((c, i) => [c, i] as const)
    .sort(([a, ai], [b, bi]) => (a.date < b.date ? 1 : a.date > b.date ? -1 : ai - bi))
    .map(([c]) => c);
}

/** Drops chats dated before seven days ago, unless that would leave none. */
export function applyRetention(chats: readonly Chat[], now: Date): Chat[] {
  const cutoff = daysBefore(now, 7);
  const kept = chats.filter((c) => c.date >= cutoff);
  return kept.length > 0 ? kept : [...chats];
}

/** Builds the chat list from the stored texts as `Helm` does at mount. */
export function buildChats(storedChats: unknown, storedMessages: unknown, now: Date): Chat[] {
  const today = todayString(now);
  let chats: Chat[] = [];
  if (Array.isArray(storedChats)) {
    const seen = new Set<string>();
    for (const c of storedChats) {
      const read = readChat(c, today);
      // Of chats sharing an id only the first is kept: one delete must remove one chat.
      if (read === null || seen.has(read.id)) continue;
      seen.add(read.id);
      chats.push(read);
    }
  }
  if (chats.length > 0) {
    if (!chats.some((c) => c.date === today)) chats = [freshDayChat(today), ...chats];
    chats = sortByDateDesc(chats);
  } else {
    chats = [{ ...freshDayChat(today), messages: readMessages(storedMessages) ?? [] }];
  }
  return applyRetention(chats, now);
}

/** Loads `tovu.chats` (or the legacy `tovu.messages`) with the retention. */
export function loadChats(now: Date = new Date()): Chat[] {
  return buildChats(readJson(keys.chats), readJson(keys.messages), now);
}

/** The chat with the current id, else the first chat of the list. */
export function findCurrentChat(chats: readonly Chat[], currentId: string): Chat | undefined {
  return chats.find((c) => c.id === currentId) ?? chats[0];
}

/** Removes a chat; never leaves the list empty. Returns the list and the current id. */
export function removeChat(
  chats: readonly Chat[],
  id: string,
  currentId: string,
  today: string,
): { chats: Chat[]; currentId: string } {
  const wasCurrent = findCurrentChat(chats, currentId)?.id === id;
  let next = chats.filter((c) => c.id !== id);
  if (next.length === 0) next = [freshDayChat(today)];
  return { chats: next, currentId: wasCurrent ? next[0].id : currentId };
}

/** Applies `change` to the messages of the chat with the given id. */
export function updateChatMessages(
  chats: readonly Chat[],
  id: string,
  change: (messages: ChatMessage[]) => ChatMessage[],
): Chat[] {
  return chats.map((c) => (c.id === id ? { ...c, messages: change(c.messages) } : c));
}
