// Page entry: the window label chooses the role for the life of the page.
// Each role is its own chunk, so a window loads only the code it runs (the
// quick-add panel never loads the real-time channel).
import { render } from "preact";
import { listen, windowLabel } from "./bridge/bridge";
import { reportShrinking } from "./bridge/shrink";

/** The quick-add window's own title (the companion's document keeps "Velbrook"). */
const QUICK_ADD_TITLE = "Quick Add Task";

const root = document.getElementById("root")!;

async function start(): Promise<void> {
  if (windowLabel() === "quickadd") {
    document.body.classList.add("qa-window");
    // Told before every show, so followed from the first moment: without a
    // compositor see-through parts would be black, and the card fills the window.
    listen("quickadd:opaque", (opaque) => void document.body.classList.toggle("qa-opaque", opaque));
    // What a screen reader calls this window's document.
    document.title = QUICK_ADD_TITLE;
    const { QuickAddApp } = await import("./quickadd/QuickAddApp");
    render(<QuickAddApp />, root);
    reportShrinking(root.querySelector(".qa")!);
  } else {
    const [{ CompanionRoot }, { channel }, { session }] = await Promise.all([
      import("./companion/Root"),
      import("./companion/channel"),
      import("./session/session"),
    ]);
    render(<CompanionRoot session={session} channel={channel} />, root);
  }
}

void start();
