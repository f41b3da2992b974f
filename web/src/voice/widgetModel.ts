// What the voice widget reads from the store at load: the spoken-nudge
// hand-off, the live model's instruction, and the search-result merge.

import { keys, readJson, readRaw, writeRaw } from "../store/storage";
import type { Source } from "./liveSession";

export interface NudgeHandoff {
  line: string;
  app: string;
}

export const NUDGE_KICKOFF = "[지금 사용자에게 넛지를 한 문장 건네줘.]";
export const DEFAULT_ORB_COLOR = "#9775fa";

let handoff: { taken: false } | { taken: true; value: NudgeHandoff | null } = { taken: false };

/**
 * Takes the hand-off the main window left for a spoken nudge, once per page:
 * "1" in `tovu.nudgeMode` is answered with "0"; later calls give the same result.
 */
export function takeNudgeHandoff(): NudgeHandoff | null {
  if (handoff.taken) return handoff.value;
  let value: NudgeHandoff | null = null;
  if (readRaw(keys.nudgeMode) === "1") {
    writeRaw(keys.nudgeMode, "0");
    value = { line: readRaw(keys.nudgeLine) ?? "", app: readRaw(keys.nudgeApp) || "다른 작업" };
  }
  handoff = { taken: true, value };
  return value;
}

/** Forgets the taken hand-off (a fresh page, for tests). */
export function resetNudgeHandoff(): void {
  handoff = { taken: false };
}

export function tonePhrase(tone: string): string {
  if (tone === "coach") return "직설적이고 단호한 코치처럼, 군더더기 없이.";
  if (tone === "buddy") return "위트있고 친근한 친구처럼, 가볍게.";
  return "다정하고 따뜻한 멘토처럼, 부드럽게 격려하며.";
}

function firstMainTask(): string {
  const v = readJson(keys.mainTasks);
  if (!Array.isArray(v) || v.length === 0) return "";
  const first: unknown = v[0];
  return typeof first === "string" ? first : first == null ? "" : String(first);
}

/** The live model's system instruction, from the store and the hand-off (none: conversation mode). */
export function buildVoiceInstruction(nudge: NudgeHandoff | null): string {
  const title = readRaw(keys.userTitle) || "대표님";
  const tone = tonePhrase(readRaw(keys.tone) ?? "mentor");
  const mainTask = firstMainTask();
  const situation = readRaw(keys.contextText) || readRaw(keys.actLog) || "";

  if (nudge) {
    let text =
      `당신은 '펠토', 초보 창업가의 가상 공동창업자이자 동료입니다. 지금 '음성'으로 짧게 말을 거는 중이에요. 방금 ${title}이(가) '${nudge.app}'(으)로 메인 업무에서 잠깐 새어나간 걸 발견했어요. 먼저 ` +
      `"${nudge.line}"` +
      ` 정도 느낌으로 딱 한 문장만, 다정하고 가볍게 건네세요(딱딱한 지적 금지). ${tone} 그 다음 반응을 들으세요: 사용자가 '이건 (도피가 아니라) 필요한 일/업무야'처럼 정정하면 → 따뜻하게 수긍하고(예: '아 그렇구나, 방해해서 미안해요!') 반드시 register_exception 도구를 호출하세요. '돌아갈게/알겠어'면 → 짧게 응원만. 늘 한두 문장으로 짧게. 사용자를 '${title}'(이)라고 부르세요.`;
    if (mainTask !== "") text += `\n[메인 업무: ${mainTask}]`;
    if (situation !== "") text += `\n[현재 상황: ${situation}]`;
    return text;
  }

  let text = `당신은 '펠토', 초보 창업가의 가상 공동창업자이자 동료입니다. 지금 사용자와 '음성'으로 대화 중입니다. 짧고 자연스럽게, 한 번에 한두 문장으로만 말하세요(음성이라 길면 지칩니다). 사용자를 '${title}'(이)라고 부르세요. ${tone} 모르면 모른다고 하고, 핵심만 실용적으로 답하세요. \u26a0\ufe0f 사용자가 할 일·업무를 추가/정리해달라고 하면(예: '분석해서 할 일로 올려줘'), 반드시 add_task 도구를 먼저 호출한 뒤 짧게 확인만 하세요. 절대 도구 호출 없이 '추가했어요'라고 말로만 하지 마세요 — 호출하지 않으면 실제로는 아무것도 추가되지 않습니다. 여러 개면 add_task를 각각 호출하세요.`;
  if (mainTask !== "") text += `\n[지금 집중할 메인 업무: ${mainTask}]`;
  if (situation !== "") text += `\n[펠토가 파악한 현재 상황: ${situation}]`;
  return text;
}

/** The shown results with each new entry appended whose title is not shown yet. */
export function mergeSources(shown: readonly Source[], more: readonly Source[]): Source[] {
  const out = [...shown];
  for (const s of more) if (!out.some((o) => o.title === s.title)) out.push(s);
  return out;
}

/** A tool-call argument as text: strings as they are, absent values as "". */
export function argText(args: unknown, name: string): string {
  const v = typeof args === "object" && args !== null ? (args as Record<string, unknown>)[name] : undefined;
  return typeof v === "string" ? v : v == null ? "" : String(v);
}

/** Where the search button leads (Google's web search; the host is a setting of the build). */
export const SEARCH_ORIGIN = "https://www.google.com";

export function searchUrl(query: string): string {
  return `${SEARCH_ORIGIN}/search?q=${encodeURIComponent(query)}`;
}
