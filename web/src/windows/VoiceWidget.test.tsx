import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeModule, fireBridgeEvent, invoke, listenerCount, resetBridge } from "../test/fakeBridge";
import type { LiveCallbacks, Source } from "../voice/liveSession";
import { resetNudgeHandoff } from "../voice/widgetModel";
import { VoiceWidget } from "./VoiceWidget";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);

const live = vi.hoisted(() => ({
  sessions: [] as {
    cb: LiveCallbacks;
    start: ReturnType<typeof import("vitest").vi.fn>;
    sendTurn: ReturnType<typeof import("vitest").vi.fn>;
    stop: ReturnType<typeof import("vitest").vi.fn>;
  }[],
  broad: null as null | ((q: string) => Promise<Source[]>),
}));
vi.mock("../voice/liveSession", async (orig) => {
  const { vi } = await import("vitest");
  class FakeSession {
    start = vi.fn(async () => {});
    sendTurn = vi.fn();
    stop = vi.fn();
    constructor(public cb: LiveCallbacks) {
      live.sessions.push(this);
    }
  }
  return {
    ...(await orig<object>()),
    LiveVoiceSession: FakeSession,
    broadSearch: (q: string) => live.broad!(q),
  };
});
vi.mock("../voice/NeuralCanvas", () => ({ NeuralCanvas: () => <div className="neural-canvas" /> }));

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const emits = () => bridgeModule.emit.mock.calls as unknown as [string, unknown][];
const closes = () => invoke.mock.calls.filter(([c]) => c === "close_voice").length;
const caption = () => document.querySelector(".vw-caption")!.textContent;
const status = () => document.querySelector(".vw-status")!.textContent;
const session = () => live.sessions[live.sessions.length - 1];
const cb = () => session().cb;
const call = (f: () => void) => act(f);

function mount() {
  render(<VoiceWidget />);
  return session();
}

beforeEach(() => {
  resetBridge();
  bridgeModule.emit.mockClear();
  bridgeModule.openUrl.mockClear();
  live.sessions = [];
  live.broad = async () => [];
  resetNudgeHandoff();
});
afterEach(() => vi.useRealTimers());

describe("hand-off and start", () => {
  it("takes a waiting nudge once, writes 0 back and starts with the kickoff", () => {
    put({ "tovu.nudgeMode": "1", "tovu.nudgeLine": "다시 가볼까요?", "tovu.nudgeApp": "유튜브", "tovu.ttsVoice": "Puck" });
    const s = mount();
    expect(window.localStorage.getItem("tovu.nudgeMode")).toBe("0");
    const [sys, voice, kickoff] = s.start.mock.calls[0] as [string, string, string];
    expect(sys).toContain(`'유튜브'(으)로`);
    expect(sys).toContain(`먼저 "다시 가볼까요?" 정도`);
    expect(voice).toBe("Puck");
    expect(kickoff).toBe("[지금 사용자에게 넛지를 한 문장 건네줘.]");
  });

  it.each([
    ["absent", null],
    ['"0"', "0"],
  ])("with tovu.nudgeMode %s it is a conversation without kickoff", (_c, mode) => {
    if (mode !== null) put({ "tovu.nudgeMode": mode });
    const s = mount();
    const [sys, voice, kickoff] = s.start.mock.calls[0] as [string, string, string | undefined];
    expect(sys).toMatch(/^당신은 '펠토', 초보 창업가의 가상 공동창업자이자 동료입니다\. 지금 사용자와 '음성'으로 대화 중입니다\./);
    expect(voice).toBe("Kore");
    expect(kickoff).toBeUndefined();
  });

  it("ends the user's turn on voice-submit", () => {
    const s = mount();
    expect(listenerCount("voice-submit")).toBe(1);
    fireBridgeEvent("voice-submit", null);
    expect(s.sendTurn).toHaveBeenCalledTimes(1);
  });
});

describe("exchanges and tool calls", () => {
  it("emits one exchange when speaking turns to listening, trimmed, and carries texts on otherwise", () => {
    mount();
    call(() => {
      cb().onState!("listening");
      cb().onTranscript!(" 오늘", "user");
      cb().onTranscript!(" 뭐 해? ", "user");
    });
    expect(caption()).toBe(" 오늘 뭐 해? ");
    call(() => {
      cb().onState!("speaking");
      cb().onTranscript!("기획서 ", "model");
      cb().onTranscript!("쓰기요.", "model");
    });
    expect(status()).toBe("대답하는 중");
    expect(caption()).toBe("기획서 쓰기요.");
    call(() => cb().onState!("listening"));
    expect(emits()).toEqual([["voice-exchange", { q: "오늘 뭐 해?", a: "기획서 쓰기요." }]]);
    expect(caption()).toBe("말씀하세요…");
    expect(status()).toBe("듣고 있어요");
    expect(document.querySelector(".convo-pulse")!.classList.contains("live")).toBe(true);
    // Neither text: nothing is emitted.
    call(() => {
      cb().onState!("speaking");
      cb().onState!("listening");
    });
    expect(emits()).toHaveLength(1);
  });

  it("emits an exchange in which only the model spoke", () => {
    mount();
    call(() => {
      cb().onState!("speaking");
      cb().onTranscript!("잠깐 쉬셨네요", "model");
      cb().onState!("listening");
    });
    expect(emits()).toEqual([["voice-exchange", { q: "", a: "잠깐 쉬셨네요" }]]);
  });

  it.each([
    ["add_task", { text: "  회의록 정리 " }, "'회의록 정리' 추가했어요 ✓"],
    ["add_main_task", { text: "IR 덱" }, "'IR 덱' 추가했어요 ✓"],
    ["complete_main_task", { text: "IR 덱" }, "'IR 덱' 완료 표시했어요 ✓"],
    ["add_main_task", {}, "말씀하세요…"],
  ])("%s %j goes to the main window unchanged and shows %s", (name, args, shown) => {
    mount();
    call(() => cb().onToolCall!(name, args));
    expect(emits()).toEqual([["tovu-action", { actions: [{ name, args }] }]]);
    expect(caption()).toBe(shown);
  });

  it.each([
    ["nudge mode: the hand-off's app", { "tovu.nudgeMode": "1", "tovu.nudgeApp": "넷플릭스" }, "넷플릭스"],
    ["conversation mode: no app", {}, ""],
  ])("register_exception in %s stores the entry and emits nothing", (_c, store, app) => {
    put({ ...store, "tovu.exceptions": JSON.stringify(Array.from({ length: 50 }, (_, i) => ({ reason: `r${i}`, app: "a", at: "t" }))) });
    mount();
    call(() => cb().onToolCall!("register_exception", {}));
    const list = JSON.parse(window.localStorage.getItem("tovu.exceptions")!) as { reason: string; app: string; at: string }[];
    expect(list).toHaveLength(50);
    expect(list[0].reason).toBe("r1");
    expect(list[49]).toMatchObject({ reason: "", app });
    expect(new Date(list[49].at).toISOString()).toBe(list[49].at);
    expect(emits()).toEqual([]);
    expect(caption()).toBe("예외로 등록했어요 — 다음부턴 안 부를게요 ✓");
  });

  it("an unreadable exception list stores nothing but still confirms", () => {
    put({ "tovu.exceptions": "{broken" });
    mount();
    call(() => cb().onToolCall!("register_exception", { reason: "배포" }));
    expect(window.localStorage.getItem("tovu.exceptions")).toBe("{broken");
    expect(caption()).toBe("예외로 등록했어요 — 다음부턴 안 부를게요 ✓");
  });

  it("shows session errors as the caption, kept over the listening that follows until other text comes", () => {
    mount();
    call(() => cb().onError!("마이크 접근 실패"));
    expect(caption()).toBe("마이크 접근 실패");
    expect(status()).toBe("연결 중…");
    call(() => cb().onState!("listening"));
    expect(caption()).toBe("마이크 접근 실패");
    call(() => {
      cb().onState!("speaking");
      cb().onTranscript!("네", "model");
    });
    expect(caption()).toBe("네");
    call(() => cb().onState!("listening"));
    expect(caption()).toBe("말씀하세요…");
  });
});

describe("nudge mode auto-close", () => {
  beforeEach(() => put({ "tovu.nudgeMode": "1", "tovu.nudgeLine": "돌아가요" }));
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it("closes 5 s after the model has finished unless the user speaks", () => {
    vi.useFakeTimers();
    const s = mount();
    call(() => cb().onState!("listening"));
    advance(3000);
    call(() => cb().onState!("speaking"));
    advance(10000);
    expect(closes()).toBe(0);
    call(() => cb().onState!("listening"));
    advance(4999);
    expect(closes()).toBe(0);
    call(() => cb().onTranscript!("아니", "user"));
    advance(10000);
    expect(closes()).toBe(0);
    call(() => cb().onState!("speaking"));
    call(() => cb().onState!("listening"));
    advance(5000);
    expect(closes()).toBe(1);
    expect(s.stop).toHaveBeenCalled();
  });

  it("does not close by itself in conversation mode", () => {
    window.localStorage.removeItem("tovu.nudgeMode");
    vi.useFakeTimers();
    mount();
    call(() => cb().onState!("listening"));
    advance(60000);
    expect(closes()).toBe(0);
  });
});

describe("search results and keys", () => {
  const src = (title: string, uri = `https://x/${title}`): Source => ({ title, uri });
  const titles = () => [...document.querySelectorAll(".vw-result-title")].map((e) => e.textContent);
  const escape = () => fireEvent.keyDown(window, { key: "Escape" });

  it("a new query replaces the list, then the broad search adds its new titles", async () => {
    let resolve!: (s: Source[]) => void;
    live.broad = vi.fn(() => new Promise<Source[]>((r) => (resolve = r)));
    mount();
    call(() => cb().onSearch!([src("A"), src("A")], "서울 날씨"));
    expect(live.broad).toHaveBeenCalledWith("서울 날씨");
    expect(titles()).toEqual(["Google에서 “서울 날씨” 검색", "A", "A"]);
    expect(screen.getByText("검색 출처 2")).toBeTruthy();
    expect(document.querySelector(".neural-canvas")).toBeNull();
    await act(async () => resolve([src("A"), src("B"), src("B"), src("C")]));
    expect(titles()).toEqual(["Google에서 “서울 날씨” 검색", "A", "A", "B", "C"]);
    // The same query merges without duplicate titles.
    call(() => cb().onSearch!([src("C"), src("D")], "서울 날씨"));
    expect(titles().slice(1)).toEqual(["A", "A", "B", "C", "D"]);
    expect(live.broad).toHaveBeenCalledTimes(1);
    // Another query starts over.
    call(() => cb().onSearch!([src("E")], "부산"));
    expect(titles()).toEqual(["Google에서 “부산” 검색", "E"]);
  });

  it("opens sources and the web search page in the browser", () => {
    mount();
    call(() => cb().onSearch!([src("A", "https://a.example/")], "a&b"));
    fireEvent.click(screen.getByTitle("Google: a&b"));
    fireEvent.click(screen.getByTitle("https://a.example/"));
    expect(bridgeModule.openUrl.mock.calls).toEqual([["https://www.google.com/search?q=a%26b"], ["https://a.example/"]]);
  });

  it("a search without a query shows no search button and asks no broad search", () => {
    live.broad = vi.fn(async () => []);
    mount();
    call(() => cb().onSearch!([src("A")], ""));
    expect(titles()).toEqual(["A"]);
    expect(live.broad).not.toHaveBeenCalled();
  });

  it("Escape first hides the results, then closes; the back button hides them too", () => {
    const s = mount();
    call(() => cb().onSearch!([src("A")], "q"));
    call(() => void escape());
    expect(document.querySelector(".vw-results")).toBeNull();
    expect(document.querySelector(".neural-canvas")).not.toBeNull();
    expect(closes()).toBe(0);
    call(() => cb().onSearch!([src("A")], "q"));
    fireEvent.click(screen.getByRole("button", { name: "← 뒤로" }));
    expect(document.querySelector(".vw-results")).toBeNull();
    call(() => void escape());
    expect(closes()).toBe(1);
    expect(s.stop).toHaveBeenCalled();
  });

  it("the × button closes", () => {
    const s = mount();
    fireEvent.click(screen.getByRole("button", { name: "닫기" }));
    expect(closes()).toBe(1);
    expect(s.stop).toHaveBeenCalled();
  });

  it("leaving the page stops the session and removes the listeners", async () => {
    const { unmount } = render(<VoiceWidget />);
    const s = session();
    await act(async () => {});
    expect(listenerCount("voice-submit")).toBe(1);
    unmount();
    await Promise.resolve();
    expect(listenerCount("voice-submit")).toBe(0);
    expect(s.stop).toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closes()).toBe(0);
  });
});
