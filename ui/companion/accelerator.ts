// Shortcut recording: an Accelerator string from one key press, and the form
// in which the settings screen shows a shortcut, in the platform's words.
import { modifierOf, platformWords, type Platform } from "../bridge/platform";

/** The parts of a key press that recording looks at (a KeyboardEvent fits). */
export interface KeyPress {
  code: string;
  /** Command on macOS; the logo (Super) key on Linux. */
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

const LOGO_CODES = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

/**
 * Whether the event is the logo (Super) key itself. WebKitGTK reports Super as
 * a key of its own and sets no modifier flag for it, so the recorder follows
 * its presses and releases.
 */
export function isLogoKey(e: { code: string; key?: string }): boolean {
  return LOGO_CODES.has(e.code) || e.key === "Super" || e.key === "Meta" || e.key === "OS";
}

/**
 * The Accelerator string for a key press, modifiers first in the order
 * Command (written "CommandOrControl" on macOS, "Super" on Linux), Control,
 * Alt, Shift. Null for a key outside the supported set or a modifier alone.
 * Whether a shortcut would take ordinary typing is the native side's to say.
 */
export function acceleratorFromKey(press: KeyPress, platform: Platform): string | null {
  const key = keyName(press.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (press.metaKey) parts.push(platformWords(platform).commandName);
  if (press.ctrlKey) parts.push("Control");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  return [...parts, key].join("+");
}

/**
 * The shortcut as the screen shows it: "CommandOrControl+Shift+T" is "⌘⇧T"
 * on macOS and "Ctrl+Shift+T" on Linux. Parts that name no modifier are shown
 * as written.
 */
export function acceleratorShown(accelerator: string, platform: Platform): string {
  const words = platformWords(platform);
  return accelerator
    .split("+")
    .map((part) => {
      const m = modifierOf(part, platform);
      return m ? words.modifierShown[m] : part;
    })
    .join(words.shortcutJoin);
}

/** The shortcut read aloud: "CommandOrControl+Shift+T" is "Command Shift T" on macOS, "Control Shift T" on Linux. */
export function acceleratorWords(accelerator: string, platform: Platform): string {
  const words = platformWords(platform);
  return accelerator
    .split("+")
    .map((part) => {
      const m = modifierOf(part, platform);
      return m ? words.modifierSpoken[m] : part;
    })
    .join(" ");
}
