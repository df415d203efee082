// Free-form durations ("1h 20m", "1:20", "1.5", "1 day") read as whole minutes,
// and minutes written back in a short form. A work day is 8 hours, a work week 5 days.

/** Unit words in matching order: where several could match, the first listed wins. */
const UNITS: ReadonlyArray<readonly [string, bigint]> = [
  ["minutes", 1n],
  ["minute", 1n],
  ["mins", 1n],
  ["min", 1n],
  ["m", 1n],
  ["hours", 60n],
  ["hour", 60n],
  ["hrs", 60n],
  ["hr", 60n],
  ["h", 60n],
  ["days", 480n],
  ["day", 480n],
  ["d", 480n],
  ["weeks", 2400n],
  ["week", 2400n],
  ["w", 2400n],
];

const CLOCK = /^(\d+):([0-5]\d)$/;
const DECIMAL = /^(\d+)(?:\.(\d+))?$/;
const TERM = /^(\d+)(?:\.(\d+))?\s*/;
const SEPARATORS = /^[,\s]+/;

/** An exact fraction: numerator / 10^scale minutes, so halves round the same way every time. */
interface Fraction {
  num: bigint;
  scale: number;
}

function decimal(whole: string, frac: string | undefined, unit: bigint): Fraction {
  const digits = frac ?? "";
  return { num: BigInt(whole + digits) * unit, scale: digits.length };
}

function add(a: Fraction, b: Fraction): Fraction {
  const scale = Math.max(a.scale, b.scale);
  const up = (f: Fraction) => f.num * 10n ** BigInt(scale - f.scale);
  return { num: up(a) + up(b), scale };
}

/** Nearest whole minute, halves rounded up. */
function roundHalfUp(f: Fraction): bigint {
  const den = 10n ** BigInt(f.scale);
  return (2n * f.num + den) / (2n * den);
}

/** The minutes as a number; null past what a number holds exactly (a duration nobody means). */
function exact(minutes: bigint): number | null {
  return minutes <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(minutes) : null;
}

/** Whole minutes for a duration text, or null when it is blank or unreadable. */
export function parseDuration(text: string): number | null {
  const s = text.trim().toLowerCase();
  if (s === "") return null;

  const clock = CLOCK.exec(s);
  if (clock) return exact(BigInt(clock[1]!) * 60n + BigInt(clock[2]!));

  const bare = DECIMAL.exec(s);
  if (bare) return exact(roundHalfUp(decimal(bare[1]!, bare[2], 60n)));

  let sum: Fraction = { num: 0n, scale: 0 };
  let read = false;
  let rest = s;
  for (;;) {
    rest = rest.replace(SEPARATORS, "");
    if (rest === "") break;
    const term = TERM.exec(rest);
    if (!term) return null;
    const afterNumber = rest.slice(term[0].length);
    const unit = UNITS.find(([word]) => afterNumber.startsWith(word));
    if (!unit) return null;
    sum = add(sum, decimal(term[1]!, term[2], unit[1]));
    read = true;
    rest = afterNumber.slice(unit[0].length);
  }
  return read ? exact(roundHalfUp(sum)) : null;
}

/** "1h 20m", "8h", "45m"; "0m" for zero. Days and weeks are written as hours. */
export function formatDuration(minutes: number): string {
  const hours = Math.floor(minutes / 60);
  const rest = minutes - hours * 60;
  const parts: string[] = [];
  if (hours !== 0) parts.push(`${hours}h`);
  if (rest !== 0) parts.push(`${rest}m`);
  return parts.length ? parts.join(" ") : "0m";
}

/** A duration field is invalid while it holds text that gives no positive duration. */
export function isDurationInvalid(text: string): boolean {
  if (text.trim() === "") return false;
  const minutes = parseDuration(text);
  return minutes === null || minutes <= 0;
}

/** The line under a duration field: empty while blank, the formatted value, or the complaint. */
export function durationReadBack(text: string): string {
  if (text.trim() === "") return "";
  const minutes = parseDuration(text);
  return minutes !== null && minutes > 0 ? formatDuration(minutes) : "Enter a positive duration";
}

/** The positive minutes of a duration text, or null when blank, unreadable or not positive. */
export function positiveMinutes(text: string): number | null {
  const minutes = parseDuration(text);
  return minutes !== null && minutes > 0 ? minutes : null;
}
