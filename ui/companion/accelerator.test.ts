import { describe, expect, it } from "vitest";
import { acceleratorFromKey, acceleratorSymbols, acceleratorWords, type KeyPress } from "./accelerator";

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
    expect(acceleratorFromKey(press(code, mods))).toBe(expected);
  });

  it.each([
    ["KeyT", ""],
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
    expect(acceleratorFromKey(press(code, mods))).toBeNull();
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

describe("acceleratorWords", () => {
  it.each([
    ["CommandOrControl+Shift+T", "Command Shift T"],
    ["Ctrl+Option+Space", "Control Option Space"],
    ["Alt+Shift+K", "Option Shift K"],
    ["CommandOrControl+Control+F5", "Command Control F5"],
  ])("%s is read as %s", (accelerator, words) => {
    expect(acceleratorWords(accelerator)).toBe(words);
  });
});
