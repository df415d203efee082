// Keeps the keyboard in place when the element that has it goes away.
import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

/**
 * After an element of a row is removed, the keyboard goes to the element now
 * at its place, else to the row's last element, else to `fallback`. Returns
 * the function that notes the removal of the element at an index.
 */
export function useRefocusAfterRemoval(
  row: RefObject<HTMLElement | null>,
  selector: string,
  fallback: () => void,
) {
  const removed = useRef<number | null>(null);
  // Before the browser runs anything else: the keyboard is never left on the page itself.
  useLayoutEffect(() => {
    const at = removed.current;
    if (at === null) return;
    removed.current = null;
    const left = row.current ? Array.from(row.current.querySelectorAll<HTMLElement>(selector)) : [];
    const next = left[Math.min(at, left.length - 1)];
    if (next) next.focus();
    else fallback();
  });
  return (index: number) => {
    removed.current = index;
  };
}
