import { describe, expect, it } from "vitest";
import { dateLabel, dateText, parseDateText, tomorrowText } from "./dates";

describe("date texts", () => {
  it.each([
    [new Date(2025, 0, 5, 23, 59), "2025-01-05"],
    [new Date(987, 11, 31, 0, 0), "0987-12-31"],
  ])("writes %s as %s", (d, text) => {
    expect(dateText(d)).toBe(text);
  });

  it.each([
    [new Date(2024, 1, 28, 22), "2024-02-29"], // leap year
    [new Date(2025, 11, 31, 9), "2026-01-01"], // year end
    [new Date(2025, 2, 31, 12), "2025-04-01"], // month end
  ])("tomorrow after %s is %s", (now, text) => {
    expect(tomorrowText(now)).toBe(text);
  });

  it.each(["2025-02-30", "2025-13-01", "25-01-01", ""])("refuses %j as a date", (text) => {
    expect(parseDateText(text)).toBeNull();
  });
});

describe("dateLabel", () => {
  const now = new Date(2025, 2, 6, 15, 30); // 6 March 2025, afternoon
  it.each([
    [null, "Work date"],
    ["2025-03-06", "Today"],
    ["2025-03-07", "Tomorrow"],
    ["2025-03-08", "Mar 8"],
    ["2025-03-05", "Mar 5"],
    ["2026-12-25", "Dec 25"],
  ])("%j -> %j", (date, label) => {
    expect(dateLabel(date, now, "en-US")).toBe(label);
  });
});
