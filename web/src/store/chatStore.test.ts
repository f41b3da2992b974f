import { describe, expect, it } from "vitest";
import {
  applyRetention,
  buildChats,
  extraChatId,
  findCurrentChat,
  loadChats,
  removeChat,
  type Chat,
} from "./chatStore";
import { daysBefore, todayString } from "./dates";
import { keys } from "./storage";

const now = new Date(2026, 11, 14, 9, 0); // 2026-12-14, local
const chat = (id: string, date: string, extra: Partial<Chat> = {}): Chat => ({ id, date, messages: [], ...extra });
const ids = (chats: Chat[]) => chats.map((c) => c.id);

describe("loading the chat list", () => {
  const cases: [string, unknown, unknown, string[]][] = [
    ["first start: one empty chat for today", undefined, undefined, ["d2026-12-14"]],
    [
      "today is put in front and the 12-01 chat falls to the retention",
      [chat("d2026-12-01", "2026-12-01"), chat("d2026-12-10", "2026-12-10")],
      undefined,
      ["d2026-12-14", "d2026-12-10"],
    ],
    [
      "a chat of exactly seven days ago stays",
      [chat("d2026-12-07", "2026-12-07"), chat("d2026-12-06", "2026-12-06")],
      undefined,
      ["d2026-12-14", "d2026-12-07"],
    ],
    [
      "newest date first, one date keeps its stored order",
      [chat("d2026-12-12", "2026-12-12"), chat("c1", "2026-12-14"), chat("c2", "2026-12-13"), chat("c3", "2026-12-14")],
      undefined,
      ["c1", "c3", "c2", "d2026-12-12"],
    ],
    [
      "a day whose only chat was started by hand gets no extra day chat",
      [chat("c17659", "2026-12-14")],
      undefined,
      ["c17659"],
    ],
    [
      "missing id and date are filled in",
      [{ messages: [] }, { date: "2026-12-13", messages: [] }],
      undefined,
      ["d2026-12-14", "d2026-12-13"],
    ],
    [
      "elements without a messages list are dropped; nothing left uses the legacy store",
      [null, 3, { id: "x", date: "2026-12-13" }, { id: "y", messages: "no" }],
      [{ role: "user", text: "old" }],
      ["d2026-12-14"],
    ],
    ["a stored object that is not a list", { id: "x" }, undefined, ["d2026-12-14"]],
    [
      "of chats sharing an id the first is kept",
      [chat("c1", "2026-12-13"), chat("c2", "2026-12-14"), chat("c1", "2026-12-14"), chat("c2", "2026-12-12")],
      undefined,
      ["c2", "c1"],
    ],
    [
      "chats whose date is not a date are dropped",
      [
        chat("c1", "garbage"),
        chat("c2", "2026-13-45"),
        { id: "c3", date: 20261213, messages: [] },
        chat("c4", "2026-12-13"),
        chat("c5", "2026-12-13 "),
      ],
      undefined,
      ["d2026-12-14", "c4"],
    ],
    [
      "a chat with a bad date does not hide a later one with its id",
      [chat("c1", "garbage"), chat("c1", "2026-12-13")],
      undefined,
      ["d2026-12-14", "c1"],
    ],
    [
      "nothing dated left uses the legacy store",
      [chat("c1", "garbage")],
      [{ role: "user", text: "old" }],
      ["d2026-12-14"],
    ],
  ];
  it.each(cases)("%s", (_n, stored, legacy, want) => {
    expect(ids(buildChats(stored, legacy, now))).toEqual(want);
  });

  it("the legacy message list becomes today's chat", () => {
    const chats = buildChats(undefined, [{ role: "user", text: "안녕" }, { role: "tovu", text: "반가워요" }], now);
    expect(chats).toEqual([
      {
        id: "d2026-12-14",
        date: "2026-12-14",
        messages: [
          { role: "user", text: "안녕" },
          { role: "tovu", text: "반가워요" },
        ],
      },
    ]);
  });

  it("unusable messages are dropped, usable ones kept with their pin, title and summary", () => {
    const chats = buildChats(
      [
        {
          id: "d2026-12-13",
          date: "2026-12-13",
          title: "t",
          summary: "s",
          messages: [null, "hi", { role: "user" }, { role: "bot", text: "x" }, { role: "tovu", text: "a", pinned: true }],
        },
      ],
      undefined,
      now,
    );
    expect(chats[1]).toEqual({
      id: "d2026-12-13",
      date: "2026-12-13",
      title: "t",
      summary: "s",
      messages: [{ role: "tovu", text: "a", pinned: true }],
    });
  });

  it("retention never leaves the list empty", () => {
    const old = [chat("a", "2026-11-01"), chat("b", "2026-11-02")];
    expect(ids(applyRetention(old, now))).toEqual(["a", "b"]);
  });

  it("reads tovu.chats from the store", () => {
    window.localStorage.setItem(keys.chats, "not json");
    window.localStorage.setItem(keys.messages, '[{"role":"user","text":"x"}]');
    expect(loadChats(now)[0].messages).toEqual([{ role: "user", text: "x" }]);
  });
});

describe("chat operations", () => {
  it("the current chat falls back to the first one", () => {
    const chats = [chat("c1", "2026-12-14"), chat("d2026-12-13", "2026-12-13")];
    expect(findCurrentChat(chats, "d2026-12-14")?.id).toBe("c1");
    expect(findCurrentChat(chats, "d2026-12-13")?.id).toBe("d2026-12-13");
  });

  const removeCases: [string, string[], string, string, string[], string][] = [
    ["removing another chat keeps the current one", ["a", "b", "c"], "b", "c", ["a", "c"], "c"],
    ["removing the current chat makes the first current", ["a", "b", "c"], "b", "b", ["a", "c"], "a"],
    ["removing the last chat leaves a fresh day chat", ["a"], "a", "a", ["d2026-12-14"], "d2026-12-14"],
  ];
  it.each(removeCases)("%s", (_n, before, id, current, after, nextCurrent) => {
    const r = removeChat(
      before.map((i) => chat(i, "2026-12-14")),
      id,
      current,
      "2026-12-14",
    );
    expect(ids(r.chats)).toEqual(after);
    expect(r.currentId).toBe(nextCurrent);
  });

  it("extra chat ids are c, the milliseconds and 0..999 without leading zeros", () => {
    expect(extraChatId(1765700000000, 0)).toBe("c17657000000000");
    expect(extraChatId(1765700000000, 0.0421)).toBe("c176570000000042");
    expect(extraChatId(1765700000000, 0.9999)).toBe("c1765700000000999");
  });

  it("dates are local dates", () => {
    expect(todayString(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
    expect(todayString(new Date(2026, 0, 6, 0, 1))).toBe("2026-01-06");
    expect(daysBefore(new Date(2026, 2, 3), 7)).toBe("2026-02-24");
  });
});
