// Page entry: the window label chooses the role for the life of the page.
import { render } from "preact";
import { windowLabel } from "./bridge/bridge";
import { channel } from "./companion/channel";
import { CompanionRoot } from "./companion/Root";
import { session } from "./session/session";

const root = document.getElementById("root")!;
if (windowLabel() === "quickadd") {
  document.body.classList.add("qa-window");
  render(<div class="qa-placeholder">Quick add</div>, root);
} else {
  render(<CompanionRoot session={session} channel={channel} />, root);
}
