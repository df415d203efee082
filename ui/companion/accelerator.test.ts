import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  acceleratorFromKey,
  acceleratorShown,
  acceleratorWords,
  isLogoKey,
  keyName,
  type KeyPress,
} from "./accelerator";

const acceleratorSymbols = (accelerator: string) => acceleratorShown(accelerator, "macos");

const press = (code: string, mods: string): KeyPress => ({
  code,
  metaKey: mods.includes("cmd"),
  ctrlKey: mods.includes("ctrl"),
  altKey: mods.includes("alt"),
  shiftKey: mods.includes("shift"),
});

describe("acceleratorFromKey", () => {
  it.each([
    ["KeyT", "cmd shift", "CommandOrControl+Shift+T"],
    ["KeyK", "alt shift", "Alt+Shift+K"],
    ["F5", "ctrl cmd", "CommandOrControl+Control+F5"],
    ["F12", "ctrl", "Control+F12"],
    ["F24", "alt", "Alt+F24"],
    ["Digit7", "cmd alt", "CommandOrControl+Alt+7"],
    ["Space", "shift ctrl alt cmd", "CommandOrControl+Control+Alt+Shift+Space"],
    ["ArrowUp", "cmd", "CommandOrControl+Up"],
    ["ArrowDown", "cmd", "CommandOrControl+Down"],
    ["ArrowLeft", "cmd", "CommandOrControl+Left"],
    ["ArrowRight", "cmd", "CommandOrControl+Right"],
    // the physical position decides, not the character a layout puts there
    ["KeyQ", "cmd", "CommandOrControl+Q"],
  ])("%s with %s gives %s", (code, mods, expected) => {
    expect(acceleratorFromKey(press(code, mods), "macos")).toBe(expected);
  });

  it.each([
    ["KeyK", "cmd shift", "Super+Shift+K"],
    ["KeyT", "ctrl shift", "Control+Shift+T"],
    ["F5", "cmd ctrl alt", "Super+Control+Alt+F5"],
  ])("on Linux %s with %s gives %s", (code, mods, expected) => {
    expect(acceleratorFromKey(press(code, mods), "linux")).toBe(expected);
  });

  // Whether a bare key would take typing is for the native side to say.
  it.each([
    ["KeyT", "", "T"],
    ["KeyK", "shift", "Shift+K"],
    ["F5", "", "F5"],
  ])("%s with [%s] gives %s", (code, mods, expected) => {
    expect(acceleratorFromKey(press(code, mods), "linux")).toBe(expected);
  });

  it.each([
    ["ShiftLeft", "shift"],
    ["MetaLeft", "cmd"],
    ["Numpad5", "cmd"],
    ["Comma", "cmd"],
    ["Enter", "cmd"],
    ["Tab", "alt"],
    ["Backspace", "cmd"],
    ["Escape", "cmd"],
    ["F25", "cmd"],
    ["F0", "cmd"],
    ["Keyt", "cmd"],
  ])("%s with [%s] gives nothing", (code, mods) => {
    expect(acceleratorFromKey(press(code, mods), "macos")).toBeNull();
  });

  it.each([
    [{ code: "OSLeft", key: "Super" }, true],
    [{ code: "MetaRight", key: "Meta" }, true],
    [{ code: "KeyK", key: "k" }, false],
    [{ code: "ShiftLeft", key: "Shift" }, false],
  ])("%o is the logo key: %s", (e, expected) => {
    expect(isLogoKey(e)).toBe(expected);
  });
});

describe("acceleratorSymbols", () => {
  it.each([
    ["CommandOrControl+Shift+T", "⌘⇧T"],
    ["Ctrl+Option+Space", "⌃⌥Space"],
    ["CmdOrCtrl+Alt+K", "⌘⌥K"],
    ["Command+Control+F5", "⌘⌃F5"],
    ["Cmd+Super+1", "⌘⌘1"],
    ["Alt+Shift+Up", "⌥⇧Up"],
    ["shift+Hyper+x", "⇧Hyperx"],
  ])("%s is shown as %s", (accelerator, shown) => {
    expect(acceleratorSymbols(accelerator)).toBe(shown);
  });
});

describe("recording, for any key press", () => {
  const REAL_CODES = [
    "KeyA",
    "KeyZ",
    "Digit0",
    "Digit9",
    "Space",
    "ArrowUp",
    "ArrowLeft",
    "F1",
    "F24",
    "F25",
    "Enter",
  ];
  // Names every object carries: a lookup table must not answer for them.
  const OBJECT_NAMES = Object.getOwnPropertyNames(Object.prototype);
  const code = fc.oneof(fc.constantFrom(...REAL_CODES), fc.constantFrom(...OBJECT_NAMES), fc.string());
  const keyPress = fc.record({
    code,
    metaKey: fc.boolean(),
    ctrlKey: fc.boolean(),
    altKey: fc.boolean(),
    shiftKey: fc.boolean(),
  });
  const MODIFIERS = [
    ["metaKey", "CommandOrControl", "⌘", "Ctrl"],
    ["ctrlKey", "Control", "⌃", "Ctrl"],
    ["altKey", "Alt", "⌥", "Alt"],
    ["shiftKey", "Shift", "⇧", "Shift"],
  ] as const;

  it("gives held modifiers in their fixed order, then the key, or nothing", () => {
    fc.assert(
      fc.property(keyPress, (press) => {
        const key = keyName(press.code);
        expect(key === null || /^([A-Z0-9]|Space|Up|Down|Left|Right|F([1-9]|1[0-9]|2[0-4]))$/.test(key)).toBe(
          true,
        );
        const held = MODIFIERS.filter(([flag]) => press[flag]);
        const accelerator = acceleratorFromKey(press, "macos");
        if (key === null) {
          expect(accelerator).toBeNull();
          return;
        }
        expect(accelerator).toBe([...held.map(([, name]) => name), key].join("+"));
        expect(acceleratorSymbols(accelerator!)).toBe(held.map(([, , symbol]) => symbol).join("") + key);
        expect(acceleratorShown(accelerator!, "linux")).toBe(
          [...held.map(([, , , linux]) => linux), key].join("+"),
        );
      }),
    );
  });

  it("shows parts that name no modifier exactly as written", () => {
    const MODIFIER_NAMES = [
      "commandorcontrol",
      "cmdorctrl",
      "command",
      "cmd",
      "super",
      "control",
      "ctrl",
      "alt",
      "option",
      "shift",
    ];
    const part = fc
      .oneof(fc.constantFrom(...OBJECT_NAMES), fc.string())
      .map((p) => p.replaceAll("+", ""))
      .filter((p) => !MODIFIER_NAMES.includes(p.toLowerCase()));
    fc.assert(
      fc.property(fc.array(part, { minLength: 1, maxLength: 5 }), (parts) => {
        expect(acceleratorSymbols(["Shift", ...parts].join("+"))).toBe("⇧" + parts.join(""));
      }),
    );
  });
});

describe("acceleratorWords", () => {
  it.each([
    ["CommandOrControl+Shift+T", "Command Shift T"],
    ["Ctrl+Option+Space", "Control Option Space"],
    ["Alt+Shift+K", "Option Shift K"],
    ["CommandOrControl+Control+F5", "Command Control F5"],
  ])("%s is read as %s", (accelerator, words) => {
    expect(acceleratorWords(accelerator, "macos")).toBe(words);
  });

  it.each([
    ["CommandOrControl+Shift+T", "Control Shift T"],
    ["Super+Alt+K", "Super Alt K"],
  ])("on Linux %s is read as %s", (accelerator, words) => {
    expect(acceleratorWords(accelerator, "linux")).toBe(words);
  });
});

describe("acceleratorShown on Linux", () => {
  it.each([
    ["CommandOrControl+Shift+T", "Ctrl+Shift+T"],
    ["Control+Alt+K", "Ctrl+Alt+K"],
    ["Super+Shift+K", "Super+Shift+K"],
    ["cmd+option+F5", "Super+Alt+F5"],
  ])("%s is shown as %s", (accelerator, shown) => {
    expect(acceleratorShown(accelerator, "linux")).toBe(shown);
  });
});
