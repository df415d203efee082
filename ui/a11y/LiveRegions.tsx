// The two live regions of a window, present from the window's first drawing
// on (a region added together with its text is not announced).
import type { LiveRegions as Regions } from "./live";

export function LiveRegions({ live }: { live: Regions }) {
  const polite = live.polite.value;
  const assertive = live.assertive.value;
  return (
    <>
      <div class="sr-only" role="status" aria-live="polite" aria-atomic="true">
        <span key={polite.seq}>{polite.text}</span>
      </div>
      <div class="sr-only" role="alert" aria-live="assertive" aria-atomic="true">
        <span key={assertive.seq}>{assertive.text}</span>
      </div>
    </>
  );
}
