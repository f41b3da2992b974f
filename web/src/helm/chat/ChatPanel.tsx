import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { LogoMark } from "../../app/icons";
import { isSubmitEnter } from "../../app/ime";
import { useHelm } from "../HelmContext";
import { useVoiceInput, type VoiceInput } from "../../voiceInput/useVoiceInput";
import "./chat.css";
import "../../voiceInput/voiceInput.css";
import { renderMessageText } from "./format";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg
      width={14}
      height={14}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const CopyIcon = () => (
  <Icon>
    <rect x="9" y="9" width="11" height="11" rx="2" />
    <path d="M5 15V5a2 2 0 0 1 2-2h10" />
  </Icon>
);
const CheckIcon = () => (
  <Icon>
    <path d="M5 12.5l4.5 4.5L19 7" />
  </Icon>
);
const PinIcon = () => (
  <Icon>
    <path d="M9 4h6l-1 6 4 3v2H6v-2l4-3-1-6zM12 15v6" />
  </Icon>
);
const SpeakerIcon = ({ on }: { on: boolean }) => (
  <Icon>
    <path d="M4 9v6h4l5 4V5L8 9H4z" />
    {on ? <path d="M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12" /> : <path d="M17 9l5 6M22 9l-5 6" />}
  </Icon>
);

const MicIcon = () => (
  <Icon>
    <rect x="9" y="3" width="6" height="11" rx="3" />
    <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
  </Icon>
);
const ConversationIcon = () => (
  <Icon>
    <path d="M4 10v4M8 7v10M12 4v16M16 7v10M20 10v4" />
  </Icon>
);

/** The current chat's messages with copy and pin, and the typing indicator. */
function MessageList() {
  const { chats, chatFlow } = useHelm();
  const messages = chats.currentChat?.messages ?? [];
  const end = useRef<HTMLDivElement>(null);
  // The suggestion bar takes room from the list when it appears: the end is scrolled to again.
  const suggesting = (chatFlow.suggestedTasks?.length ?? 0) > 0;
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, chatFlow.replyPending, suggesting]);

  return (
    <div className="chat-messages">
      {messages.map((m, i) => (
        <div key={i} className={`msg ${m.role}${m.pinned ? " pinned" : ""}`}>
          {m.role === "tovu" && (
            <span className="msg-mark">
              <LogoMark size={18} stroke="#9775fa" />
            </span>
          )}
          <div className="msg-body">
            <div className="bubble">{renderMessageText(m.text)}</div>
            <div className="msg-actions">
              <button
                type="button"
                className="msg-copy"
                title="복사"
                aria-label="복사"
                onClick={() => chatFlow.copyMessage(m.text, i)}
              >
                {chatFlow.copiedIndex === i ? <CheckIcon /> : <CopyIcon />}
              </button>
              {m.role === "tovu" && (
                <button
                  type="button"
                  className="msg-pin"
                  title={m.pinned ? "고정 해제" : "고정"}
                  aria-label="고정"
                  aria-pressed={m.pinned === true}
                  onClick={() => chatFlow.togglePin(i)}
                >
                  <PinIcon />
                </button>
              )}
            </div>
          </div>
        </div>
      ))}
      {chatFlow.replyPending && (
        <div className="msg-typing">
          <span className="msg-mark">
            <LogoMark size={18} stroke="#9775fa" />
          </span>
          <div className="bubble">
            <span className="typing-dot" />
            <span className="typing-dot" />
            <span className="typing-dot" />
          </div>
        </div>
      )}
      <div ref={end} />
    </div>
  );
}

/** "방금 대화에서 Task N개를 찾았어요" with its two buttons. */
function SuggestionBar() {
  const { chatFlow, acceptSuggestedTasks } = useHelm();
  const list = chatFlow.suggestedTasks;
  if (!list || list.length === 0) return null;
  return (
    <div className="suggest-bar">
      <span className="suggest-text">{`방금 대화에서 Task ${list.length}개를 찾았어요`}</span>
      <button type="button" className="suggest-accept" onClick={() => acceptSuggestedTasks(list)}>
        Task에 담기
      </button>
      <button type="button" className="suggest-close" aria-label="닫기" onClick={() => chatFlow.setSuggestedTasks(null)}>
        ×
      </button>
    </div>
  );
}

/** Shown in conversation mode: status, caption and the way back to typing. */
function ConversationBar({ voice }: { voice: VoiceInput }) {
  const { chatFlow } = useHelm();
  if (!chatFlow.conversationMode) return null;
  const hint = !voice.listening && voice.caption === "";
  return (
    <div className="convo-bar">
      <span className={voice.listening ? "convo-dot listening" : "convo-dot"} />
      <span className="convo-status">{voice.listening ? "듣고 있어요" : "대화 모드"}</span>
      <span className={hint ? "convo-caption hint" : "convo-caption"}>
        {hint ? "마이크를 누르고 말해보세요" : voice.caption}
      </span>
      <button
        type="button"
        className="convo-leave"
        onClick={() => {
          chatFlow.setConversationMode(false);
          voice.clearCaption();
        }}
      >
        타자로 돌아가기
      </button>
    </div>
  );
}

const PLACEHOLDER = "막힌 부분을 말해보세요… (Shift+Enter 줄바꿈)";

function InputRow({ voice }: { voice: VoiceInput }) {
  const { chatFlow } = useHelm();
  return (
    <div className="chat-input-row">
      <div className="chat-input-box">
        <textarea
          className="chat-input"
          rows={1}
          placeholder={PLACEHOLDER}
          value={chatFlow.input}
          onChange={(e) => chatFlow.setInput(e.target.value)}
          onKeyDown={(e) => {
            if (!isSubmitEnter(e)) return;
            e.preventDefault();
            void chatFlow.sendMessage();
          }}
        />
        {/* Makes the field as tall as its placeholder needs at its width. */}
        <div className="chat-input-size" aria-hidden="true">
          {PLACEHOLDER}
        </div>
      </div>
      <div className="chat-input-actions">
        <button
          type="button"
          className={chatFlow.conversationMode ? "chat-voice chat-convo on" : "chat-voice chat-convo"}
          title="대화 모드 — 켜면 마이크로 말한 게 바로 전송되고 음성으로 답해요"
          aria-label="대화 모드"
          aria-pressed={chatFlow.conversationMode}
          onClick={() => chatFlow.setConversationMode(!chatFlow.conversationMode)}
        >
          <ConversationIcon />
        </button>
        <button
          type="button"
          className={voice.listening ? "chat-voice chat-mic on listening" : "chat-voice chat-mic"}
          title="말하기"
          aria-label="음성 입력"
          aria-pressed={voice.listening}
          onClick={voice.startDictation}
        >
          <MicIcon />
        </button>
        <button
          type="button"
          className={chatFlow.voiceOn ? "chat-voice on" : "chat-voice"}
          title={chatFlow.voiceOn ? "음성 답변 끄기" : "음성 답변 켜기"}
          aria-label="음성 답변"
          aria-pressed={chatFlow.voiceOn}
          onClick={chatFlow.toggleVoice}
        >
          <SpeakerIcon on={chatFlow.voiceOn} />
        </button>
        <button
          type="button"
          className="chat-send"
          aria-label="전송"
          disabled={chatFlow.replyPending}
          onClick={() => void chatFlow.sendMessage()}
        >
          ↑
        </button>
      </div>
    </div>
  );
}

/**
 * The conversation in the centre of the chat view: the messages, the to-do
 * suggestion bar, the conversation bar and the input row; in conversation
 * mode a glowing frame around the centre column.
 */
export function ChatPanel() {
  const { chatFlow, chats, settings } = useHelm();
  const voice = useVoiceInput({ chatFlow, appendAssistantMessage: chats.appendAssistantMessage });
  return (
    <div className="chat-panel" style={{ "--convo": settings.settings.convoColor } as CSSProperties}>
      {chatFlow.conversationMode && <div className="convo-frame" aria-hidden="true" />}
      <MessageList />
      <SuggestionBar />
      <ConversationBar voice={voice} />
      <InputRow voice={voice} />
    </div>
  );
}
