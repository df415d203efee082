import { describe, expect, it } from "vitest";
import { createFileChooser } from "./chooser";

describe("the file chooser and the panel's focus", () => {
  it("keeps the focus going to the chooser and coming back from reaching the panel", () => {
    const chooser = createFileChooser();
    chooser.opened();
    expect(chooser.passes(false)).toBe(false); // no hide
    chooser.answered();
    expect(chooser.passes(true)).toBe(false); // no wake-up: the form keeps its files
    // afterwards the panel hears of its focus again
    expect(chooser.passes(false)).toBe(true);
    expect(chooser.passes(true)).toBe(true);
  });

  it("lets the focus changes through when the chooser took no focus (or answered first)", () => {
    const chooser = createFileChooser();
    expect(chooser.passes(false)).toBe(true);
    expect(chooser.passes(true)).toBe(true);
    chooser.opened();
    chooser.answered();
    expect(chooser.passes(false)).toBe(true);
    expect(chooser.passes(true)).toBe(true);
  });

  it("swallows the focus coming back even when it arrives before the chooser's answer", () => {
    const chooser = createFileChooser();
    chooser.opened();
    chooser.passes(false);
    expect(chooser.passes(true)).toBe(false);
    chooser.answered();
    expect(chooser.passes(false)).toBe(true);
  });
});
