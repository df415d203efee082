// One instance per user session and the command-line actions, as a user starts
// the program from a terminal, a launcher or a desktop key binding: later starts
// hand their action to the running instance over the session bus and end.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { APP_BINARY, freshHome, launchApp, run, startBus, startWayland, waitFor } from "./lib/harness.mjs";
import { startTray } from "../fakes/fakes.mjs";

const IDENTIFIER = "dev.velbrook.companion";
const OBJECT_PATH = "/dev/velbrook/companion";

/** Starts the program as a later start would (no control socket of its own); resolves with its outcome. */
function start(args, env = {}) {
  const child = spawn(APP_BINARY, args, {
    env: {
      ...process.env,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      VELBROOK_TEST_CONTROL: "",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  const began = Date.now();
  return new Promise((resolve) => {
    const killer = setTimeout(() => child.kill("SIGKILL"), 20000);
    child.on("exit", (code, signal) => {
      clearTimeout(killer);
      resolve({ code, signal, stdout, stderr, ms: Date.now() - began });
    });
  });
}

describe("command line without a running instance", () => {
  it("--help prints the usage on standard output and exits 0", async () => {
    const r = await start(["--help"]);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /^Usage: velbrook-desktop \[OPTION\]\n/);
    for (const option of ["--quick-add", "--settings", "--quit", "--version", "--help"])
      assert.match(r.stdout, new RegExp(option));
    assert.equal(r.stderr, "");
  });

  it("an unknown option or argument is an error with status 2 and the usage", async () => {
    for (const args of [["--bogus"], ["quick-add"], ["--quick-add", "--quit"]]) {
      const r = await start(args);
      assert.equal(r.code, 2, `${args}: ${r.stderr}`);
      assert.match(r.stderr, /^velbrook-desktop: .+\n\nUsage: velbrook-desktop \[OPTION\]/, String(args));
      assert.equal(r.stdout, "");
    }
  });

  it("--quit with no instance running says so and starts nothing", async () => {
    const bus = await startBus();
    try {
      const r = await start(["--quit"], bus.env);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stderr, "Velbrook Companion is not running\n");
    } finally {
      await bus.stop();
    }
  });

  it("--quick-add with no instance running starts the application and shows the panel", async () => {
    const bus = await startBus();
    const app = await launchApp({ bus, args: ["--quick-add"] });
    try {
      await waitFor(async () => (await app.window("quickadd")).visible, { what: "the panel shown" });
      await waitFor(() => app.eval("quickadd", "return document.hasFocus()"), { what: "focus in the panel's page" });
    } finally {
      await app.stop();
      await bus.stop();
    }
  });

  it("without a session bus it runs, and says once that it cannot tell instances apart", async () => {
    const app = await launchApp({
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" },
    });
    try {
      await app.pageReady("main");
      const notes = app.output.stderr
        .split("\n")
        .filter((l) => l.includes("cannot tell whether another instance runs"));
      assert.equal(notes.length, 1, app.output.stderr);
      assert.equal(app.exitInfo, null);
    } finally {
      await app.stop();
    }
  });
});

describe("a running instance", () => {
  let bus, tray, app, racing;
  const later = (args) => start(args, { ...bus.env, ...app.home });
  before(async () => {
    bus = await startBus();
    tray = await startTray(bus);
    const home = freshHome();
    const launching = launchApp({ bus, home });
    // A second start while the first is still starting: it hands over once the first one serves.
    await run("gdbus", ["wait", "--session", "--timeout", "15", IDENTIFIER], { env: { ...process.env, ...bus.env } });
    racing = start(["--settings"], { ...bus.env, ...home });
    app = await launching;
    await app.pageReady("main");
    await app.pageReady("quickadd");
    await app.eval(
      "quickadd",
      "window.__shows = 0; window.__VELBROOK__.listen('quickadd:show', () => window.__shows++); return true",
    );
  });
  after(async () => {
    await app?.stop();
    await tray?.stop();
    await bus?.stop();
  });

  it("owns its identifier on the session bus, exports org.freedesktop.Application and refuses unknown actions", async () => {
    const gdbus = (...args) =>
      run("gdbus", [...args, "--session", "--dest", IDENTIFIER, "--object-path", OBJECT_PATH], {
        env: { ...process.env, ...bus.env },
      });
    const { stdout } = await gdbus("introspect");
    assert.match(stdout, /interface org\.freedesktop\.Application \{/);
    // An X11 display registers the shortcut itself.
    assert.equal((await app.invoke("main", "quick_add_shortcut_status")).value.available, true);
    await assert.rejects(
      gdbus("call", "--method", "org.freedesktop.Application.ActivateAction", "bogus", "[]", "{}"),
      /no action named 'bogus'/,
    );
    assert.equal(app.exitInfo, null);
  });

  it("a start while the first is starting hands over to it once it serves", async () => {
    const r = await racing;
    assert.equal(r.code, 0, r.stderr);
    await waitFor(async () => (await app.window("main")).visible, { what: "main shown" });
    assert.equal(app.exitInfo, null);
  });

  it("a second start with no option hands over, exits 0 and leaves the instance as it was", async () => {
    const before = await app.windows();
    for (let i = 0; i < 3; i++) {
      const r = await later([]);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stderr, "");
    }
    assert.deepEqual(await app.windows(), before);
    // One icon in the menu bar, registered once.
    assert.deepEqual(
      tray.events().map((e) => e.event),
      ["registered"],
    );
    assert.equal(await app.eval("quickadd", "return window.__shows"), 0);
    assert.equal(app.exitInfo, null);
  });

  it("--quick-add from a second process shows the running instance's panel, focused", async () => {
    await app.invoke("main", "window.hide");
    await waitFor(async () => !(await app.window("main")).visible, {
      what: "main hidden",
    });
    const r = await later(["--quick-add"]);
    assert.equal(r.code, 0, r.stderr);
    await waitFor(
      async () => (await app.window("quickadd")).visible && (await app.eval("quickadd", "return window.__shows")) === 1,
      {
        what: "the panel shown once",
      },
    );
    await waitFor(() => app.eval("quickadd", "return document.hasFocus()"), {
      what: "focus in the panel's page",
    });
    assert.equal((await app.window("main")).visible, false);
  });

  it("--settings shows and focuses the companion window", async () => {
    const r = await later(["--settings"]);
    assert.equal(r.code, 0, r.stderr);
    await waitFor(
      async () => {
        const main = await app.window("main");
        return main.visible && main.focused;
      },
      { what: "main shown and focused" },
    );
  });

  it("--quit ends the running instance with status 0, then exits 0 itself", async () => {
    const r = await later(["--quit"]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr, "");
    // --quit returns once the instance has let its name go; its exit follows at once.
    assert.deepEqual(await waitFor(() => app.exitInfo, { what: "the instance's exit" }), { code: 0, signal: null });
  });
});

describe("a running instance on a Wayland desktop", () => {
  let wayland, bus, app;
  const later = (args) => start(args, { ...bus.env, ...app.home, ...wayland.env });
  before(async () => {
    wayland = await startWayland();
    bus = await startBus();
    app = await launchApp({ bus, env: wayland.env });
    await app.pageReady("main");
    await app.pageReady("quickadd");
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
    await wayland?.stop();
  });

  it("runs natively on Wayland: its windows are the compositor's, none is an X window", async () => {
    for (const w of await app.windows()) assert.equal(w.xid, 0, w.label);
    assert.deepEqual(await wayland.windows(), [["Velbrook", IDENTIFIER, true]]);
  });

  it("says once how to bind the panel to a key where it cannot register its shortcut", async () => {
    assert.deepEqual(
      app.output.stderr.split("\n").filter((l) => /shortcut/i.test(l)),
      [
        "Global shortcuts are not available on this desktop: bind 'velbrook-desktop --quick-add' to a key in the desktop's keyboard settings",
      ],
    );
    assert.deepEqual(await app.invoke("main", "quick_add_shortcut_status"), {
      ok: true,
      value: { available: false, command: "velbrook-desktop --quick-add", accelerator: null, trigger: null },
    });
    assert.deepEqual(await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Alt+Space" }), {
      ok: false,
      error: "Global shortcuts are not available on this desktop (it has no X11 display)",
    });
  });

  it("--quick-add from a second process brings up the panel focused, and typing lands in it", async () => {
    await app.invoke("main", "window.hide");
    await waitFor(async () => (await wayland.windows()).length === 0, { what: "main unmapped" });
    for (let i = 0; i < 3; i++) assert.equal((await later([])).code, 0);
    assert.deepEqual(await wayland.windows(), []);

    const r = await later(["--quick-add"]);
    assert.equal(r.code, 0, r.stderr);
    await waitFor(
      async () => JSON.stringify(await wayland.windows()) === JSON.stringify([["Quick Add Task", IDENTIFIER, true]]),
      {
        what: "the panel, alone and focused",
      },
    );
    await wayland.type("velbrook");
    await waitFor(async () => (await app.eval("quickadd", "return document.activeElement?.value")) === "velbrook", {
      what: "typed text in the panel's focused field",
    });
  });

  it("--quit ends it with status 0", async () => {
    assert.equal((await later(["--quit"])).code, 0);
    assert.deepEqual(await waitFor(() => app.exitInfo, { what: "the instance's exit" }), { code: 0, signal: null });
  });
});
