import { describe, expect, it } from "vitest";
import { datePillName } from "./dates";
import { labelsPillName } from "./labels";
import { assigneePillName } from "./people";
import { estimatePillLabel, loggedPillLabel, priorityPillLabel, priorityPillName, PRIORITIES } from "./pills";

describe("pill labels", () => {
  it.each([
    ["", "Time logged", "Estimate"],
    ["1:20", "Logged 1h 20m", "Estimate 1h 20m"],
    ["0m", "Time logged", "Estimate"],
    ["abc", "Time logged", "Estimate"],
    ["1 day", "Logged 8h", "Estimate 8h"],
  ])("%j -> %j / %j", (text, logged, estimate) => {
    expect(loggedPillLabel(text)).toBe(logged);
    expect(estimatePillLabel(text)).toBe(estimate);
  });

  it("names a priority by its label, and none as Priority", () => {
    expect(PRIORITIES.map((p) => priorityPillLabel(p.value))).toEqual([
      "Emergency",
      "Urgent",
      "High",
      "Normal",
      "Low",
      "Priority",
    ]);
  });
});

describe("pill names read aloud: what the pill sets, then its value", () => {
  const users = [{ id: "u1", display_name: "Ana Lima", email: "ana@x.test" }];
  const now = new Date(2026, 2, 6, 12);
  it.each([
    [priorityPillName("none"), "Priority"],
    [priorityPillName("urgent"), "Priority: Urgent"],
    [assigneePillName([], users), "Assignee"],
    [assigneePillName(["u1"], users), "Assignee: Ana Lima"],
    [assigneePillName(["gone"], users), "1 assignee"],
    [assigneePillName(["u1", "u2"], users), "2 assignees"],
    [labelsPillName([]), "Labels"],
    [labelsPillName([{ id: "b", name: "Bug" }]), "Label: Bug"],
    [
      labelsPillName([
        { id: "b", name: "Bug" },
        { id: "u", name: "UI" },
      ]),
      "2 labels",
    ],
    [datePillName(null, now), "Work date"],
    [datePillName("2026-03-06", now), "Work date: Today"],
    [datePillName("2026-03-15", now, "en-US"), "Work date: Mar 15"],
  ])("%j", (name, expected) => {
    expect(name).toBe(expected);
  });
});
