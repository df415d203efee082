// The two live regions of a window, present from the window's first drawing
// on (a region added together with its text is not announced). Each message
// is a paragraph of its own: WebKitGTK tells assistive technology of an
// element added to a region, not of text changed inside one. The assertive
// region is not an alert: the alerts of the screens stay their own.
import type { LiveRegions as Regions } from "./live";

export function LiveRegions({ live }: { live: Regions }) {
  const polite = live.polite.value;
  const assertive = live.assertive.value;
  return (
    <>
      <div class="sr-only" role="status" aria-live="polite" aria-atomic="true">
        <p key={polite.seq}>{polite.text}</p>
      </div>
      <div class="sr-only" aria-live="assertive" aria-atomic="true">
        <p key={assertive.seq}>{assertive.text}</p>
      </div>
    </>
  );
}
