// Keyboard movement inside the form's menus: arrow keys, Home and End over a
// list of options, and type-ahead to the next option whose name starts with
// what was typed.

/** Keys that move the active option of a vertical list. */
export type NavKey = "ArrowDown" | "ArrowUp" | "Home" | "End";

export function isNavKey(key: string): key is NavKey {
  return key === "ArrowDown" || key === "ArrowUp" || key === "Home" || key === "End";
}

/** The active index after a navigation key among `count` options (arrows wrap); -1 when there is none. */
export function navIndex(key: NavKey, current: number, count: number): number {
  if (count <= 0) return -1;
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "ArrowDown":
      return current < 0 || current >= count - 1 ? 0 : current + 1;
    case "ArrowUp":
      return current <= 0 || current >= count ? count - 1 : current - 1;
  }
}

/**
 * The first option after `current` (wrapping, `current` itself last) whose
 * name starts with `query`, ignoring case and leading spaces; -1 when none does.
 * A query of one letter typed again moves on to the next match.
 */
export function typeAheadIndex(names: readonly string[], current: number, query: string): number {
  const q = query.toLowerCase();
  if (q === "" || names.length === 0) return -1;
  // Repeating one letter cycles through the options starting with it.
  const needle = [...q].every((c) => c === q[0]) ? q[0]! : q;
  const start = needle === q && q.length > 1 ? Math.max(current, 0) : current + 1;
  for (let i = 0; i < names.length; i++) {
    const at = (start + i + names.length) % names.length;
    if (names[at]!.trimStart().toLowerCase().startsWith(needle)) return at;
  }
  return -1;
}

export const TYPE_AHEAD_PAUSE_MS = 500;

/** Collects typed characters into one query; a pause of 500 ms starts a new one. */
export function createTypeAhead(now: () => number = Date.now): (char: string) => string {
  let query = "";
  let last = -Infinity;
  return (char) => {
    const t = now();
    query = t - last > TYPE_AHEAD_PAUSE_MS ? char : query + char;
    last = t;
    return query;
  };
}

/** A printable character typed without a command modifier (Shift allowed). */
export function typedChar(e: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  return e.key.length === 1 && e.key !== " " ? e.key : null;
}
