import { describe, expect, it } from "vitest";
import { durationReadBack, formatDuration, isDurationInvalid, parseDuration } from "./durations";

// input, minutes (null: unreadable), read-back line
const TABLE: Array<[string, number | null, string]> = [
  ["1h 20m", 80, "1h 20m"],
  ["1 hour 20 minutes", 80, "1h 20m"],
  ["1h20m", 80, "1h 20m"],
  ["1h, 20m", 80, "1h 20m"],
  ["1:20", 80, "1h 20m"],
  ["80m", 80, "1h 20m"],
  ["1.5", 90, "1h 30m"],
  ["45", 2700, "45h"],
  ["2.25", 135, "2h 15m"],
  ["  2H  ", 120, "2h"],
  ["1 day", 480, "8h"],
  ["1d 4h", 720, "12h"],
  ["1w", 2400, "40h"],
  ["3 weeks", 7200, "120h"],
  ["100:00", 6000, "100h"],
  ["0.1h", 6, "6m"],
  ["0.01h", 1, "1m"],
  ["0.004h", 0, "Enter a positive duration"],
  ["0", 0, "Enter a positive duration"],
  ["0m", 0, "Enter a positive duration"],
  ["1h 20", null, "Enter a positive duration"],
  ["1:75", null, "Enter a positive duration"],
  ["1:5", null, "Enter a positive duration"],
  [".5h", null, "Enter a positive duration"],
  ["1.5.2", null, "Enter a positive duration"],
  ["1 mo", null, "Enter a positive duration"],
  ["abc", null, "Enter a positive duration"],
  ["", null, ""],
  ["   ", null, ""],
];

describe("parseDuration and the read-back line", () => {
  it.each(TABLE)("%j -> %j minutes, read back %j", (input, minutes, readBack) => {
    expect(parseDuration(input)).toBe(minutes);
    expect(durationReadBack(input)).toBe(readBack);
    expect(isDurationInvalid(input)).toBe(readBack === "Enter a positive duration");
  });

  it.each([
    ["0.025h", 2], // 1.5 minutes exactly: a half rounds up, free of binary fractions
    ["0.5m", 1],
    ["1.5 hrs", 90],
    ["2 hr", 120],
    ["2 mins 1 min", 3],
    ["1.5 d", 720],
    ["0.025", 2],
  ])("reads %j as %d minutes", (input, minutes) => {
    expect(parseDuration(input)).toBe(minutes);
  });

  it.each(["-1h", "1h -", "h", "1 x", "1minutesx", "1.h", "1:"])("refuses %j", (input) => {
    expect(parseDuration(input)).toBeNull();
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0m"],
    [6, "6m"],
    [60, "1h"],
    [80, "1h 20m"],
    [480, "8h"],
    [2700, "45h"],
    [7200, "120h"],
    [6001, "100h 1m"],
  ])("%d minutes -> %j", (minutes, text) => {
    expect(formatDuration(minutes)).toBe(text);
  });
});
