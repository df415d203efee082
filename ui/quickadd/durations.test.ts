import fc from "fast-check";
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

  // the last three: more minutes than a number holds exactly
  it.each([
    "-1h",
    "1h -",
    "h",
    "1 x",
    "1minutesx",
    "1.h",
    "1:",
    "700000000000000",
    "9007199254740992m",
    "150119987579017:00",
  ])("refuses %j", (input) => {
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

describe("durations, for any input", () => {
  const UNIT_WORDS: Array<[number, string[]]> = [
    [2400, ["w", "week", "weeks"]],
    [480, ["d", "day", "days"]],
    [60, ["h", "hr", "hrs", "hour", "hours"]],
    [1, ["m", "min", "mins", "minute", "minutes"]],
  ];
  const term = fc
    .tuple(fc.nat({ max: 100_000 }), fc.constantFrom(...UNIT_WORDS), fc.nat(), fc.constantFrom("", " ", "  "))
    .map(([n, [minutes, words], pick, gap]) => ({
      minutes: n * minutes,
      text: `${n}${gap}${words[pick % words.length]}`,
    }));

  it("reads back every formatted duration as the same minutes", () => {
    fc.assert(
      fc.property(fc.maxSafeNat(), (minutes) => {
        expect(parseDuration(formatDuration(minutes))).toBe(minutes);
      }),
    );
  });

  it("sums terms in any unit, spelling, case and separation", () => {
    fc.assert(
      fc.property(
        fc.array(term, { minLength: 1, maxLength: 6 }),
        fc.array(fc.constantFrom("", " ", ",", ", ", " ,\t"), { minLength: 6, maxLength: 6 }),
        fc.boolean(),
        (terms, separators, shout) => {
          const text = terms.map((t, i) => (i ? separators[i] : "") + t.text).join("");
          const total = terms.reduce((sum, t) => sum + t.minutes, 0);
          expect(parseDuration(` ${shout ? text.toUpperCase() : text} `)).toBe(total);
        },
      ),
    );
  });

  it("reads the clock form as hours and minutes", () => {
    fc.assert(
      fc.property(fc.nat({ max: 10_000_000 }), fc.nat({ max: 59 }), (hours, minutes) => {
        expect(parseDuration(`${hours}:${String(minutes).padStart(2, "0")}`)).toBe(hours * 60 + minutes);
      }),
    );
  });

  it("yields nothing or a whole number of minutes that can be sent and shown exactly", () => {
    const digits = fc.string({
      unit: fc.constantFrom(..."0123456789"),
      minLength: 1,
      maxLength: 40,
      size: "max",
    });
    const numberish = fc.oneof(
      fc.string(),
      fc
        .tuple(digits, fc.constantFrom("", ".5", ":30", "h", " hours", "m", "d", "w"))
        .map(([d, tail]) => d + tail),
    );
    fc.assert(
      fc.property(numberish, (text) => {
        const minutes = parseDuration(text);
        if (minutes !== null) expect(Number.isSafeInteger(minutes) && minutes >= 0).toBe(true);
        expect(durationReadBack(text)).not.toMatch(/NaN|Infinity|e\+/);
      }),
    );
  });
});
