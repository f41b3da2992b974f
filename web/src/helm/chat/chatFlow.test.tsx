import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireBridgeEvent, invoke, resetBridge } from "../../test/fakeBridge";
import { daysBefore, todayString } from "../../store/dates";
import { keys } from "../../store/storage";
import type { Coaching } from "../coaching/useCoaching";
import { Helm } from "../Helm";
import { useChats } from "../useChats";
import { usePlan } from "../usePlan";
import { useSettings } from "../useSettings";
import { useChatFlow } from "./useChatFlow";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("../../test/fakeAuth")).authModule);
vi.mock("../../speech/SpeechOutput", () => ({ speak: vi.fn(async () => {}) }));
const { speak } = (await import("../../speech/SpeechOutput")) as unknown as { speak: ReturnType<typeof vi.fn> };

type Answer = (args: Record<string, unknown>) => unknown;

/** Answers per command; a command without an answer resolves with undefined. */
function answer(map: Record<string, Answer>) {
  invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const a = map[cmd];
    return a ? a(args ?? {}) : undefined;
  });
}

/** A promise with its resolve and reject. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd);

const coaching = {
  latestLog: { current: [] },
  activityText: () => "Code 10:00-10:30 (30분)",
  activityContext: null,
} as unknown as Coaching;

/** `Helm`'s chat pieces without its views. */
function useFlow(props: { coaching?: Coaching } = {}) {
  const plan = usePlan();
  const settings = useSettings();
  const chats = useChats(() => plan.currentMainTask);
  const flow = useChatFlow({ plan, chats, settings, coaching: props.coaching ?? coaching });
  return { plan, settings, chats, flow };
}

const today = todayString();
const messagesOf = (r: { current: ReturnType<typeof useFlow> }) => r.current.chats.currentChat!.messages;

let errors: ReturnType<typeof vi.spyOn>;
let logs: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetBridge();
  speak.mockClear();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  logs = vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  errors.mockRestore();
  logs.mockRestore();
});

describe("sendMessage", () => {
  it("stores a reply with two applied actions as text, empty line and confirmations, without extraction", async () => {
    window.localStorage.setItem(keys.mainTasks, '["Q3 사업계획서","투자 IR"]');
    answer({
      chat_act: () => ({
        text: "  정리했어요  ",
        actions: [
          { name: "add_task", args: { text: " 팀 회의 ", due: today } },
          { name: "complete_main_task", args: { text: "투자 IR" } },
        ],
      }),
    });
    const { result } = renderHook(useFlow);
    act(() => result.current.flow.setInput("  회의 잡아주고 IR은 끝났어  "));
    await act(() => result.current.flow.sendMessage());

    expect(messagesOf(result)).toEqual([
      { role: "user", text: "회의 잡아주고 IR은 끝났어" },
      { role: "tovu", text: "정리했어요\n\n'팀 회의' (오늘) 할 일에 추가했어요 ✓\n'투자 IR' 완료로 표시했어요 ✓" },
    ]);
    expect(result.current.plan.tasks).toEqual([{ text: "팀 회의", done: false, due: today }]);
    expect(result.current.plan.mainDone).toEqual(["투자 IR"]);
    expect(calls("extract_tasks")).toHaveLength(0);
    expect(calls("chat_act")[0][1]).toEqual({
      mainTask: "오늘의 업무(우선순위 순):\n1. Q3 사업계획서 ← 지금 집중\n2. 투자 IR",
      activity: "Code 10:00-10:30 (30분)",
      history: [{ role: "user", text: "회의 잡아주고 IR은 끝났어" }],
      userTitle: "대표님",
      tone: "mentor",
      today,
    });
    expect(result.current.flow.input).toBe("");
    expect(result.current.flow.replyPending).toBe(false);
    expect(speak).not.toHaveBeenCalled();
  });

  it("stores an empty reply as the placeholder and still extracts to-dos from it", async () => {
    answer({ chat_act: () => ({ text: " \n ", actions: [] }), extract_tasks: () => ({ tasks: [" 목차 짜기 ", "", "시장 조사"] }) });
    const { result } = renderHook(useFlow);
    await act(() => result.current.flow.sendMessage("뭐부터 할까"));
    expect(messagesOf(result)[1]).toEqual({ role: "tovu", text: "(빈 응답이 왔어요)" });
    expect(calls("extract_tasks")).toEqual([["extract_tasks", { message: "(빈 응답이 왔어요)" }]]);
    await waitFor(() => expect(result.current.flow.suggestedTasks).toEqual(["목차 짜기", "시장 조사"]));
    expect(logs).toHaveBeenCalledWith("[extract_tasks] →", ["목차 짜기", "시장 조사"]);
  });

  it("an extraction with nothing left clears the suggestions; a failed one leaves them", async () => {
    const extraction: (() => unknown)[] = [() => ({ tasks: ["A"] }), () => ({ tasks: [" "] }), () => ({ tasks: ["B"] })];
    let n = 0;
    answer({
      chat_act: () => ({ text: "답", actions: [] }),
      extract_tasks: () => {
        const i = n++;
        if (i === 3) return Promise.reject("할 일 추출 JSON 파싱 실패: x / 원문: y");
        return extraction[i]();
      },
    });
    const { result } = renderHook(useFlow);
    const send = async (t: string) => {
      await act(() => result.current.flow.sendMessage(t));
      await act(async () => {});
    };
    await send("1");
    expect(result.current.flow.suggestedTasks).toEqual(["A"]);
    await send("2");
    expect(result.current.flow.suggestedTasks).toBeNull();
    await send("3");
    expect(result.current.flow.suggestedTasks).toEqual(["B"]);
    await send("4");
    expect(result.current.flow.suggestedTasks).toEqual(["B"]);
    expect(errors).toHaveBeenCalledWith("[extract_tasks] error:", "할 일 추출 JSON 파싱 실패: x / 원문: y");
  });

  const failures: [string, string, boolean][] = [
    ["the login text raises the sign-in toast", "로그인이 필요해요 (인증 토큰 없음)", true],
    ["a 401 answer raises it", "Gemini API 오류(401 Unauthorized): Invalid JWT", true],
    ["a network text does not", "요청 실패: Could not connect to server", false],
  ];
  it.each(failures)("a failure: %s", async (_n, error, toast) => {
    answer({ chat_act: () => Promise.reject(error) });
    const onAuth = vi.fn();
    window.addEventListener("pelto-auth-needed", onAuth);
    const { result } = renderHook(useFlow);
    await act(() => result.current.flow.sendMessage("안녕"));
    window.removeEventListener("pelto-auth-needed", onAuth);
    expect(messagesOf(result)).toEqual([
      { role: "user", text: "안녕" },
      { role: "tovu", text: "지금 잠깐 자리를 비웠어요. 잠시 후 다시 말 걸어주세요." },
    ]);
    expect(onAuth).toHaveBeenCalledTimes(toast ? 1 : 0);
    expect(errors).toHaveBeenCalledWith("chat error:", error);
    expect(calls("extract_tasks")).toHaveLength(0);
    expect(result.current.flow.replyPending).toBe(false);
  });

  it("keeps a small-talk line that arrives during a send between the message and the reply", async () => {
    const reply = deferred<unknown>();
    answer({ chat_act: () => reply.promise, extract_tasks: () => ({ tasks: [] }) });
    const { result } = renderHook(useFlow);
    let sending!: Promise<void>;
    act(() => void (sending = result.current.flow.sendMessage("질문")));
    expect(result.current.flow.replyPending).toBe(true);
    act(() => result.current.chats.appendAssistantMessage("음악 좋네요 🎵"));
    await act(async () => {
      reply.resolve({ text: "답", actions: [] });
      await sending;
    });
    expect(messagesOf(result).map((m) => m.text)).toEqual(["질문", "음악 좋네요 🎵", "답"]);
  });

  it("sends the day's context as the activity while one exists", async () => {
    answer({ chat_act: () => ({ text: "ok", actions: [] }) });
    const withContext = {
      ...coaching,
      activityContext: { updatedAt: Date.now(), currentFocus: "기획서", status: "flow", escapeSignal: "", oneLiner: "", sessions: [] },
    } as unknown as Coaching;
    const { result } = renderHook(() => useFlow({ coaching: withContext }));
    await act(() => result.current.flow.sendMessage("지금 어때"));
    expect((calls("chat_act")[0][1] as { activity: string }).activity).toBe("지금 하는 일: 기획서\n상태: 흐름 좋음 — 메인에 집중 중");
  });

  it("refuses empty texts and sends while a reply is awaited", async () => {
    const reply = deferred<unknown>();
    answer({ chat_act: () => reply.promise });
    const { result } = renderHook(useFlow);
    await act(() => result.current.flow.sendMessage("   "));
    expect(calls("chat_act")).toHaveLength(0);
    act(() => void result.current.flow.sendMessage("하나"));
    act(() => result.current.flow.setInput("둘"));
    await act(() => result.current.flow.sendMessage());
    expect(calls("chat_act")).toHaveLength(1);
    expect(result.current.flow.input).toBe("둘");
    await act(async () => reply.resolve({ text: "ok", actions: [] }));
  });

  it("sends the last 30 messages of the chat as stored, the new one included", async () => {
    const old = Array.from({ length: 40 }, (_, i) => ({ role: i % 2 ? "tovu" : "user", text: `m${i}`, ...(i === 39 ? { pinned: true } : {}) }));
    window.localStorage.setItem(keys.chats, JSON.stringify([{ id: `d${today}`, date: today, messages: old }]));
    answer({ chat_act: () => ({ text: "ok", actions: [] }) });
    const { result } = renderHook(useFlow);
    await act(() => result.current.flow.sendMessage("new"));
    const history = (calls("chat_act")[0][1] as { history: { text: string }[] }).history;
    expect(history).toHaveLength(30);
    expect(history[0].text).toBe("m11");
    expect(history[28]).toEqual({ role: "tovu", text: "m39", pinned: true });
    expect(history[29]).toEqual({ role: "user", text: "new" });
  });

  it("puts the reply into the chat it was sent in after a switch", async () => {
    const reply = deferred<unknown>();
    answer({ chat_act: () => reply.promise, extract_tasks: () => ({ tasks: [] }) });
    const { result } = renderHook(useFlow);
    const first = result.current.chats.currentChat!.id;
    let sending!: Promise<void>;
    act(() => void (sending = result.current.flow.sendMessage("여기서")));
    act(() => result.current.chats.startNewChat());
    await act(async () => {
      reply.resolve({ text: "답", actions: [] });
      await sending;
    });
    expect(messagesOf(result)).toEqual([]);
    expect(result.current.chats.findChat(first)!.messages.map((m) => m.text)).toEqual(["여기서", "답"]);
  });

  const deletions: [string, () => Promise<unknown>][] = [
    ["a reply", async () => ({ text: "늦은 답", actions: [{ name: "add_task", args: { text: "할 일" } }] })],
    ["a failure", async () => Promise.reject("요청 실패: reset")],
  ];
  it.each(deletions)("%s for a chat deleted meanwhile neither recreates it nor is spoken", async (_n, late) => {
    window.localStorage.setItem(keys.voiceOn, "1");
    const reply = deferred<void>();
    answer({ chat_act: () => reply.promise.then(late) });
    const { result } = renderHook(useFlow);
    act(() => result.current.chats.startNewChat());
    const doomed = result.current.chats.currentChat!.id;
    let sending!: Promise<void>;
    act(() => void (sending = result.current.flow.sendMessage("곧 지울 채팅")));
    act(() => result.current.chats.deleteChat(doomed));
    await act(async () => {
      reply.resolve();
      await sending;
    });
    expect(result.current.chats.findChat(doomed)).toBeUndefined();
    expect(JSON.stringify(result.current.chats.chats)).not.toContain("곧 지울 채팅");
    expect(JSON.parse(window.localStorage.getItem(keys.chats)!)).toHaveLength(1);
    expect(speak).not.toHaveBeenCalled();
    expect(calls("extract_tasks")).toHaveLength(0);
    expect(result.current.flow.replyPending).toBe(false);
  });

  it("reads the reply aloud with the chosen voice and rate while the voice answer is on", async () => {
    window.localStorage.setItem(keys.ttsVoice, "Puck");
    window.localStorage.setItem(keys.voiceRate, "1.3");
    answer({ chat_act: () => ({ text: "**안녕**", actions: [] }), extract_tasks: () => ({ tasks: [] }) });
    const { result } = renderHook(useFlow);
    await act(() => result.current.flow.sendMessage("a"));
    expect(speak).not.toHaveBeenCalled();

    act(() => result.current.flow.toggleVoice());
    expect(window.localStorage.getItem(keys.voiceOn)).toBe("1");
    await act(() => result.current.flow.sendMessage("b"));
    expect(speak).toHaveBeenCalledWith("**안녕**", { voice: "Puck", rate: 1.3 });

    const cancel = vi.fn();
    vi.stubGlobal("speechSynthesis", { cancel });
    act(() => result.current.flow.toggleVoice());
    vi.unstubAllGlobals();
    expect(window.localStorage.getItem(keys.voiceOn)).toBe("0");
    expect(cancel).toHaveBeenCalledTimes(1);

    act(() => result.current.flow.setConversationMode(true));
    await act(() => result.current.flow.sendMessage("c"));
    expect(speak).toHaveBeenCalledTimes(2);
  });
});

describe("greeting", () => {
  it("an empty chat: one request, sends refused while it is awaited, the reply appended and the title set", async () => {
    const reply = deferred<unknown>();
    answer({ chat: () => reply.promise });
    const log = [
      { app: "Code", title: "plan.md", time: "09:10:00" },
      { app: "APP.EXE", title: "PELTO", time: "09:05:00" },
      { app: "tovu-helper", title: "x", time: "09:04:00" },
      { app: "Notes", title: "메모", time: "09:00:00" },
    ];
    const { result } = renderHook(() => useFlow({ coaching: { ...coaching, latestLog: { current: log } } as unknown as Coaching }));
    act(() => result.current.flow.greet(["A", "B"]));
    expect(result.current.flow.replyPending).toBe(true);
    expect(result.current.chats.currentChat!.title).toBe("A");
    await act(() => result.current.flow.sendMessage("지금 보내면"));
    expect(calls("chat_act")).toHaveLength(0);

    expect(calls("chat")).toHaveLength(1);
    const args = calls("chat")[0][1] as { history: { role: string; text: string }[] };
    expect(args.history).toHaveLength(1);
    expect(args.history[0].role).toBe("user");
    expect(args.history[0].text).toContain("'A'(으)로 정했어 (그 외 오늘 할 업무도 1개 있어).");
    expect(args.history[0].text).toContain("\n09:10:00 Code — plan.md\n09:00:00 Notes — 메모\n\n");
    await act(async () => reply.resolve("  좋은 아침이에요  "));
    expect(messagesOf(result)).toEqual([{ role: "tovu", text: "좋은 아침이에요" }]);
    expect(result.current.flow.replyPending).toBe(false);
  });

  it("an empty reply appends the fallback line with the user title", async () => {
    window.localStorage.setItem(keys.userTitle, "팀장님");
    answer({ chat: () => "   " });
    const { result } = renderHook(useFlow);
    act(() => result.current.flow.greet(["Q3 사업계획서"]));
    await waitFor(() =>
      expect(messagesOf(result)).toEqual([{ role: "tovu", text: "'Q3 사업계획서', 좋아요 팀장님. 막히면 언제든 불러주세요." }]),
    );
  });

  const held: [string, string | undefined, string][] = [
    ["without a title takes the first task as its title", undefined, "A"],
    ["with a title keeps it", "어제 정리", "어제 정리"],
  ];
  it.each(held)("a chat that holds messages asks for no greeting; one %s", async (_n, title, want) => {
    const chat = { id: `d${today}`, date: today, ...(title ? { title } : {}), messages: [{ role: "user", text: "안녕" }] };
    window.localStorage.setItem(keys.chats, JSON.stringify([chat]));
    const { result } = renderHook(useFlow);
    act(() => result.current.flow.greet(["A", "B"]));
    expect(result.current.chats.currentChat!.title).toBe(want);
    expect(result.current.flow.replyPending).toBe(false);
    await act(async () => {});
    expect(calls("chat")).toHaveLength(0);
    expect(messagesOf(result)).toHaveLength(1);
  });
});

describe("voice-exchange", () => {
  it("appends the question and the answer to the current chat, also with an empty question", async () => {
    const { result } = renderHook(useFlow);
    await act(async () => {});
    act(() => fireBridgeEvent("voice-exchange", { q: "", a: "대표님, 다시 기획서로 가볼까요?" }));
    act(() => fireBridgeEvent("voice-exchange", { q: "응", a: "" }));
    act(() => fireBridgeEvent("voice-exchange", null));
    expect(messagesOf(result)).toEqual([
      { role: "user", text: "" },
      { role: "tovu", text: "대표님, 다시 기획서로 가볼까요?" },
      { role: "user", text: "응" },
      { role: "tovu", text: "" },
    ]);
    act(() => result.current.chats.startNewChat());
    act(() => fireBridgeEvent("voice-exchange", { q: "새 질문", a: "새 답" }));
    expect(messagesOf(result).map((m) => m.text)).toEqual(["새 질문", "새 답"]);
  });
});

describe("summaries of past days", () => {
  const yesterday = daysBefore(new Date(), 1);
  const before = daysBefore(new Date(), 2);
  const past = (id: string, date: string, extra: object = {}) => ({
    id,
    date,
    messages: [
      { role: "user", text: `${id} 질문` },
      { role: "tovu", text: `${id} 답` },
    ],
    ...extra,
  });

  it("asks for each unsummarised past day, newest first, and stores the cleaned answer", async () => {
    window.localStorage.setItem(
      keys.chats,
      JSON.stringify([past("y", yesterday), past("b", before), past("s", before, { summary: "" })]),
    );
    window.localStorage.setItem(keys.userTitle, "");
    window.localStorage.setItem(keys.tone, "buddy");
    answer({ chat: () => `"${"가".repeat(40)}"` });
    const { result } = renderHook(useFlow);
    await waitFor(() => expect(result.current.chats.findChat("b")?.summary).toBe("가".repeat(30)));
    expect(result.current.chats.findChat("y")?.summary).toBe("가".repeat(30));
    expect(result.current.chats.findChat("s")?.summary).toBe("");
    const asked = calls("chat").map(([, a]) => a as { history: { text: string }[] });
    expect(asked[0]).toMatchObject({ mainTask: "", activity: "", userTitle: "대표님", tone: "buddy" });
    expect(asked[0].history[0].text.endsWith("나: y 질문\nPELTO: y 답")).toBe(true);
    expect(asked.some((a) => a.history[0].text.includes("s 질문"))).toBe(false);
  });

  it("a failed summary is stored empty and not asked again", async () => {
    window.localStorage.setItem(keys.chats, JSON.stringify([past("y", yesterday)]));
    answer({ chat: () => Promise.reject("요청 실패: x") });
    const { result } = renderHook(useFlow);
    await waitFor(() => expect(result.current.chats.findChat("y")?.summary).toBe(""));
    const n = calls("chat").length;
    act(() => result.current.chats.startNewChat());
    await act(async () => {});
    expect(calls("chat")).toHaveLength(n);
  });
});

describe("the chat view", () => {
  const put = (k: string, v: string) => window.localStorage.setItem(k, v);
  const yesterday = daysBefore(new Date(), 1);

  beforeEach(() => {
    put(keys.mainTask, "Q3 사업계획서");
    answer({ chat: () => "요약", chat_act: () => ({ text: "네, **먼저** 목차부터.", actions: [] }), extract_tasks: () => ({ tasks: ["목차 짜기", "시장 조사"] }) });
  });

  it("sends on Enter, shows the reply as text and offers the found to-dos", async () => {
    const { container } = render(<Helm />);
    const input = screen.getByPlaceholderText("막힌 부분을 말해보세요… (Shift+Enter 줄바꿈)");
    fireEvent.change(input, { target: { value: "<b>어디서</b> 시작?" } });
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(calls("chat_act")).toHaveLength(0);
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("방금 대화에서 Task 2개를 찾았어요");
    const msgs = container.querySelectorAll(".msg");
    expect([...msgs].map((m) => m.className)).toEqual(["msg user", "msg tovu"]);
    expect(msgs[0].querySelector(".bubble")!.textContent).toBe("<b>어디서</b> 시작?");
    expect(msgs[0].querySelector("b")).toBeNull();
    expect(msgs[1].querySelector(".bubble")!.innerHTML).toBe("네, <strong>먼저</strong> 목차부터.");
    expect(within(msgs[0] as HTMLElement).queryByRole("button", { name: "고정" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Task에 담기" }));
    expect(screen.queryByText("방금 대화에서 Task 2개를 찾았어요")).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(keys.tasks)!)).toEqual([
      { text: "목차 짜기", done: false },
      { text: "시장 조사", done: false },
    ]);
  });

  it("pins and copies messages", async () => {
    put(keys.chats, JSON.stringify([{ id: `d${todayString()}`, date: todayString(), messages: [{ role: "user", text: "질문" }, { role: "tovu", text: "답" }] }]));
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(<Helm />);
    const pin = screen.getByRole("button", { name: "고정" });
    expect(pin.title).toBe("고정");
    fireEvent.click(pin);
    expect(container.querySelector(".msg.tovu")!.classList.contains("pinned")).toBe(true);
    expect(screen.getByRole("button", { name: "고정" }).title).toBe("고정 해제");
    expect(JSON.parse(window.localStorage.getItem(keys.chats)!)[0].messages[1]).toEqual({ role: "tovu", text: "답", pinned: true });

    vi.useFakeTimers();
    try {
      const copies = screen.getAllByRole("button", { name: "복사" });
      await act(async () => fireEvent.click(copies[1]));
      expect(writeText).toHaveBeenCalledWith("답");
      expect(copies[1].innerHTML).toContain("M5 12.5");
      expect(copies[0].innerHTML).not.toContain("M5 12.5");
      await act(async () => vi.advanceTimersByTime(1500));
      expect(copies[1].innerHTML).not.toContain("M5 12.5");
    } finally {
      vi.useRealTimers();
    }
  });

  it("groups chats by day, folds, selects and deletes without selecting", async () => {
    put(
      keys.chats,
      JSON.stringify([
        { id: `d${todayString()}`, date: todayString(), messages: [] },
        { id: "y1", date: yesterday, title: "어제 일", summary: "IR 자료 정리", messages: [{ role: "user", text: "a" }, { role: "tovu", text: "b" }] },
        { id: "y2", date: yesterday, messages: [{ role: "user", text: "두 번째 채팅의 첫 질문입니다 길게" }] },
      ]),
    );
    const { container } = render(<Helm />);
    const heads = [...container.querySelectorAll(".day-head")].map((h) => h.textContent);
    expect(heads).toHaveLength(2);
    expect(screen.getByText("IR 자료 정리")).toBeTruthy();
    expect(screen.getByText("두 번째 채팅의 첫 질문입니다 길")).toBeTruthy();

    fireEvent.click(screen.getByText("어제 일"));
    expect(container.querySelector(".chat-item.current")!.textContent).toContain("어제 일");
    expect(container.querySelectorAll(".msg")).toHaveLength(2);

    const second = screen.getByText("두 번째 채팅의 첫 질문입니다 길").closest(".chat-item")!;
    fireEvent.click(within(second as HTMLElement).getByRole("button", { name: "삭제" }));
    expect(screen.queryByText("두 번째 채팅의 첫 질문입니다 길")).toBeNull();
    expect(container.querySelector(".chat-item.current")!.textContent).toContain("어제 일");

    const yesterdayHead = container.querySelectorAll(".day-head")[1];
    fireEvent.click(yesterdayHead);
    expect(yesterdayHead.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("어제 일")).toBeNull();
    fireEvent.click(yesterdayHead);
    expect(screen.getByText("어제 일")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "+ 새 채팅" }));
    expect(container.querySelector(".chat-item.current")!.textContent).toContain("Q3 사업계획서");
  });

  it("the voice-answer toggle shows its state", () => {
    render(<Helm />);
    const toggle = screen.getByRole("button", { name: "음성 답변" });
    expect(toggle.title).toBe("음성 답변 켜기");
    fireEvent.click(toggle);
    expect(toggle.title).toBe("음성 답변 끄기");
    expect(window.localStorage.getItem(keys.voiceOn)).toBe("1");
  });
});
