// Dictation for the chat's input row: one recognition per press of the
// microphone button. In conversation mode a recognised sentence is sent at
// once; otherwise it joins the chat input.

import { useCallback, useEffect, useRef, useState } from "react";
import type { ChatFlow } from "../helm/chat/useChatFlow";
import { appendDictation, recognitionConstructor, transcriptOf, type Recognizer } from "./recognition";

export const CAPTION_CLEAR_MS = 1400;
export const NO_RECOGNITION_LINE = "이 환경에선 음성 인식이 안 돼요. 타이핑으로 말해주세요. (음성 답변 읽기는 됩니다)";

export interface VoiceInput {
  /** A recognition is running. */
  listening: boolean;
  /** The text shown in the conversation bar. */
  caption: string;
  startDictation(): void;
  clearCaption(): void;
}

export interface VoiceInputDeps {
  chatFlow: ChatFlow;
  appendAssistantMessage(text: string): void;
}

export function useVoiceInput({ chatFlow, appendAssistantMessage }: VoiceInputDeps): VoiceInput {
  const [listening, setListening] = useState(false);
  const [caption, setCaption] = useState("");
  // Recognition events arrive long after the press: they see the latest flow.
  const flowRef = useRef(chatFlow);
  flowRef.current = chatFlow;
  const appendRef = useRef(appendAssistantMessage);
  appendRef.current = appendAssistantMessage;
  const captionTimer = useRef(0);
  const running = useRef(new Set<Recognizer>());

  useEffect(() => {
    const set = running.current;
    return () => {
      window.clearTimeout(captionTimer.current);
      for (const r of [...set]) {
        r.onresult = r.onend = r.onerror = null;
        try {
          r.abort();
        } catch {
          // already ended
        }
      }
      set.clear();
    };
  }, []);

  const startDictation = useCallback(() => {
    const Ctor = recognitionConstructor();
    if (!Ctor) {
      appendRef.current(NO_RECOGNITION_LINE);
      return;
    }
    let rec: Recognizer;
    try {
      rec = new Ctor();
      rec.lang = "ko-KR";
      rec.interimResults = true;
      rec.continuous = false;
    } catch {
      setListening(false);
      return;
    }
    const done = () => {
      running.current.delete(rec);
      setListening(false);
    };
    rec.onresult = (e) => {
      const { final, interim } = transcriptOf(e);
      setCaption(final !== "" ? final : interim);
      if (final === "") return;
      const flow = flowRef.current;
      if (flow.conversationMode) void flow.sendMessage(final);
      else flow.setInput(appendDictation(flow.input, final));
      window.clearTimeout(captionTimer.current);
      captionTimer.current = window.setTimeout(() => setCaption(""), CAPTION_CLEAR_MS);
    };
    rec.onend = done;
    rec.onerror = done;
    setListening(true);
    running.current.add(rec);
    try {
      rec.start();
    } catch {
      done();
    }
  }, []);

  const clearCaption = useCallback(() => {
    window.clearTimeout(captionTimer.current);
    setCaption("");
  }, []);

  return { listening, caption, startDictation, clearCaption };
}
