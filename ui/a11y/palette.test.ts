// @vitest-environment node
// The page's colours against each other, as the style sheet sets them: text at
// 4.5:1 at least, focus rings and control borders at 3:1 (the contrast ratio
// of the Web Content Accessibility Guidelines).
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("../styles.css", import.meta.url), "utf8");
const root = /:root\s*{([^}]*)}/.exec(css)![1]!;
const palette = Object.fromEntries(
  [...root.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})\b/gi)].map((m) => [m[1]!, m[2]!.toLowerCase()]),
);

type Rgb = [number, number, number];
const rgb = (hex: string): Rgb => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
const channel = (c: number) => {
  const s = c / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]: Rgb) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
/** `fg` at `alpha` over `bg` (a tint such as #ef44441a). */
const over = (fg: string, alpha: number, bg: string): Rgb => {
  const [f, b] = [rgb(fg), rgb(bg)];
  return [0, 1, 2].map((i) => Math.round(f[i]! * alpha + b[i]! * (1 - alpha))) as Rgb;
};
function contrast(a: string | Rgb, b: string | Rgb): number {
  const [la, lb] = [a, b].map((c) => luminance(typeof c === "string" ? rgb(c) : c));
  return (Math.max(la!, lb!) + 0.05) / (Math.min(la!, lb!) + 0.05);
}

const c = (name: string) => {
  const value = palette[name];
  if (!value) throw new Error(`--${name} is not a colour of the style sheet`);
  return value;
};

describe("colour contrast of the palette", () => {
  const backgrounds = ["bg", "bg-card", "bg-input"];
  it.each(["text", "text-muted", "accent"].flatMap((fg) => backgrounds.map((bg) => [fg, bg])))(
    "text --%s on --%s reads at 4.5:1",
    (fg, bg) => {
      expect(contrast(c(fg), c(bg))).toBeGreaterThanOrEqual(4.5);
    },
  );

  it.each([
    ["white on --primary (buttons, avatars)", "#ffffff", () => c("primary")],
    ["white on --primary-hover", "#ffffff", () => c("primary-hover")],
    ["--danger on the card (errors)", () => c("danger"), () => c("bg-card")],
    [
      "--danger on its tint (badge, sign-out under the pointer)",
      () => c("danger"),
      () => over("#ef4444", 0x1a / 255, c("bg-card")),
    ],
    ["--success on its tint (badge)", () => c("success"), () => over("#22c55e", 0x1a / 255, c("bg-card"))],
    ["--accent on the update tag", () => c("accent"), () => over("#6366f1", 0x24 / 255, c("bg-card"))],
  ])("%s reads at 4.5:1", (_what, fg, bg) => {
    const value = (x: string | (() => string | Rgb)) => (typeof x === "function" ? x() : x);
    expect(contrast(value(fg), value(bg))).toBeGreaterThanOrEqual(4.5);
  });

  it.each(["border-control", "accent", "primary"].flatMap((fg) => backgrounds.map((bg) => [fg, bg])))(
    "control border or focus ring --%s on --%s stands out at 3:1",
    (fg, bg) => {
      expect(contrast(c(fg), c(bg))).toBeGreaterThanOrEqual(3);
    },
  );
});
