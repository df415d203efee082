// Desktop services for the end-to-end scenarios, each started on a test's own
// bus: a notification service, a tray (status notifier watcher and host), a
// stand-in for the system opener and a window manager's close request.
//
//   const server = await startNotificationServer(bus);
//   await server.waitNotifies(1);  server.click(server.notifies[0].id);
//   const tray = await startTray(bus);
//   await tray.waitRegistered();  const { items } = await tray.request("layout");
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { run, waitFor } from "../e2e/lib/harness.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
// Debian's Python, which has the GObject bindings.
const PYTHON = "/usr/bin/python3";

/** A child speaking JSON lines on stdout and taking commands on stdin. */
function startJsonChild(script, args, bus) {
  const proc = spawn(PYTHON, [join(HERE, script), ...args], {
    env: { ...process.env, ...bus.env },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = [];
  const waiters = [];
  let buf = "";
  proc.stdout.on("data", (d) => {
    buf += d;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const msg = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      lines.push(msg);
      if (msg.reply !== undefined) waiters.shift()?.(msg);
    }
  });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  return {
    proc,
    lines,
    send: (cmd) => proc.stdin.write(cmd + "\n"),
    /** Sends a command and resolves with its one answer (5 s at most). */
    request(cmd) {
      return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error(`no answer to ${cmd}`)), 5000);
        waiters.push((msg) => {
          clearTimeout(t);
          if (msg.error) reject(new Error(`${cmd}: ${msg.error}`));
          else resolve(msg);
        });
        proc.stdin.write(cmd + "\n");
      });
    },
    async stop() {
      proc.stdin.end();
      const t = setTimeout(() => proc.kill(), 3000);
      await exited;
      clearTimeout(t);
    },
  };
}

/** org.freedesktop.Notifications that records every Notify and clicks on command. */
export async function startNotificationServer(bus, { caps } = {}) {
  const child = startJsonChild("notification_server.py", caps ? ["--caps", caps.join(",")] : [], bus);
  const ready = await waitFor(() => child.lines.find((l) => l.event === "ready"), {
    what: "the notification server",
  });
  return {
    uniqueName: ready.unique_name,
    get notifies() {
      return child.lines.filter((l) => l.event === "notify");
    },
    waitNotifies(n) {
      return waitFor(() => this.notifies.length >= n && this.notifies, { what: `${n} Notify calls` });
    },
    /** Emits ActionInvoked(id, action) and waits until it has left. */
    async click(id, action = "default") {
      const before = child.lines.filter((l) => l.event === "emitted").length;
      child.send(`click ${id} ${action}`);
      await waitFor(() => child.lines.filter((l) => l.event === "emitted").length > before, {
        what: "the click signal",
      });
    },
    stop: () => child.stop(),
  };
}

/** A tray: org.kde.StatusNotifierWatcher plus a host that reads and clicks the item's menu. */
export async function startTray(bus) {
  const child = startJsonChild("status_notifier_watcher.py", [], bus);
  await waitFor(() => child.lines.find((l) => l.event === "ready"), { what: "the tray" });
  return {
    events: () => child.lines.filter((l) => l.event === "registered" || l.event === "unregistered"),
    waitRegistered(timeout = 10000) {
      return waitFor(() => child.lines.find((l) => l.event === "registered"), {
        timeout,
        what: "a tray item",
      });
    },
    request: (cmd) => child.request(cmd),
    /** Labels in order, as the tray would draw the menu. */
    async labels() {
      return (await child.request("layout")).items.map((i) => i.label);
    },
    click: (label) => child.request(`click ${label}`),
    stop: () => child.stop(),
  };
}

/**
 * A stand-in "xdg-open" that records each run: `env` puts it first on the
 * application's PATH and names its record file.
 */
export function openerStandIn() {
  const folder = mkdtempSync(join(tmpdir(), "vl-opener-"));
  const record = join(folder, "runs.jsonl");
  const dir = join(HERE, "opener");
  return {
    env: { PATH: `${dir}:${process.env.PATH}`, VL_OPENER_RECORD: record },
    /** Every run so far: {argv, stdio, extra_fds}. */
    runs() {
      if (!existsSync(record)) return [];
      return readFileSync(record, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l));
    },
    remove: () => rmSync(folder, { recursive: true, force: true }),
  };
}

/** Asks a window to close as the window manager does for its close button. */
export async function closeLikeAUser(xid) {
  await run(PYTHON, [join(HERE, "wm_delete.py"), String(xid)]);
}

const PORTAL_BACKEND = "org.freedesktop.impl.portal.desktop.velbrooktest";

/**
 * Debian's xdg-desktop-portal on `bus`, with a stand-in desktop behind it that
 * binds global shortcuts (shortcuts_portal.py): the portal takes its backend
 * from a .portal file in XDG_DESKTOP_PORTAL_DIR whose UseIn= names the
 * desktop in XDG_CURRENT_DESKTOP.
 */
export async function startShortcutsPortal(bus) {
  const dir = mkdtempSync(join(tmpdir(), "vl-portals-"));
  writeFileSync(
    join(dir, "velbrooktest.portal"),
    `[portal]\nDBusName=${PORTAL_BACKEND}\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=velbrooktest\n`,
  );
  const backend = startJsonChild("shortcuts_portal.py", [PORTAL_BACKEND], bus);
  await waitFor(() => backend.lines.find((l) => l.event === "ready"), { what: "the portal backend" });
  const frontend = spawn("/usr/libexec/xdg-desktop-portal", ["--replace"], {
    env: { ...process.env, ...bus.env, XDG_DESKTOP_PORTAL_DIR: dir, XDG_CURRENT_DESKTOP: "velbrooktest" },
    stdio: ["ignore", "ignore", "ignore"],
  });
  const exited = new Promise((resolve) => frontend.on("exit", resolve));
  await run("gdbus", ["wait", "--session", "--timeout", "10", "org.freedesktop.portal.Desktop"], {
    env: { ...process.env, ...bus.env },
  });
  const events = (name) => backend.lines.filter((l) => l.event === name);
  return {
    /** BindShortcuts calls as the backend got them: {session, shortcuts: [[id, props]]}. */
    binds: () => events("bind"),
    closes: () => events("close").map((l) => l.session),
    waitBinds(n) {
      return waitFor(() => this.binds().length >= n && this.binds(), { what: `${n} BindShortcuts calls` });
    },
    /** How BindShortcuts answers from now on: "ok", "cancel", "error" or "never". */
    answer: (how) => backend.request(`answer ${how}`),
    /** Emits Activated (and Deactivated) for the shortcut `id` of `session`. */
    activate: (session, id) => backend.request(`activate ${session} ${id}`),
    /** Emits ShortcutsChanged: the user bound the shortcut `id` of `session` to the key the desktop calls `words`. */
    rebound: (session, id, words) => backend.request(`rebound ${session} ${id} ${words}`),
    async stop() {
      frontend.kill();
      const t = setTimeout(() => frontend.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(t);
      await backend.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
