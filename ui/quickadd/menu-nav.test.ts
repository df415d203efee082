import { describe, expect, it } from "vitest";
import { createTypeAhead, navIndex, typeAheadIndex, typedChar } from "./menu-nav";

describe("arrow keys, Home and End", () => {
  it.each([
    ["ArrowDown", 0, 3, 1],
    ["ArrowDown", 2, 3, 0], // wraps to the first
    ["ArrowDown", -1, 3, 0], // none active yet
    ["ArrowUp", 0, 3, 2], // wraps to the last
    ["ArrowUp", 2, 3, 1],
    ["ArrowUp", -1, 3, 2],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["ArrowDown", 5, 3, 0], // the list shrank under the active option
    ["ArrowDown", 0, 0, -1], // nothing to move to
  ] as const)("%s from %i among %i -> %i", (key, current, count, next) => {
    expect(navIndex(key, current, count)).toBe(next);
  });
});

describe("type-ahead", () => {
  const priorities = ["Emergency", "Urgent", "High", "Normal", "Low", "No priority"];

  it("moves to the next option starting with a letter, cycling when it is typed again", () => {
    expect(typeAheadIndex(priorities, 0, "n")).toBe(3);
    expect(typeAheadIndex(priorities, 3, "n")).toBe(5);
    expect(typeAheadIndex(priorities, 5, "n")).toBe(3);
    expect(typeAheadIndex(priorities, 3, "nn")).toBe(5); // the same letter twice, typed quickly
    expect(typeAheadIndex(priorities, 0, "U")).toBe(1); // any case
  });

  it("matches a longer query from the option it is on, and finds nothing for a stranger one", () => {
    expect(typeAheadIndex(priorities, 3, "no")).toBe(3);
    expect(typeAheadIndex(priorities, 3, "no ")).toBe(5);
    expect(typeAheadIndex(priorities, 0, "x")).toBe(-1);
    expect(typeAheadIndex([], 0, "a")).toBe(-1);
  });

  it("collects characters typed within half a second into one query", () => {
    let t = 0;
    const typed = createTypeAhead(() => t);
    expect(typed("n")).toBe("n");
    t = 300;
    expect(typed("o")).toBe("no");
    t = 900;
    expect(typed("l")).toBe("l");
  });

  it("counts only printable keys without a command modifier", () => {
    const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) =>
      typedChar({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...mods });
    expect([key("a"), key("A"), key("é"), key(" "), key("Enter"), key("a", { ctrlKey: true })]).toEqual([
      "a",
      "A",
      "é",
      null,
      null,
      null,
    ]);
  });
});
