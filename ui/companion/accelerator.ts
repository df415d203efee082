// Shortcut recording: an Accelerator string from one key press, and the
// compact symbol form in which the settings screen shows a shortcut.

/** The parts of a key press that recording looks at (a KeyboardEvent fits). */
export interface KeyPress {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Maps, not object literals: a lookup must not answer for names every object
// carries ("constructor", "toString").
const ARROWS = new Map([
  ["ArrowUp", "Up"],
  ["ArrowDown", "Down"],
  ["ArrowLeft", "Left"],
  ["ArrowRight", "Right"],
]);

/** The key name for a physical key code, or null for keys a shortcut cannot use. */
export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1]!;
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1]!;
  if (code === "Space") return "Space";
  const arrow = ARROWS.get(code);
  if (arrow !== undefined) return arrow;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return null;
}

/**
 * The Accelerator string for a key press, modifiers first in the order
 * CommandOrControl (the Command key; Super on Linux), Control, Alt, Shift.
 * Null without a modifier or without a supported key.
 */
export function acceleratorFromKey(press: KeyPress): string | null {
  const key = keyName(press.code);
  const parts: string[] = [];
  if (press.metaKey) parts.push("CommandOrControl");
  if (press.ctrlKey) parts.push("Control");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  if (key === null || parts.length === 0) return null;
  return [...parts, key].join("+");
}

const SYMBOLS = new Map([
  ["commandorcontrol", "⌘"],
  ["cmdorctrl", "⌘"],
  ["command", "⌘"],
  ["cmd", "⌘"],
  ["super", "⌘"],
  ["control", "⌃"],
  ["ctrl", "⌃"],
  ["alt", "⌥"],
  ["option", "⌥"],
  ["shift", "⇧"],
]);

/** "CommandOrControl+Shift+T" -> "⌘⇧T"; parts without a symbol are shown as written. */
export function acceleratorSymbols(accelerator: string): string {
  return accelerator
    .split("+")
    .map((part) => SYMBOLS.get(part.toLowerCase()) ?? part)
    .join("");
}

const SYMBOL_WORDS = new Map([
  ["⌘", "Command"],
  ["⌃", "Control"],
  ["⌥", "Option"],
  ["⇧", "Shift"],
]);

/** The symbol form read aloud: "CommandOrControl+Shift+T" -> "Command Shift T". */
export function acceleratorWords(accelerator: string): string {
  return accelerator
    .split("+")
    .map((part) => {
      const symbol = SYMBOLS.get(part.toLowerCase());
      return symbol ? SYMBOL_WORDS.get(symbol)! : part;
    })
    .join(" ");
}
