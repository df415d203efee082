// The quick-add panel on a Wayland desktop (headless sway, the application
// native on it), where the desktop binds the shortcut through its portal
// (Debian's xdg-desktop-portal with the tests' stand-in desktop behind it):
//
//   - `velbrook-desktop --quick-add` started as a second process, as a key
//     bound in the desktop's keyboard settings runs it → the panel focused;
//   - the portal's Activated signal, as the desktop sends it on the bound
//     key → the panel focused.
//
// "Focused" is the compositor's window focus event for the panel (read from
// sway's IPC as it happens): from then on the keyboard's input goes to it.
// Times are taken when the harness starts the process or sends the signal
// and when it reads the event, on the one monotonic clock.
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { APP_BINARY, launchApp, startBus, startWayland, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { startShortcutsPortal } from "../../tests/fakes/fakes.mjs";
import { monoMs } from "./clock.mjs";

const PANEL_TITLE = "Quick Add Task";

/** Window focus events of sway, each with the time it was read. */
function focusEvents(runtime) {
  const socket = join(runtime, readdirSync(runtime).find((f) => f.startsWith("sway-ipc.")));
  const proc = spawn("swaymsg", ["-s", socket, "-t", "subscribe", "-m", "-r", '["window"]'], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const seen = [];
  let buf = "";
  proc.stdout.on("data", (d) => {
    const t = monoMs();
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const e = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      if (e.change === "focus") seen.push({ t, name: e.container?.name });
    }
  });
  return { seen, stop: () => proc.kill() };
}

export async function waylandQuickAdd(runs) {
  const wayland = await startWayland();
  const bus = await startBus();
  let portal, app, focus;
  try {
    portal = await startShortcutsPortal(bus);
    app = await launchApp({ bus, env: wayland.env });
    await app.pageReady("main");
    await app.pageReady("quickadd");
    await app.invoke("main", "window.hide");
    const [bind] = await portal.waitBinds(1);
    focus = focusEvents(wayland.env.XDG_RUNTIME_DIR);
    const env = { ...process.env, ...bus.env, ...app.home, ...wayland.env, NO_AT_BRIDGE: "1", GTK_A11Y: "none" };
    delete env.VELBROOK_TEST_CONTROL;

    /** Hides the panel, runs `trigger` and resolves with the time to the panel's focus event. */
    const trial = async (trigger) => {
      await app.invoke("quickadd", "window.hide");
      await waitFor(async () => !(await wayland.windows()).some(([title]) => title === PANEL_TITLE), {
        what: "the panel hidden",
      });
      const from = focus.seen.length;
      const t0 = monoMs();
      await trigger();
      const e = await waitFor(() => focus.seen.slice(from).find((x) => x.name === PANEL_TITLE), {
        what: "the panel focused",
      });
      return e.t - t0;
    };
    const out = { launched: [], exited: [], activated: [] };
    for (let i = 0; i < runs; i++) {
      let exit;
      out.launched.push(
        await trial(async () => {
          const t0 = monoMs();
          const child = spawn(APP_BINARY, ["--quick-add"], { env, stdio: "ignore" });
          exit = new Promise((resolve) => child.on("exit", (code) => resolve({ code, ms: monoMs() - t0 })));
        }),
      );
      const { code, ms } = await exit;
      if (code !== 0) throw new Error(`velbrook-desktop --quick-add exited with ${code}`);
      out.exited.push(ms);
      out.activated.push(await trial(() => portal.activate(bind.session, "quick-add")));
    }
    return out;
  } finally {
    focus?.stop();
    await app?.stop();
    await portal?.stop();
    await bus.stop();
    await wayland.stop();
  }
}
