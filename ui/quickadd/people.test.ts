import { describe, expect, it } from "vitest";
import { assigneeLabel, initials } from "./people";

describe("initials", () => {
  it.each([
    ["Ada Lovelace", "ada@example.com", "AL"],
    ["  ada   byron  lovelace ", "", "AB"],
    ["Cher", "cher@example.com", "CH"],
    ["x", "", "X"],
    ["", "  bob@example.com ", "BO"],
    ["   ", "   ", "?"],
    [null, null, "?"],
    ["émile zola", "", "ÉZ"],
    ["😀 Smile", "", "😀S"],
  ])("%j / %j -> %j", (name, email, expected) => {
    expect(initials(name, email)).toBe(expected);
  });
});

describe("assigneeLabel", () => {
  const users = [
    { id: "u1", display_name: "Ada", email: "ada@example.com" },
    { id: "u2", display_name: "", email: "bob@example.com" },
  ];
  it.each([
    [[], "Assignee"],
    [["u1"], "Ada"],
    [["u2"], "bob@example.com"],
    [["u9"], "1 assignee"],
    [["u1", "u2"], "2 assignees"],
    [["u1", "u9", "u2"], "3 assignees"],
  ])("%j -> %j", (chosen, label) => {
    expect(assigneeLabel(chosen, users)).toBe(label);
  });
});
