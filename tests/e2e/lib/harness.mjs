// Helpers for driving the real application binary from node:test.
//
//   const bus = await startBus();                 // private D-Bus session bus
//   const app = await launchApp({ bus });         // fresh HOME / XDG dirs, control socket
//   const wins = await app.windows();             // window states as the shell sees them
//   const label = await app.eval("main", "return window.__VELBROOK__.label");
//   await app.stop();  await bus.stop();
//
// The display comes from the environment (tests/e2e/run.sh starts Xvfb).
import { spawn, execFile } from "node:child_process";
import { chmodSync, chownSync, mkdtempSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const BUILD_DIR = process.env.VELBROOK_BUILD_DIR ? join(ROOT, process.env.VELBROOK_BUILD_DIR) : join(ROOT, "build");
export const APP_BINARY = process.env.VELBROOK_BINARY ?? join(BUILD_DIR, "native", "velbrook-desktop");
export const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it returns a truthy value; fails after `timeout` ms. */
export async function waitFor(probe, { timeout = 10000, interval = 50, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

/**
 * A private session bus; its address goes into the environment of everything the test starts.
 * With `user` ({ uid, gid }, see unprivilegedUser) the bus is that user's: a session bus takes
 * only its own user's connections.
 */
export async function startBus({ user } = {}) {
  const proc = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
    ...user,
  });
  const address = await new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error("dbus-daemon did not print its address within 10 s")), 10000);
    proc.once("error", (e) => reject(new Error(`cannot start dbus-daemon: ${e.message}`)));
    proc.once("exit", (code) => reject(new Error(`dbus-daemon exited (${code}) before printing its address`)));
    proc.stdout.on("data", (d) => {
      buf += d;
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl).trim());
      }
    });
  }).catch((e) => {
    proc.kill("SIGKILL");
    throw e;
  });
  return {
    address,
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      proc.kill();
      // Services the bus started share its output pipe; one still running must
      // not keep this test process alive.
      proc.stdout.destroy();
    },
  };
}

// Homes made for the scenarios of this process, removed when it ends.
const homes = [];
process.on("exit", () => {
  for (const h of homes) {
    try {
      rmSync(h, { recursive: true, force: true });
    } catch {
      // a daemon may still be writing there; the folder is in the system's temporary space
    }
  }
});

/** A fresh home with XDG directories, as a first start on a new machine. */
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "vl-home-"));
  homes.push(home);
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  return dirs;
}

class Control {
  constructor(path) {
    this.path = path;
    this.queue = Promise.resolve();
  }
  async connect() {
    this.sock = await new Promise((resolve, reject) => {
      const s = createConnection(this.path, () => resolve(s));
      s.on("error", reject);
    });
    this.buffer = "";
    this.waiters = [];
    this.sock.on("data", (d) => {
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiters.shift()?.(JSON.parse(line));
      }
    });
    // An application that ends (or crashes) fails the requests still waiting.
    this.sock.on("close", () => {
      this.closed = true;
      for (const w of this.waiters.splice(0)) w({ ok: false, error: "the application closed its control socket" });
    });
  }
  request(obj) {
    const p = this.queue.then(
      () =>
        new Promise((resolve) => {
          if (this.closed) return resolve({ ok: false, error: "the application closed its control socket" });
          this.waiters.push(resolve);
          this.sock.write(JSON.stringify(obj) + "\n");
        }),
    );
    this.queue = p.catch(() => {});
    return p.then((a) => {
      if (!a.ok) throw new Error(a.error);
      return a.value;
    });
  }
  close() {
    this.sock?.destroy();
  }
}

/**
 * An X server of its own whose one screen spans two monitors side by side, each `width` x
 * `height` ([0, 0] and [width, 0]). Xorg's dummy driver, not Xvfb: Xvfb has a single RandR
 * output, and GDK counts a monitor only where an output drives it. Resolves to
 * { display: ":N", stop }.
 */
export async function startTwoMonitors({ width = 640, height = 800 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "vl-xorg-"));
  const config = join(dir, "xorg.conf");
  writeFileSync(
    config,
    `Section "Device"\n Identifier "dummy"\n Driver "dummy"\n VideoRam 65536\nEndSection\n` +
      `Section "Screen"\n Identifier "screen"\n Device "dummy"\n DefaultDepth 24\n` +
      ` SubSection "Display"\n  Depth 24\n  Virtual ${2 * width} ${height}\n EndSubSection\nEndSection\n`,
  );
  // -displayfd: the first free display number, written to standard output once it listens.
  const args = ["-displayfd", "1", "-config", config, "-configdir", dir, "-logfile", join(dir, "log")];
  const proc = spawn("Xorg", [...args, "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "vt1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  let number = "";
  proc.stdout.on("data", (d) => (number += d));
  await waitFor(() => number.includes("\n") || proc.exitCode !== null, { timeout: 15000, what: "Xorg's display number" });
  if (!number.includes("\n")) throw new Error(`Xorg did not start: see ${join(dir, "log")}`);
  const display = `:${number.trim()}`;
  const xrandr = (...a) => run("xrandr", a, { env: { ...process.env, DISPLAY: display } });
  // A mode of that size (its timings only have to be consistent: nothing displays them).
  const mode = `${width}x${height}`;
  const timings = [width, width + 32, width + 96, width + 192, height, height + 3, height + 13, height + 31];
  await xrandr("--newmode", mode, "40", ...timings.map(String), "-hsync", "+vsync");
  for (const output of ["DUMMY0", "DUMMY1"]) await xrandr("--addmode", output, mode);
  await xrandr("--fb", `${2 * width}x${height}`, "--output", "DUMMY0", "--mode", mode, "--pos", "0x0",
    "--output", "DUMMY1", "--mode", mode, "--pos", `${width}x0`);
  // A full query probes the outputs: only then is the second one "connected", and GDK (which
  // reads the current state without probing) counts only connected outputs.
  await xrandr("--query");
  return {
    display,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill();
      await waitForExit(exited, 5000, proc);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A headless Wayland compositor (sway, no XWayland) with its own runtime directory; sway refuses
 * to run as root, so it runs as "nobody" (root's clients still reach its socket). `env` puts a
 * program on it natively. `windows()` lists its toplevels as [title, app_id, focused]; `type(text)`
 * types through a virtual keyboard into whatever has the focus.
 */
export async function startWayland() {
  const user = await unprivilegedUser();
  const runtime = mkdtempSync(join(tmpdir(), "vl-wayland-"));
  chownSync(runtime, user.uid, user.gid);
  chmodSync(runtime, 0o700);
  const config = join(runtime, "sway.conf");
  writeFileSync(config, "xwayland disable\n");
  const proc = spawn("sway", ["-c", config], {
    env: {
      PATH: process.env.PATH,
      HOME: runtime,
      XDG_RUNTIME_DIR: runtime,
      WLR_BACKENDS: "headless",
      WLR_LIBINPUT_NO_DEVICES: "1",
      WLR_RENDERER: "pixman",
    },
    stdio: ["ignore", "ignore", "ignore"],
    ...user,
  });
  const exited = new Promise((resolve) => proc.on("exit", resolve));
  const socket = () => readdirSync(runtime).find((f) => f.startsWith("sway-ipc."));
  await waitFor(() => existsSync(join(runtime, "wayland-1")) && socket(), { what: "the compositor's sockets" });
  const env = { WAYLAND_DISPLAY: "wayland-1", XDG_RUNTIME_DIR: runtime, GDK_BACKEND: "wayland", DISPLAY: "" };
  const toplevels = (node, out = []) => {
    if (node.type === "con" || node.type === "floating_con") out.push([node.name, node.app_id, node.focused]);
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) toplevels(child, out);
    return out;
  };
  return {
    env,
    async windows() {
      const { stdout } = await run("swaymsg", ["-s", join(runtime, socket()), "-t", "get_tree", "-r"]);
      return toplevels(JSON.parse(stdout));
    },
    // Each run is a new keyboard: it is announced first, as a real keyboard is there long before anyone types.
    type: (text) => run("wtype", ["-s", "200", text], { env: { ...process.env, ...env } }),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill();
      await waitForExit(exited, 5000, proc);
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

/** The user "nobody" ({ uid, gid }) for running something unprivileged; the tests run as root. */
export async function unprivilegedUser() {
  const id = async (flag) => Number((await run("id", [flag, "nobody"])).stdout.trim());
  return { uid: await id("-u"), gid: await id("-g") };
}

/**
 * Starts the application. Options: bus (from startBus), home (from freshHome), env, args,
 * binary, user ({ uid, gid }: run as that user; the home must be theirs).
 * Resolves once the control socket answers.
 */
export async function launchApp({ bus, home = freshHome(), env = {}, args = [], binary = APP_BINARY, user } = {}) {
  const control = join(home.HOME, "control.sock");
  rmSync(control, { force: true }); // left by an earlier run in the same home
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      ...(bus ? bus.env : {}),
      ...home,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      VELBROOK_TEST_CONTROL: control,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
    ...user,
  });
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (out.stdout += d));
  child.stderr.on("data", (d) => (out.stderr += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const streamsClosed = new Promise((resolve) => child.on("close", resolve));
  let exitInfo = null;
  exited.then((e) => (exitInfo = e));

  await waitFor(() => exitInfo || existsSync(control), { timeout: 15000, what: "the control socket" });
  const ctl = new Control(control);
  // The socket's file appears at bind, a moment before it accepts.
  await waitFor(() => exitInfo || ctl.connect().then(() => true, () => false), {
    timeout: 15000,
    what: "the control socket to accept",
  });
  if (exitInfo) throw new Error(`application exited at start: ${JSON.stringify(exitInfo)}\n${out.stderr}`);

  const app = {
    home,
    child,
    output: out,
    exited,
    get exitInfo() {
      return exitInfo;
    },
    windows: () => ctl.request({ op: "windows" }),
    window: async (label) => (await ctl.request({ op: "windows" })).find((w) => w.label === label),
    /** Runs an async function body in the page of `label` and returns its JSON result. */
    eval: (label, js) => ctl.request({ op: "eval", label, js }),
    /** Calls a native command from the page of `label` as the page would. */
    invoke: (label, cmd, args = {}) =>
      ctl.request({
        op: "eval",
        label,
        js: `try { return { ok: true, value: await window.__VELBROOK__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) }; } catch (e) { return { ok: false, error: String(e) }; }`,
      }),
    /** Waits until the page of `label` has drawn something. */
    pageReady: (label) =>
      waitFor(() => ctl.request({ op: "eval", label, js: "return document.getElementById('root')?.childElementCount > 0" }), {
        what: `the ${label} page`,
      }),
    async stop(signal = "SIGTERM") {
      ctl.close();
      if (!exitInfo) child.kill(signal);
      const e = await waitForExit(exited, 10000, child);
      // Its output is read to the end unless a process it left behind still
      // holds the pipes: that one must not keep this test process alive.
      await Promise.race([streamsClosed, sleep(2000)]);
      child.stdout.destroy();
      child.stderr.destroy();
      return e;
    },
  };
  return app;
}

async function waitForExit(exited, ms, child) {
  const t = setTimeout(() => child.kill("SIGKILL"), ms);
  const e = await exited;
  clearTimeout(t);
  return e;
}

/**
 * An unlocked Secret Service (gnome-keyring-daemon) on `bus`, with its data in `home`; with
 * `user`, run as that user (the bus and the home must be theirs).
 * Never let the bus auto-start a keyring under a display: it prompts and hangs.
 */
export async function startKeyring(bus, home, { user } = {}) {
  const proc = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...process.env, ...bus.env, ...home },
    stdio: ["pipe", "ignore", "ignore"],
    ...user,
  });
  proc.stdin.end("velbrook-test");
  await run("gdbus", ["wait", "--session", "--timeout", "10", "org.freedesktop.secrets"], {
    env: { ...process.env, ...bus.env },
    ...user,
  });
  return {
    /** Locks the default collection, as a screen lock would: reads and writes then fail without a prompt. */
    async lock() {
      await run(
        "gdbus",
        ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
         "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/aliases/default']"],
        { env: { ...process.env, ...bus.env } },
      );
    },
    async stop() {
      proc.kill();
    },
  };
}
