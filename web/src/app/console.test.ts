import { describe, expect, it, vi } from "vitest";
import { consoleText, forwardConsole } from "./console";

describe("consoleText", () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  const cases: [string, unknown[], string][] = [
    ["a string and a plain object", ["chat error:", { code: 1 }], 'chat error: {"code":1}'],
    ["an error contributes its message only", ["judge error:", new Error("boom")], "judge error: boom"],
    ["numbers, null and lists as JSON", [1, null, [1, "a"]], '1 null [1,"a"]'],
    ["a value JSON cannot write", [circular], "[object Object]"],
    ["undefined", ["x", undefined], "x undefined"],
    ["nothing", [], ""],
  ];
  it.each(cases)("%s", (_n, args, want) => expect(consoleText(args)).toBe(want));
});

describe("forwardConsole", () => {
  it("prints as before and writes one record at the matching level", async () => {
    const printed: [string, unknown[]][] = [];
    const target = Object.fromEntries(
      ["log", "info", "debug", "warn", "error"].map((m) => [m, (...a: unknown[]) => printed.push([m, a])]),
    ) as unknown as Console;
    const write = vi.fn(async () => {});
    forwardConsole(target, write);
    const obj = { a: 1 };
    target.log("l");
    target.info("i");
    target.debug("d");
    target.warn("w");
    target.error("e", obj);
    expect(printed).toEqual([
      ["log", ["l"]],
      ["info", ["i"]],
      ["debug", ["d"]],
      ["warn", ["w"]],
      ["error", ["e", obj]],
    ]);
    expect(write.mock.calls).toEqual([
      ["info", "l"],
      ["info", "i"],
      ["debug", "d"],
      ["warn", "w"],
      ["error", 'e {"a":1}'],
    ]);
  });

  it("ignores a failing log call", () => {
    const target = { log() {}, info() {}, debug() {}, warn() {}, error() {} } as unknown as Console;
    forwardConsole(target, () => Promise.reject(new Error("no shell")));
    expect(() => target.error("x")).not.toThrow();
    forwardConsole(target, () => {
      throw new Error("sync");
    });
    expect(() => target.warn("x")).not.toThrow();
  });
});
