import { beforeEach, describe, expect, it } from "vitest";
import { buildVoiceInstruction, mergeSources, resetNudgeHandoff, takeNudgeHandoff, tonePhrase } from "./widgetModel";

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};

beforeEach(() => resetNudgeHandoff());

describe("nudge hand-off", () => {
  it("is taken once per page: storage then holds 0 and a second read gives the same", () => {
    put({ "tovu.nudgeMode": "1", "tovu.nudgeLine": "줄", "tovu.nudgeApp": "" });
    expect(takeNudgeHandoff()).toEqual({ line: "줄", app: "다른 작업" });
    expect(window.localStorage.getItem("tovu.nudgeMode")).toBe("0");
    put({ "tovu.nudgeLine": "바뀐 줄" });
    expect(takeNudgeHandoff()).toEqual({ line: "줄", app: "다른 작업" });
  });

  it.each([[null], ["0"], ["true"]])("tovu.nudgeMode %s: no hand-off, nothing written", (mode) => {
    if (mode !== null) put({ "tovu.nudgeMode": mode });
    expect(takeNudgeHandoff()).toBeNull();
    expect(window.localStorage.getItem("tovu.nudgeMode")).toBe(mode);
  });
});

describe("system instruction", () => {
  it.each([
    ["coach", "직설적이고 단호한 코치처럼, 군더더기 없이."],
    ["buddy", "위트있고 친근한 친구처럼, 가볍게."],
    ["mentor", "다정하고 따뜻한 멘토처럼, 부드럽게 격려하며."],
    ["other", "다정하고 따뜻한 멘토처럼, 부드럽게 격려하며."],
  ])("tone %s gives its phrase", (tone, phrase) => {
    expect(tonePhrase(tone)).toBe(phrase);
    put({ "tovu.tone": tone });
    expect(buildVoiceInstruction(null)).toContain(` ${phrase} 모르면 모른다고 하고`);
  });

  it("nudge mode without a line holds two empty quotes; title, app and extra lines filled in", () => {
    put({
      "tovu.userTitle": "민지님",
      "tovu.mainTasks": '["IR 덱","기타"]',
      "tovu.contextText": "",
      "tovu.actLog": "크롬 20분",
    });
    const text = buildVoiceInstruction({ line: "", app: "유튜브" });
    expect(text.startsWith("당신은 '펠토', 초보 창업가의 가상 공동창업자이자 동료입니다. 지금 '음성'으로 짧게 말을 거는 중이에요. 방금 민지님이(가) '유튜브'(으)로")).toBe(true);
    expect(text).toContain(`먼저 "" 정도 느낌으로 딱 한 문장만`);
    expect(text).toContain("사용자를 '민지님'(이)라고 부르세요.\n[메인 업무: IR 덱]\n[현재 상황: 크롬 20분]");
    expect(text.endsWith("[현재 상황: 크롬 20분]")).toBe(true);
  });

  it.each([
    ["[]", "[]"],
    ["broken", "{oops"],
  ])("tovu.mainTasks %s gives no main-task line", (_c, raw) => {
    put({ "tovu.mainTasks": raw, "tovu.contextText": "집중 중" });
    const text = buildVoiceInstruction(null);
    expect(text).not.toContain("메인 업무:");
    expect(text).toContain("사용자를 '대표님'(이)라고 부르세요.");
    expect(text.endsWith("여러 개면 add_task를 각각 호출하세요.\n[펠토가 파악한 현재 상황: 집중 중]")).toBe(true);
  });

  it("conversation mode carries the warning sign and the main task line", () => {
    put({ "tovu.mainTasks": '["출시"]' });
    const text = buildVoiceInstruction(null);
    expect(text).toContain("답하세요. \u26a0\ufe0f 사용자가");
    expect(text.endsWith("\n[지금 집중할 메인 업무: 출시]")).toBe(true);
  });
});

it("merging appends only titles not shown yet, also within the same merge", () => {
  const s = (title: string) => ({ title, uri: `u-${title}` });
  expect(mergeSources([s("A"), s("A")], [s("A"), s("B"), s("B"), s("C")])).toEqual([s("A"), s("A"), s("B"), s("C")]);
});
