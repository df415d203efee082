import { render } from "preact";
import { windowLabel } from "./bridge/bridge";

const root = document.getElementById("root")!;
if (windowLabel() === "quickadd") {
  document.body.classList.add("qa-window");
  render(<div class="qa-placeholder">Quick add</div>, root);
} else {
  render(
    <div class="app">
      <div class="logo">⚡</div>
    </div>,
    root,
  );
}
