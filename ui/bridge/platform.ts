// The one place that decides the words a platform's users expect: where the
// application lives on screen and how a keyboard shortcut is written. The
// platform comes from the configuration the native side gives every page.

export type Platform = "linux" | "macos";

/** A modifier key as the accelerator names stand for it (see modifierOf). */
export type ModifierKey = "command" | "control" | "alt" | "shift";

export interface PlatformWords {
  /** The button that hides the companion window. */
  minimize: string;
  /** How the sign-in of the panel names the application's own icon. */
  theApp: string;
  /** Each modifier as the screen shows it, and the text between the parts of a shortcut. */
  modifierShown: Record<ModifierKey, string>;
  shortcutJoin: string;
  /** Each modifier read aloud. */
  modifierSpoken: Record<ModifierKey, string>;
  /** The accelerator name the recorder writes for the Command (macOS) or logo (Linux) key. */
  commandName: string;
  /** Where the session's tokens are kept. */
  secretStore: string;
}

const WORDS: Record<Platform, PlatformWords> = {
  macos: {
    minimize: "Minimize to Menu Bar",
    theApp: "the menu-bar app",
    modifierShown: { command: "⌘", control: "⌃", alt: "⌥", shift: "⇧" },
    shortcutJoin: "",
    modifierSpoken: { command: "Command", control: "Control", alt: "Option", shift: "Shift" },
    commandName: "CommandOrControl",
    secretStore: "keychain",
  },
  linux: {
    minimize: "Minimize to Tray",
    theApp: "the system tray app",
    modifierShown: { command: "Super", control: "Ctrl", alt: "Alt", shift: "Shift" },
    shortcutJoin: "+",
    modifierSpoken: { command: "Super", control: "Control", alt: "Alt", shift: "Shift" },
    commandName: "Super",
    secretStore: "keyring",
  },
};

/** The platform the page runs on; a configuration without one is taken as Linux's. */
export function currentPlatform(): Platform {
  return window.__VELBROOK__?.config.platform === "macos" ? "macos" : "linux";
}

export function platformWords(platform: Platform = currentPlatform()): PlatformWords {
  return WORDS[platform];
}

// "CommandOrControl" and its short forms are Command on macOS and Control on
// Linux; "Command", "Cmd" and "Super" are Command on macOS and the logo key on
// Linux (as the native shortcut parser reads them).
const COMMAND_OR_CONTROL = new Set(["commandorcontrol", "commandorctrl", "cmdorctrl", "cmdorcontrol"]);
const MODIFIER_NAMES = new Map<string, ModifierKey>([
  ["command", "command"],
  ["cmd", "command"],
  ["super", "command"],
  ["control", "control"],
  ["ctrl", "control"],
  ["alt", "alt"],
  ["option", "alt"],
  ["shift", "shift"],
]);

/** The modifier an accelerator part names on `platform`, or null for a key name. */
export function modifierOf(part: string, platform: Platform): ModifierKey | null {
  const name = part.toLowerCase();
  if (COMMAND_OR_CONTROL.has(name)) return platform === "macos" ? "command" : "control";
  return MODIFIER_NAMES.get(name) ?? null;
}
