/**
 * The conversation in the centre of the chat view: the messages, the to-do
 * suggestion bar, the conversation bar and the input row.
 */
export function ChatPanel() {
  return <div className="chat-panel" />;
}
