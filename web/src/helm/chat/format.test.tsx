import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Chat } from "../../store/chatStore";
import {
  chatTitle,
  cleanSummary,
  composeReply,
  dayHeading,
  groupByDay,
  renderMessageText,
  summaryPrompt,
  summaryTarget,
} from "./format";
import { greetingActivityLines, greetingPrompt, greetingTaskText, suggestionsOf } from "./useChatFlow";

const html = (text: string) => render(<div>{renderMessageText(text)}</div>).container.firstElementChild!.innerHTML;

describe("renderMessageText", () => {
  const cases: [string, string, string][] = [
    ["plain text", "안녕하세요", "안녕하세요"],
    ["lines are separated by line breaks, none after the last", "하나\n둘\n", "하나<br>둘<br>"],
    ["headings of one to six marks lose them", "# 제목\n###### 작은 제목\n####### 일곱", "제목<br>작은 제목<br>####### 일곱"],
    ["a heading mark needs white space after it", "#해시태그", "#해시태그"],
    ["bullets become a dot", "- 하나\n  * 둘\n-붙음", "• 하나<br>• 둘<br>-붙음"],
    ["bold pairs show bold without their marks", "**중요** 그리고 **또**", "<strong>중요</strong> 그리고 <strong>또</strong>"],
    ["bold inside a bullet", "* **A** 먼저", "• <strong>A</strong> 먼저"],
    ["an empty bold pair and single stars stay", "**** *기울임*", "**** *기울임*"],
    ["a bold pair does not span lines", "**앞\n뒤**", "**앞<br>뒤**"],
    ["page markup is shown as text", '<img src=x onerror="alert(1)"><b>굵게</b>', '&lt;img src=x onerror="alert(1)"&gt;&lt;b&gt;굵게&lt;/b&gt;'],
    ["markup inside bold is text too", "**<i>x</i>**", "<strong>&lt;i&gt;x&lt;/i&gt;</strong>"],
    ["links and code are not interpreted", "[문서](https://a.b) `코드`", "[문서](https://a.b) `코드`"],
  ];
  it.each(cases)("%s", (_n, text, want) => expect(html(text)).toBe(want));
});

describe("dayHeading", () => {
  const cases: [string, string][] = [
    ["2026-12-14", "12월 14일 (월)"],
    ["2026-01-04", "1월 4일 (일)"],
    ["2027-03-06", "3월 6일 (토)"],
    ["2026-07-01", "7월 1일 (수)"],
    ["2026-12-17", "12월 17일 (목)"],
  ];
  it.each(cases)("%s → %s", (date, want) => expect(dayHeading(date)).toBe(want));
});

describe("chat titles and groups", () => {
  const chat = (over: Partial<Chat>): Chat => ({ id: "c1", date: "2026-12-14", messages: [], ...over });
  const titles: [string, Partial<Chat>, string][] = [
    ["the title", { title: "투자 IR" }, "투자 IR"],
    ["an empty title falls back", { title: "", messages: [{ role: "user", text: "질문" }] }, "질문"],
    [
      "the first user message, cut to 18 characters",
      { messages: [{ role: "tovu", text: "인사" }, { role: "user", text: "가나다라마바사아자차카타파하가나다라마바" }] },
      "가나다라마바사아자차카타파하가나다라",
    ],
    ["no user message", { messages: [{ role: "tovu", text: "인사" }] }, "새 채팅"],
  ];
  it.each(titles)("%s", (_n, over, want) => expect(chatTitle(chat(over))).toBe(want));

  it("groups by date in the order in which the dates first occur", () => {
    const list = [
      chat({ id: "a", date: "2026-12-14" }),
      chat({ id: "b", date: "2026-12-13" }),
      chat({ id: "c", date: "2026-12-14" }),
    ];
    expect(groupByDay(list).map((g) => [g.date, g.chats.map((c) => c.id)])).toEqual([
      ["2026-12-14", ["a", "c"]],
      ["2026-12-13", ["b"]],
    ]);
  });
});

describe("the reply as stored", () => {
  const cases: [string, string, string, string][] = [
    ["text and two confirmations", "  좋아요  ", "'A' 할 일에 추가했어요 ✓\n'B' 오늘의 업무에 추가했어요 ✓", "좋아요\n\n'A' 할 일에 추가했어요 ✓\n'B' 오늘의 업무에 추가했어요 ✓"],
    ["confirmations alone", " \n", "'A' 할 일에 추가했어요 ✓", "'A' 할 일에 추가했어요 ✓"],
    ["text alone", "답\n", "", "답"],
    ["nothing at all", "  ", "", "(빈 응답이 왔어요)"],
  ];
  it.each(cases)("%s", (_n, text, conf, want) => expect(composeReply(text, conf)).toBe(want));

  const suggestions: [string, unknown, string[]][] = [
    ["trimmed, empties dropped", { tasks: [" 목차 짜기 ", "", "  ", "시장 조사"] }, ["목차 짜기", "시장 조사"]],
    ["none", { tasks: [] }, []],
    ["not a list", { tasks: "x" }, []],
    ["not a record", null, []],
  ];
  it.each(suggestions)("suggestions: %s", (_n, answer, want) => expect(suggestionsOf(answer)).toEqual(want));
});

describe("summaries of past days", () => {
  const forty = "가".repeat(40);
  const cases: [string, string, string][] = [
    ["surrounding double quotes and 40 characters", `"${forty}"`, "가".repeat(30)],
    ["white space, then single quotes", "  '기획서 초안'  \n", "기획서 초안"],
    ["only one quote at each end goes", "\"\"시장 조사''", "\"시장 조사'"],
    ["an empty answer", "   ", "기록 있음"],
    ["quotes only", '""', "기록 있음"],
    ["curly quotes stay", "“IR 자료”", "“IR 자료”"],
  ];
  it.each(cases)("%s", (_n, reply, want) => expect(cleanSummary(reply)).toBe(want));

  const c = (id: string, date: string, n: number, summary?: string): Chat => ({
    id,
    date,
    messages: Array.from({ length: n }, (_, i) => ({ role: i % 2 ? "tovu" : "user", text: `m${i}` })),
    ...(summary !== undefined ? { summary } : {}),
  });
  it("takes the first past chat without a summary field and with at least two messages", () => {
    const today = "2026-12-14";
    expect(summaryTarget([c("t", today, 4), c("a", "2026-12-13", 1), c("b", "2026-12-13", 2, ""), c("d", "2026-12-12", 2)], today)?.id).toBe("d");
    expect(summaryTarget([c("t", today, 4), c("b", "2026-12-13", 2, "")], today)).toBeUndefined();
  });
  it("asks with the transcript of the speakers", () => {
    const chat: Chat = {
      id: "x",
      date: "2026-12-13",
      messages: [
        { role: "user", text: "목차 봐줘" },
        { role: "tovu", text: "좋아요\n1. 시장" },
      ],
    };
    expect(summaryPrompt(chat)).toBe(
      "아래는 어느 하루의 대화야. 그날 무슨 업무를 했는지 15자 이내 한 줄로만 요약해줘 (따옴표·마침표 없이):\n\n" +
        "나: 목차 봐줘\nPELTO: 좋아요\n1. 시장",
    );
  });
});

describe("the greeting's history text", () => {
  const tail =
    "이 활동 흐름을 참고해서 한두 문장으로 가볍게 인사해줘. 방금까지 뭘 하고 있었는지 자연스럽게 짚어주면 좋아. " +
    "기록이 거의 없으면 억지로 지어내지 말고 산뜻한 시작 인사만. 그리고 지금 집중할 업무를 향한 부담 없는 첫걸음을 하나만 제안해줘. " +
    "잔소리·평가·일반론은 금물.";
  const log = [
    { time: "10:02:00", app: "Code", title: "plan.md" },
    { time: "10:01:00", app: "APP.EXE", title: "x" },
    { time: "10:00:30", app: "tovu-shell", title: "PELTO" },
    { time: "10:00:00", app: "Firefox", title: "시장 조사" },
  ];
  const cases: [string, string[], typeof log, string, string][] = [
    [
      "one task, no activity",
      ["Q3 사업계획서"],
      [],
      "Q3 사업계획서",
      "방금 지금 집중할 메인 업무를 'Q3 사업계획서'(으)로 정했어.\n\n[최근 내 활동 로그(최신이 위)]\n" +
        "(아직 기록된 활동이 거의 없음 — 이제 막 시작하는 참)\n\n" +
        tail,
    ],
    [
      "two tasks with activity",
      ["A", "B"],
      log,
      "오늘의 업무(우선순위 순):\n1. A ← 지금 집중\n2. B",
      "방금 지금 집중할 메인 업무를 'A'(으)로 정했어 (그 외 오늘 할 업무도 1개 있어).\n\n[최근 내 활동 로그(최신이 위)]\n" +
        "10:02:00 Code — plan.md\n10:00:00 Firefox — 시장 조사\n\n" +
        tail,
    ],
  ];
  it.each(cases)("%s", (_n, list, entries, mainTask, history) => {
    expect(greetingTaskText(list)).toBe(mainTask);
    expect(greetingPrompt(list, greetingActivityLines(entries))).toBe(history);
  });

  it("names at most the 12 newest entries", () => {
    const many = Array.from({ length: 15 }, (_, i) => ({ time: `10:${String(59 - i).padStart(2, "0")}:00`, app: "Code", title: `f${i}` }));
    const lines = greetingActivityLines(many).split("\n");
    expect(lines).toHaveLength(12);
    expect(lines[0]).toBe("10:59:00 Code — f0");
    expect(lines[11]).toBe("10:48:00 Code — f11");
  });
});
