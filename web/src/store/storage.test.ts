import { describe, expect, it } from "vitest";
import {
  appendException,
  keys,
  readExceptions,
  readNumber,
  readScreenCoachCount,
  readSettings,
  settingDefaults,
  type Settings,
} from "./storage";
import { loadMainDone, loadMainTasks, loadTodos } from "../helm/tasks";

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};

describe("settings readers", () => {
  it("a fresh store reads every default", () => {
    expect(readSettings()).toEqual({
      appName: "PELTO",
      userTitle: "대표님",
      theme: "system",
      fontScale: 1,
      nudgeSec: 6,
      escapeMin: 30,
      voiceNudge: true,
      chatter: true,
      chatterFreq: "mid",
      tone: "mentor",
      offWork: 1080,
      sideWidth: 186,
      voiceOn: false,
      ttsVoice: "Kore",
      voiceRate: 1,
      micDeviceId: "",
      voiceHotkey: "CommandOrControl+Shift+Space",
      convoColor: "#9775fa",
    } satisfies Settings);
  });

  const cases: [string, string, keyof Settings, unknown][] = [
    ["side width above the range is clamped", "900", "sideWidth", 460],
    ["side width below the range is clamped", "20", "sideWidth", 150],
    ["side width that is not a number is the default", "abc", "sideWidth", 186],
    ["end of day at 00:00 (stored 0) reads as the default", "0", "offWork", 1080],
    ["end of day 09:30", "570", "offWork", 570],
    ["escape minutes with decimals", "2.5", "escapeMin", 2.5],
    ["escape minutes are not clamped", "500", "escapeMin", 500],
    ["font scale 크게", "1.15", "fontScale", 1.15],
    ["font scale 작게", "0.9", "fontScale", 0.9],
    ["font scale 보통", "1", "fontScale", 1],
    ["font scale written another way", "0.90", "fontScale", 0.9],
    ["a giant font scale reads as 1", "8", "fontScale", 1],
    ["an overflowing font scale reads as 1", "1e308", "fontScale", 1],
    ["a font scale between the sizes reads as 1", "1.1", "fontScale", 1],
    ["a negative font scale reads as 1", "-1", "fontScale", 1],
    ["an infinite font scale reads as 1", "Infinity", "fontScale", 1],
    ["empty number text is the default", "", "nudgeSec", 6],
    ["voice nudges off only for 0", "0", "voiceNudge", false],
    ["voice nudges on for anything else", "no", "voiceNudge", true],
    ["small talk off", "0", "chatter", false],
    ["read-aloud on only for 1", "1", "voiceOn", true],
    ["read-aloud off for anything else", "true", "voiceOn", false],
    ["theme light", "light", "theme", "light"],
    ["unknown theme is the default", "neon", "theme", "system"],
    ["an emptied service name stays empty", "", "appName", ""],
    ["an emptied user title stays empty", "", "userTitle", ""],
    ["colour in upper case", "#22D3EE", "convoColor", "#22D3EE"],
    ["colour of another form is the default", "red", "convoColor", "#9775fa"],
    ["tone is kept as stored", "coach", "tone", "coach"],
  ];
  it.each(cases)("%s", (_name, stored, setting, expected) => {
    put({ [`tovu.${setting}`]: stored });
    expect(readSettings()[setting]).toEqual(expected);
    expect(settingDefaults[setting]).not.toBeUndefined();
  });

  it("a number reader treats 0 and non-numbers as missing", () => {
    for (const [text, want] of [
      ["0", 7],
      ["x", 7],
      ["3", 3],
      ["-2", -2],
    ] as const) {
      put({ [keys.nudgeMin]: text });
      expect(readNumber(keys.nudgeMin, 7)).toBe(want);
    }
  });
});

describe("plan readers", () => {
  const cases: [string, Record<string, string>, string[], string[]][] = [
    ["fresh store", {}, [], []],
    ["empty list falls back to the first main task", { [keys.mainTasks]: "[]", [keys.mainTask]: "X" }, ["X"], []],
    ["list wins over the single key", { [keys.mainTasks]: '["A","B"]', [keys.mainTask]: "X" }, ["A", "B"], []],
    ["unparseable list falls back", { [keys.mainTasks]: "[oops", [keys.mainTask]: "X" }, ["X"], []],
    ["non-strings are dropped", { [keys.mainTasks]: '[null,"A",3]' }, ["A"], []],
    ["a list of nothing usable falls back", { [keys.mainTasks]: "[null]", [keys.mainTask]: "X" }, ["X"], []],
    ["done marks keep strings only", { [keys.mainDone]: '["X",3]' }, [], ["X"]],
    ["done marks that are not a list", { [keys.mainDone]: '{"a":1}' }, [], []],
    ["repeated done marks count once", { [keys.mainDone]: '["X","X"]' }, [], ["X"]],
  ];
  it.each(cases)("%s", (_name, stored, mainTasks, mainDone) => {
    put(stored);
    expect(loadMainTasks()).toEqual(mainTasks);
    expect(loadMainDone()).toEqual(mainDone);
  });

  const todoCases: [string, string | null, unknown[]][] = [
    ["missing", null, []],
    ["unparseable", "{", []],
    ["not a list", '"x"', []],
    ["null elements are dropped", "[null]", []],
    [
      "records without a text are dropped, the rest kept",
      '[null,{"done":true},{"text":"a","done":true,"memo":"m","due":"2026-12-20"},{"text":"b"},"c"]',
      [
        { text: "a", done: true, memo: "m", due: "2026-12-20" },
        { text: "b", done: false },
      ],
    ],
    ["a cleared due date stays cleared", '[{"text":"a","done":false,"due":""}]', [{ text: "a", done: false, due: "" }]],
  ];
  it.each(todoCases)("to-dos: %s", (_name, stored, want) => {
    if (stored !== null) put({ [keys.tasks]: stored });
    expect(loadTodos()).toEqual(want);
  });
});

describe("day-bound and shared records", () => {
  it("screen-help uses count only on their own day", () => {
    put({ [keys.screenCoach]: '{"date":"2026-12-14","count":3}' });
    expect(readScreenCoachCount("2026-12-14")).toBe(3);
    expect(readScreenCoachCount("2026-12-15")).toBe(0);
    put({ [keys.screenCoach]: "[1]" });
    expect(readScreenCoachCount("2026-12-14")).toBe(0);
  });

  it("exceptions keep the last 50 and skip malformed entries", () => {
    put({ [keys.exceptions]: '[null,{"reason":"r"}]' });
    for (let i = 0; i < 55; i++) appendException({ reason: `r${i}`, app: "a", at: "2026-12-14T09:00:00Z" });
    const list = readExceptions();
    expect(list).toHaveLength(50);
    expect(list[0].reason).toBe("r5");
    expect(list[49].reason).toBe("r54");
  });
});
