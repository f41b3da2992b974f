/**
 * The voice widget (page "?view=voice"): one live spoken conversation with
 * 펠토 and its orb. Opened by the hot key it is a conversation whose turns
 * the hot key ends (`voice-submit`); opened by the coaching loop with a
 * hand-off in local storage it speaks one nudge sentence and closes itself
 * 5 s after the model has finished unless the user answers.
 */
import "../voice/voice.css";
import { useEffect, useRef, useState } from "react";
import { emit, invoke, listen, openUrl, type UnlistenFn } from "../bridge";
import { appendExceptionEntry } from "../coaching/exceptions";
import { keys, readRaw } from "../store/storage";
import { NeuralCanvas } from "../voice/NeuralCanvas";
import { LiveVoiceSession, broadSearch, type LiveState, type Source } from "../voice/liveSession";
import {
  DEFAULT_ORB_COLOR,
  NUDGE_KICKOFF,
  argText,
  buildVoiceInstruction,
  mergeSources,
  searchUrl,
  takeNudgeHandoff,
} from "../voice/widgetModel";

/** How long nudge mode waits in silence after the model has finished before it closes. */
export const NUDGE_AUTO_CLOSE_MS = 5000;

const STATE_TEXT: Record<LiveState, string> = {
  connecting: "연결 중…",
  speaking: "대답하는 중",
  listening: "듣고 있어요",
};

export function VoiceWidget() {
  const [nudge] = useState(takeNudgeHandoff);
  const [state, setState] = useState<LiveState>("connecting");
  const [caption, setCaption] = useState("");
  const [results, setResults] = useState<Source[] | null>(null);
  const [query, setQuery] = useState("");
  const levelRef = useRef(0);
  const hideResultsRef = useRef<() => void>(() => {});
  const closeRef = useRef<() => void>(() => {});
  const color = readRaw(keys.convoColor) || DEFAULT_ORB_COLOR;

  useEffect(() => {
    let session: LiveVoiceSession | null = null;
    let gone = false;
    let lastState: LiveState = "connecting";
    let userText = "";
    let modelText = "";
    let shownResults: Source[] = [];
    let resultsShown = false;
    let lastQuery = "";
    let autoClose: ReturnType<typeof setTimeout> | null = null;
    // An error stays readable until other text takes its place.
    let errorShown = false;
    const show = (text: string, error = false) => {
      errorShown = error;
      setCaption(text);
    };

    const cancelAutoClose = () => {
      if (autoClose !== null) clearTimeout(autoClose);
      autoClose = null;
    };
    const close = () => {
      cancelAutoClose();
      session?.stop();
      session = null;
      invoke("close_voice").catch(() => {});
    };
    const showResults = (list: Source[]) => {
      shownResults = list;
      setResults(list);
    };
    const hideResults = () => {
      shownResults = [];
      resultsShown = false;
      lastQuery = "";
      setResults(null);
    };
    closeRef.current = close;
    hideResultsRef.current = hideResults;

    session = new LiveVoiceSession({
      onState(s) {
        if (lastState === "speaking" && s === "listening") {
          const q = userText.trim();
          const a = modelText.trim();
          if (q !== "" || a !== "") emit("voice-exchange", { q, a }).catch(() => {});
          userText = "";
          modelText = "";
        }
        lastState = s;
        setState(s);
        if (s === "listening" && !errorShown) show("");
        if (nudge) {
          if (s === "speaking") cancelAutoClose();
          if (s === "listening") {
            cancelAutoClose();
            autoClose = setTimeout(close, NUDGE_AUTO_CLOSE_MS);
          }
        }
      },
      onLevel(level) {
        levelRef.current = level;
      },
      onTranscript(text, who) {
        if (who === "user") {
          if (nudge) cancelAutoClose();
          userText += text;
          show(userText);
        } else {
          modelText += text;
          show(modelText);
        }
      },
      onToolCall(name, args) {
        if (name === "register_exception") {
          appendExceptionEntry({ reason: argText(args, "reason"), app: nudge?.app ?? "", at: new Date().toISOString() });
          show("예외로 등록했어요 — 다음부턴 안 부를게요 ✓");
          return;
        }
        emit("tovu-action", { actions: [{ name, args }] }).catch(() => {});
        const text = argText(args, "text").trim();
        if (text !== "") show(name === "complete_main_task" ? `'${text}' 완료 표시했어요 ✓` : `'${text}' 추가했어요 ✓`);
      },
      onSearch(sources, q) {
        resultsShown = true;
        if (q !== lastQuery) {
          lastQuery = q;
          showResults([...sources]);
          setQuery(q);
          if (q !== "") {
            void broadSearch(q).then((more) => {
              // Only into the list of the same search, still shown.
              if (gone || more.length === 0 || !resultsShown || lastQuery !== q) return;
              showResults(mergeSources(shownResults, more));
            });
          }
        } else {
          showResults(mergeSources(shownResults, sources));
        }
      },
      onError(message) {
        show(message, true);
      },
    });
    void session.start(buildVoiceInstruction(nudge), readRaw(keys.ttsVoice) || "Kore", nudge ? NUDGE_KICKOFF : undefined);

    let unlisten: UnlistenFn | null = null;
    void listen("voice-submit", () => session?.sendTurn()).then((fn) => {
      if (gone) fn();
      else unlisten = fn;
    });
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (resultsShown) hideResults();
      else close();
    };
    window.addEventListener("keydown", onKey);

    return () => {
      gone = true;
      cancelAutoClose();
      unlisten?.();
      window.removeEventListener("keydown", onKey);
      session?.stop();
      session = null;
    };
  }, [nudge]);

  const open = (url: string) => void openUrl(url).catch(() => {});

  return (
    <div className="voice-widget">
      <div className="vw-orb">
        {results ? (
          <div className="vw-results">
            <div className="vw-results-head">
              <span>{`검색 출처 ${results.length}`}</span>
              <button type="button" className="vw-results-back" onClick={() => hideResultsRef.current()}>
                ← 뒤로
              </button>
            </div>
            <div className="vw-results-list">
              {query !== "" && (
                <button
                  type="button"
                  className="vw-result vw-result-google"
                  title={`Google: ${query}`}
                  onClick={() => open(searchUrl(query))}
                >
                  <span className="vw-result-title">{`Google에서 “${query}” 검색`}</span>
                  <span className="vw-result-go">구글 ↗</span>
                </button>
              )}
              {results.map((s, i) => (
                <button key={`${i}:${s.uri}`} type="button" className="vw-result" title={s.uri} onClick={() => open(s.uri)}>
                  <span className="vw-result-title">{s.title}</span>
                  <span className="vw-result-go">바로가기 ↗</span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <NeuralCanvas color={color} levelRef={levelRef} />
        )}
      </div>
      <button type="button" className="vw-close" aria-label="닫기" onClick={() => closeRef.current()}>
        ×
      </button>
      <div className="vw-foot">
        <div className="vw-status">
          <span className={state === "listening" ? "convo-pulse live" : "convo-pulse"} />
          <span>{STATE_TEXT[state]}</span>
        </div>
        <div className="vw-caption">{caption || "말씀하세요…"}</div>
        <div className="vw-hint">말한 뒤 단축키로 전송 · Esc 닫기</div>
      </div>
    </div>
  );
}
