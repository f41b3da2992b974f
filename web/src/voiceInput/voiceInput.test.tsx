import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, resetBridge } from "../test/fakeBridge";
import { keys } from "../store/storage";
import { Bench, storedMessages } from "../helm/screen/testBench";
import { appendDictation, transcriptOf, type RecognitionResultEvent } from "./recognition";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);
vi.mock("../speech/SpeechOutput", () => ({ speak: vi.fn(async () => {}) }));
const { speak } = (await import("../speech/SpeechOutput")) as unknown as { speak: ReturnType<typeof vi.fn> };

const NO_RECOGNITION = "이 환경에선 음성 인식이 안 돼요. 타이핑으로 말해주세요. (음성 답변 읽기는 됩니다)";

/** A result event from [text, final] pairs. */
function resultEvent(resultIndex: number, results: [string, boolean][]): RecognitionResultEvent {
  return { resultIndex, results: results.map(([transcript, isFinal]) => ({ isFinal, length: 1, 0: { transcript } })) };
}

class FakeRecognizer {
  static made: FakeRecognizer[] = [];
  static failStart = false;
  lang = "";
  interimResults = false;
  continuous = false;
  onresult: ((e: RecognitionResultEvent) => void) | null = null;
  onend: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  started = false;
  aborted = false;
  constructor() {
    FakeRecognizer.made.push(this);
  }
  start() {
    if (FakeRecognizer.failStart) throw new Error("not-allowed");
    this.started = true;
  }
  abort() {
    this.aborted = true;
  }
  say(resultIndex: number, results: [string, boolean][]) {
    act(() => this.onresult?.(resultEvent(resultIndex, results)));
  }
  end() {
    act(() => this.onend?.());
  }
}
const last = () => FakeRecognizer.made[FakeRecognizer.made.length - 1];
const w = window as unknown as Record<string, unknown>;

const mic = () => screen.getByRole("button", { name: "음성 입력" });
const convoToggle = () => screen.getByRole("button", { name: "대화 모드" });
const input = () => screen.getByPlaceholderText("막힌 부분을 말해보세요… (Shift+Enter 줄바꿈)") as HTMLTextAreaElement;
const bar = () => document.querySelector(".convo-bar");
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd);

let logs: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  logs = vi.spyOn(console, "log").mockImplementation(() => {});
  resetBridge();
  speak.mockClear();
  FakeRecognizer.made = [];
  FakeRecognizer.failStart = false;
  w.webkitSpeechRecognition = FakeRecognizer;
});
afterEach(() => {
  logs.mockRestore();
  delete w.webkitSpeechRecognition;
  delete w.SpeechRecognition;
  vi.useRealTimers();
});

describe("recognition results", () => {
  const events: [string, number, [string, boolean][], { final: string; interim: string }][] = [
    ["one final", 0, [["회의 잡아줘", true]], { final: "회의 잡아줘", interim: "" }],
    ["one interim", 0, [["회의", false]], { final: "", interim: "회의" }],
    ["from the result index on", 1, [["이미 보낸 말", true], ["새 말", true], ["그리고", false]], { final: "새 말", interim: "그리고" }],
    ["finals and interims are joined", 0, [["가", true], ["나", false], ["다", true], ["라", false]], { final: "가다", interim: "나라" }],
  ];
  it.each(events)("%s", (_n, index, results, expected) => expect(transcriptOf(resultEvent(index, results))).toEqual(expected));

  const appends: [string, string, string][] = [
    ["", "안녕", "안녕"],
    ["메모:", "회의", "메모: 회의"],
  ];
  it.each(appends)("input %j with %j gives %j", (before, text, after) => expect(appendDictation(before, text)).toBe(after));
});

describe("dictation", () => {
  it("without a recognizer posts the assistant line and starts nothing", () => {
    delete w.webkitSpeechRecognition;
    render(<Bench />);
    fireEvent.click(mic());
    expect(storedMessages()).toEqual([{ role: "tovu", text: NO_RECOGNITION }]);
    expect(mic().classList.contains("listening")).toBe(false);
  });

  it("uses the standard interface when present, in Korean with interim results, one utterance", () => {
    const standard = vi.fn(function (this: FakeRecognizer) {
      return new FakeRecognizer();
    });
    w.SpeechRecognition = standard;
    render(<Bench />);
    fireEvent.click(mic());
    expect(standard).toHaveBeenCalledTimes(1);
    expect(last()).toMatchObject({ lang: "ko-KR", interimResults: true, continuous: false, started: true });
  });

  it("in normal mode appends a final utterance to the input after a blank, without sending", () => {
    render(<Bench />);
    fireEvent.change(input(), { target: { value: "메모:" } });
    fireEvent.click(mic());
    expect(mic().classList.contains("listening")).toBe(true);
    expect(mic().getAttribute("aria-pressed")).toBe("true");
    last().say(0, [["회의", false]]);
    expect(input().value).toBe("메모:");
    last().say(0, [["회의 잡아줘", true]]);
    expect(input().value).toBe("메모: 회의 잡아줘");
    last().end();
    expect(mic().classList.contains("listening")).toBe(false);
    expect(calls("chat_act")).toHaveLength(0);
    expect(storedMessages()).toEqual([]);
  });

  const stops: [string, (r: FakeRecognizer) => void][] = [
    ["an error", (r) => act(() => r.onerror?.({ error: "no-speech" }))],
    ["the end", (r) => r.end()],
  ];
  it.each(stops)("%s clears listening silently", (_n, stop) => {
    render(<Bench />);
    fireEvent.click(mic());
    expect(mic().classList.contains("listening")).toBe(true);
    stop(last());
    expect(mic().classList.contains("listening")).toBe(false);
    expect(storedMessages()).toEqual([]);
  });

  it("a start that throws leaves listening off", () => {
    FakeRecognizer.failStart = true;
    render(<Bench />);
    fireEvent.click(mic());
    expect(mic().classList.contains("listening")).toBe(false);
  });

  it("each press starts another recognition", () => {
    render(<Bench />);
    fireEvent.click(mic());
    fireEvent.click(mic());
    expect(FakeRecognizer.made).toHaveLength(2);
    expect(FakeRecognizer.made.every((r) => r.started)).toBe(true);
  });

  it("stops running recognitions when the chat panel goes away", () => {
    const { unmount } = render(<Bench />);
    fireEvent.click(mic());
    unmount();
    expect(last().aborted).toBe(true);
  });
});

describe("conversation mode", () => {
  it("is off at load; on, it frames the centre, sends a final utterance at once and speaks the reply", async () => {
    window.localStorage.setItem(keys.convoColor, "#12ab34");
    invoke.mockImplementation(async (cmd: string) => (cmd === "chat_act" ? { text: "좋아요, 잡을게요.", actions: [] } : undefined));
    render(<Bench />);
    expect(bar()).toBeNull();
    expect(document.querySelector(".convo-frame")).toBeNull();
    expect(convoToggle().getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(convoToggle());
    expect(convoToggle().getAttribute("aria-pressed")).toBe("true");
    expect(convoToggle().title).toBe("대화 모드 — 켜면 마이크로 말한 게 바로 전송되고 음성으로 답해요");
    expect(document.querySelector(".convo-frame")).not.toBeNull();
    expect((document.querySelector(".chat-panel") as HTMLElement).style.getPropertyValue("--convo")).toBe("#12ab34");
    expect(bar()!.textContent).toBe("대화 모드마이크를 누르고 말해보세요타자로 돌아가기");

    fireEvent.click(mic());
    expect(bar()!.querySelector(".convo-status")!.textContent).toBe("듣고 있어요");
    expect(bar()!.querySelector(".convo-dot")!.classList.contains("listening")).toBe(true);
    expect(bar()!.querySelector(".convo-caption")!.textContent).toBe("");
    last().say(0, [["회의", false]]);
    expect(bar()!.querySelector(".convo-caption")!.textContent).toBe("회의");
    await act(async () => last().onresult?.(resultEvent(0, [["회의 잡아줘", true]])));
    expect(bar()!.querySelector(".convo-caption")!.textContent).toBe("회의 잡아줘");
    await waitFor(() =>
      expect(storedMessages()).toEqual([
        { role: "user", text: "회의 잡아줘" },
        { role: "tovu", text: "좋아요, 잡을게요." },
      ]),
    );
    expect(input().value).toBe("");
    // Read aloud although the voice-answer switch is off.
    expect(speak).toHaveBeenCalledWith("좋아요, 잡을게요.", { voice: "Kore", rate: 1 });
    last().end();
    expect(bar()!.querySelector(".convo-status")!.textContent).toBe("대화 모드");
    expect(bar()!.querySelector(".convo-caption")!.textContent).toBe("회의 잡아줘");
  });

  it("empties the caption 1400 ms after a final result", () => {
    vi.useFakeTimers();
    render(<Bench />);
    fireEvent.click(convoToggle());
    fireEvent.click(mic());
    last().say(0, [["안녕", true]]);
    last().end();
    act(() => void vi.advanceTimersByTime(1399));
    expect(bar()!.querySelector(".convo-caption")!.textContent).toBe("안녕");
    act(() => void vi.advanceTimersByTime(1));
    expect(bar()!.textContent).toBe("대화 모드마이크를 누르고 말해보세요타자로 돌아가기");
  });

  it("타자로 돌아가기 turns it off and empties the caption", () => {
    render(<Bench />);
    fireEvent.click(convoToggle());
    fireEvent.click(mic());
    last().say(0, [["반쯤", false]]);
    fireEvent.click(screen.getByRole("button", { name: "타자로 돌아가기" }));
    expect(bar()).toBeNull();
    expect(document.querySelector(".convo-frame")).toBeNull();
    fireEvent.click(convoToggle());
    expect(bar()!.querySelector(".convo-caption")!.textContent).toBe("");
  });
});
