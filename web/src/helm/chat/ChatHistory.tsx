import { todayString } from "../../store/chatStore";
import { useHelm } from "../HelmContext";
import { chatTitle, dayHeading, groupByDay } from "./format";

/** Chat sidebar list: "기록", "+ 새 채팅" and the chats grouped by day. */
export function ChatHistory() {
  const { chats, chatFlow } = useHelm();
  const today = todayString();
  const currentId = chats.currentChat?.id;
  return (
    <div className="chat-history">
      <div className="history-head">
        <span className="history-label">기록</span>
        <button type="button" className="history-new" onClick={chats.startNewChat}>
          + 새 채팅
        </button>
      </div>
      {groupByDay(chats.chats).map(({ date, chats: list }) => {
        const folded = chatFlow.collapsedDays.includes(date);
        return (
          <div className="day-group" key={date}>
            <button
              type="button"
              className={folded ? "day-head folded" : "day-head"}
              aria-expanded={!folded}
              onClick={() => chatFlow.toggleDay(date)}
            >
              <span className="day-caret" aria-hidden="true">
                ▾
              </span>
              {dayHeading(date)}
            </button>
            {!folded &&
              list.map((c) => (
                <div key={c.id} className={c.id === currentId ? "chat-item current" : "chat-item"}>
                  <button
                    type="button"
                    className="chat-item-open"
                    aria-current={c.id === currentId ? "true" : undefined}
                    onClick={() => chats.selectChat(c.id)}
                  >
                    <span className="chat-item-title">{chatTitle(c)}</span>
                    {c.date !== today && c.summary && <span className="chat-item-summary">{c.summary}</span>}
                  </button>
                  <button type="button" className="chat-item-del" aria-label="삭제" onClick={() => chats.deleteChat(c.id)}>
                    ×
                  </button>
                </div>
              ))}
          </div>
        );
      })}
    </div>
  );
}
