// Texts of the chat view: message bodies, day headings, chat titles, the
// reply as stored, and the one-line summaries of past days.

import { Fragment, type ReactNode } from "react";
import type { Chat } from "../../store/chatStore";
import { localMidnight } from "../../store/dates";

const WEEKDAYS = ["일", "월", "화", "수", "목", "금", "토"];

/** "{M}월 {D}일 ({W})" for a "YYYY-MM-DD" date (the text itself when it is no date). */
export function dayHeading(date: string): string {
  const d = localMidnight(date);
  if (!d) return date;
  return `${d.getMonth() + 1}월 ${d.getDate()}일 (${WEEKDAYS[d.getDay()]})`;
}

const HEADING = /^#{1,6}\s+/;
const BULLET = /^\s*[-*]\s+/;
const BOLD = /\*\*([^*]+)\*\*/g;

/**
 * The message body: headings lose their marks, bullets become "• ", bold
 * pairs show bold; nothing else is interpreted, and the text is never page
 * markup (React escapes every piece).
 */
export function renderMessageText(text: string): ReactNode {
  const lines = text.split("\n");
  return lines.map((raw, i) => {
    const line = raw.replace(HEADING, "").replace(BULLET, "• ");
    const pieces: ReactNode[] = [];
    let last = 0;
    for (const m of line.matchAll(BOLD)) {
      const at = m.index ?? 0;
      if (at > last) pieces.push(line.slice(last, at));
      pieces.push(<strong key={at}>{m[1]}</strong>);
      last = at + m[0].length;
    }
    if (last < line.length) pieces.push(line.slice(last));
    return (
      <Fragment key={i}>
        {pieces}
        {i < lines.length - 1 && <br />}
      </Fragment>
    );
  });
}

/** The sidebar title: the title, else the first 18 characters of the first user message, else "새 채팅". */
export function chatTitle(chat: Chat): string {
  if (chat.title) return chat.title;
  const first = chat.messages.find((m) => m.role === "user");
  return first && first.text !== "" ? first.text.slice(0, 18) : "새 채팅";
}

/** The chats grouped by date, in the order in which the dates first occur. */
export function groupByDay(chats: readonly Chat[]): { date: string; chats: Chat[] }[] {
  const groups = new Map<string, Chat[]>();
  for (const c of chats) {
    const g = groups.get(c.date);
    if (g) g.push(c);
    else groups.set(c.date, [c]);
  }
  return [...groups].map(([date, list]) => ({ date, chats: list }));
}

export const EMPTY_REPLY = "(빈 응답이 왔어요)";
export const FAILURE_REPLY = "지금 잠깐 자리를 비웠어요. 잠시 후 다시 말 걸어주세요.";

/** The reply as stored: the trimmed text with the confirmations of the applied actions. */
export function composeReply(text: string, confirmations: string): string {
  const reply = text.trim();
  if (confirmations !== "") return reply !== "" ? `${reply}\n\n${confirmations}` : confirmations;
  return reply !== "" ? reply : EMPTY_REPLY;
}

// ---- summaries of past days ----

/** The first chat of a past day that was never summarised and holds at least 2 messages. */
export function summaryTarget(chats: readonly Chat[], today: string): Chat | undefined {
  return chats.find((c) => c.date < today && !("summary" in c) && c.messages.length >= 2);
}

/** The one user turn that asks for the summary of a chat. */
export function summaryPrompt(chat: Chat): string {
  const transcript = chat.messages.map((m) => `${m.role === "user" ? "나" : "PELTO"}: ${m.text}`).join("\n");
  return (
    "아래는 어느 하루의 대화야. 그날 무슨 업무를 했는지 15자 이내 한 줄로만 요약해줘 (따옴표·마침표 없이):\n\n" +
    transcript
  );
}

/** The reply trimmed, without one leading and one trailing straight quote, cut to 30 characters. */
export function cleanSummary(reply: string): string {
  const s = reply
    .trim()
    .replace(/^["']/, "")
    .replace(/["']$/, "")
    .slice(0, 30);
  return s !== "" ? s : "기록 있음";
}
