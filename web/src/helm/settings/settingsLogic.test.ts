import { describe, expect, it } from "vitest";
import { settingDefaults } from "../../store/storage";
import {
  captureHotkey,
  escapeOnLeave,
  escapeWhileTyping,
  exportRecord,
  exportText,
  HotkeyCapture,
  hotkeyLabel,
  hotkeyRefusal,
  logTag,
  offWorkText,
  parseOffWork,
  type HotkeyPress,
} from "./settingsLogic";

describe("hotkeyLabel", () => {
  it.each([
    ["CommandOrControl+Shift+Space", "Ctrl + Shift + Space"],
    ["Super+K", "Win + K"],
    ["CommandOrControl+Alt+Super+F5", "Ctrl + Alt + Win + F5"],
    ["F9", "F9"],
    // Only the first occurrence of each name is renamed.
    ["CommandOrControl+CommandOrControl", "Ctrl + CommandOrControl"],
  ])("%s → %s", (acc, label) => expect(hotkeyLabel(acc)).toBe(label));
});

const press = (key: string, mods: Partial<HotkeyPress> = {}): HotkeyPress => ({
  key,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("captureHotkey", () => {
  it.each<[string, HotkeyPress, string | null]>([
    ["Ctrl+Alt+k", press("k", { ctrlKey: true, altKey: true }), "CommandOrControl+Alt+K"],
    ["Shift+space bar", press(" ", { shiftKey: true }), "Shift+Space"],
    ["named key kept as reported", press("ArrowUp", { ctrlKey: true }), "CommandOrControl+ArrowUp"],
    ["no modifiers", press("F8"), "F8"],
    ["digit", press("1", { altKey: true }), "Alt+1"],
    ["Shift alone keeps capturing", press("Shift", { shiftKey: true }), null],
    ["Control alone", press("Control", { ctrlKey: true }), null],
    ["Alt alone", press("Alt", { altKey: true }), null],
    ["Meta alone", press("Meta", { metaKey: true }), null],
    ["Super alone", press("Super"), null],
    ["AltGraph alone", press("AltGraph"), null],
  ])("%s", (_n, e, acc) => expect(captureHotkey(e)).toBe(acc));
});

describe("hot key capture across presses and releases", () => {
  // Each step is a key going down (↓) or up (↑); the result is that of the last press.
  type Step = ["↓" | "↑", HotkeyPress];
  it.each<[string, Step[], string | null]>([
    // Super comes as its own key and leaves metaKey false on the key pressed with it.
    ["Super held, then v", [["↓", press("Super")], ["↓", press("v")]], "Super+V"],
    [
      "every modifier in the fixed order",
      [["↓", press("Super")], ["↓", press("A", { ctrlKey: true, shiftKey: true, altKey: true })]],
      "CommandOrControl+Shift+Alt+Super+A",
    ],
    ["Super released before the key", [["↓", press("Super")], ["↑", press("Super")], ["↓", press("v")]], "V"],
    ["Super pressed and held, still capturing", [["↓", press("Super")]], null],
    ["Meta as other engines report it", [["↓", press("Meta", { metaKey: true })], ["↓", press("k", { metaKey: true })]], "Super+K"],
    ["AltGraph held adds nothing", [["↓", press("AltGraph")], ["↓", press("@")]], "@"],
  ])("%s", (_n, steps, acc) => {
    const capture = new HotkeyCapture();
    let last: string | null = null;
    for (const [dir, e] of steps) {
      if (dir === "↓") last = capture.down(e);
      else capture.up(e);
    }
    expect(last).toBe(acc);
  });
});

describe("hotkeyRefusal", () => {
  it.each<[string, string]>([
    ["CommandOrControl+Shift+Space", ""],
    ["Super+V", ""],
    ["Alt+1", ""],
    ["CommandOrControl+Shift+A", ""],
    ["Shift+Alt+A", ""],
    ["Shift+Super+Tab", ""],
    ["F1", ""],
    ["F12", ""],
    ["F24", ""],
    ["Shift+F1", ""],
    ["Shift+F24", ""],
    // A key without a modifier would be taken from every other program.
    ["Tab", "잘못된 단축키: Tab"],
    ["A", "잘못된 단축키: A"],
    ["Space", "잘못된 단축키: Space"],
    ["F25", "잘못된 단축키: F25"],
    ["F0", "잘못된 단축키: F0"],
    ["@", "잘못된 단축키: @"],
    // Shift alone only changes what a key types: capital A, "!", a selection.
    ["Shift+A", "잘못된 단축키: Shift+A"],
    ["Shift+1", "잘못된 단축키: Shift+1"],
    ["Shift+!", "잘못된 단축키: Shift+!"],
    ["Shift+Space", "잘못된 단축키: Shift+Space"],
    ["Shift+Tab", "잘못된 단축키: Shift+Tab"],
    ["Shift+ArrowLeft", "잘못된 단축키: Shift+ArrowLeft"],
    ["Shift+Enter", "잘못된 단축키: Shift+Enter"],
    ["Shift+F25", "잘못된 단축키: Shift+F25"],
  ])("%s", (acc, refusal) => expect(hotkeyRefusal(acc)).toBe(refusal));
});

describe("escape threshold field", () => {
  it.each<[string, number | null, number | null]>([
    // text, stored while typing, stored on leaving
    ["200", null, 180],
    ["2.5", 2.5, 2.5],
    ["1", 1, 1],
    ["180", 180, 180],
    ["0", null, 1],
    ["-5", null, 1],
    ["", null, null],
    ["abc", null, null],
    ["45", 45, 45],
  ])("%j", (text, typing, leaving) => {
    expect(escapeWhileTyping(text)).toBe(typing);
    expect(escapeOnLeave(text)).toBe(leaving);
  });
});

describe("end-of-day field", () => {
  it.each([
    [1080, "18:00"],
    [0, "00:00"],
    [545, "09:05"],
    [1439, "23:59"],
  ])("%i shows as %s", (m, text) => expect(offWorkText(m)).toBe(text));

  // Only a complete, valid time is stored; what is typed on the way there is not.
  it.each<[string, number | null]>([
    ["18:30", 1110],
    ["00:00", 0],
    ["7:05", 425],
    ["1930", 1170],
    ["0930", 570],
    ["23:59", 1439],
    ["", null],
    ["1", null],
    ["19", null],
    ["193", null],
    ["19:3", null],
    ["7:5", null],
    ["18:30:00", null],
    ["18:", null],
    ["aa:10", null],
    ["24:00", null],
    ["2360", null],
    ["19:-1", null],
  ])("%j stores %j", (text, m) => expect(parseOffWork(text)).toBe(m));
});

describe("live log tags", () => {
  const flags = { Chrome: true };
  it.each([
    ["sensitive app", { app: "민감 앱", title: "수집 안 함", time: "10:00:00" }, "skip"],
    ["masked title", { app: "Chrome", title: "메일 • 받은편지함", time: "10:00:00" }, "PII 마스킹"],
    ["escape-marked app", { app: "Chrome", title: "YouTube", time: "10:00:00" }, "escape"],
    ["other app", { app: "Code", title: "main.ts", time: "10:00:00" }, "main"],
  ])("%s", (_n, entry, tag) => expect(logTag(entry, flags)).toBe(tag));
});

describe("export record", () => {
  it("keeps the file's member order and numbers as numbers", () => {
    const chats = [{ id: "d2026-01-02", date: "2026-01-02", messages: [] }];
    const text = exportText(exportRecord({ ...settingDefaults, appName: "" }, "", chats));
    expect(text).toBe(
      [
        "{",
        '  "appName": "",',
        '  "userTitle": "대표님",',
        '  "mainTask": "",',
        '  "chats": [',
        "    {",
        '      "id": "d2026-01-02",',
        '      "date": "2026-01-02",',
        '      "messages": []',
        "    }",
        "  ],",
        '  "settings": {',
        '    "theme": "system",',
        '    "fontScale": 1,',
        '    "nudgeSec": 6,',
        '    "escapeMin": 30,',
        '    "tone": "mentor"',
        "  }",
        "}",
      ].join("\n"),
    );
  });
});
