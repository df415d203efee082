import { describe, expect, it } from "vitest";
import { estimatePillLabel, loggedPillLabel, priorityPillLabel, PRIORITIES } from "./pills";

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
