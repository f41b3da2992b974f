/** Chat sidebar list: "기록", "+ 새 채팅" and the chats grouped by day. */
export function ChatHistory() {
  return <div className="chat-history" />;
}
