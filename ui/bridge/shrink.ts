// Tells the native side when what a see-through window draws gets smaller:
// there the web engine may keep the old drawing in the area given up
// (WebKitGTK before 2.52), and the window then drops it.
import { invoke } from "./bridge";

/** Watches `card`, the content a see-through window draws, for shrinking. */
export function reportShrinking(card: Element): void {
  let last: { width: number; height: number } | null = null;
  new ResizeObserver((entries) => {
    const box = entries[0]?.borderBoxSize[0];
    if (!box) return;
    const { inlineSize: width, blockSize: height } = box;
    if (last && (width < last.width || height < last.height))
      void invoke("window.content_shrank", {}).catch(() => {});
    last = { width, height };
  }).observe(card);
}
