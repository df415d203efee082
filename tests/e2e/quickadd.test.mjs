// The quick-add panel and its global shortcut, driven from the X server the way
// a user's keyboard drives them: key presses through XTEST (xdotool), the
// panel's state read back from the X server, its page and its log.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BUILD_DIR, freshHome, launchApp, run, sleep, startBus, waitFor } from "./lib/harness.mjs";

const IDENTIFIER = "dev.velbrook.companion";
const TRACKER = "https://github.com/velbrook/companion/issues";
const HOLD_KEY = join(BUILD_DIR, "native", "quickadd", "vl_hold_key");
const DRAG_FILE = join(BUILD_DIR, "native", "platform", "vl_drag_file");

const settingsPath = (home) => join(home.XDG_DATA_HOME, IDENTIFIER, "settings.json");
const logPath = (home) => join(home.HOME, "vl-quickadd.log");

function writeSettings(home, text) {
  mkdirSync(join(home.XDG_DATA_HOME, IDENTIFIER), { recursive: true });
  writeFileSync(settingsPath(home), text);
}

/** The quick-add log as [{ms, message}] (empty when the file does not exist yet). */
function logLines(home) {
  if (!existsSync(logPath(home))) return [];
  const text = readFileSync(logPath(home), "utf8");
  assert.ok(text === "" || text.endsWith("\n"), "every line ends with a line feed");
  return text
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const m = /^(\d+) (.*)$/.exec(line);
      assert.ok(m, `log line has the form "<ms> <message>": ${JSON.stringify(line)}`);
      return { ms: Number(m[1]), digits: m[1].length, message: m[2] };
    });
}
const count = (home, message) => logLines(home).filter((l) => l.message === message).length;

async function start(bus, home = freshHome()) {
  const app = await launchApp({ bus, home, env: { VELBROOK_QUICKADD_LOG: logPath(home) } });
  await app.pageReady("main");
  await app.pageReady("quickadd");
  // Every quickadd:show and focus-changed event the quick-add page receives, in order.
  await app.eval(
    "quickadd",
    `window.__seen = []; window.__focus = [];
     window.__VELBROOK__.listen('quickadd:show', e => window.__seen.push(e.payload));
     window.__VELBROOK__.listen('focus-changed', e => window.__focus.push(e.payload));
     return true`,
  );
  return app;
}

const xdotool = (...args) => run("xdotool", args);
const seen = (app) => app.eval("quickadd", "return window.__seen");
const mapState = async (xid) =>
  /Map State: (\w+)/.exec((await run("xwininfo", ["-id", String(xid)])).stdout)[1];

/** Presses a combination and waits until the panel has been shown `shows` times in all. */
async function pressAndWaitForShow(app, keys, shows) {
  await xdotool("key", keys);
  await waitFor(
    async () => count(app.home, "showed quick-add panel") === shows && (await seen(app)).length === shows,
    {
      what: `show number ${shows} after ${keys}`,
    },
  );
}

describe("quick-add panel brought up by the default shortcut", () => {
  let bus, app, qa, main;
  before(async () => {
    bus = await startBus();
    app = await start(bus);
    [main, qa] = await app.windows();
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
  });

  it("converts the quick-add window into a panel at start-up, without any start-up message", async () => {
    await waitFor(() => count(app.home, "converted quick-add window to NSPanel") === 1, {
      what: "the conversion line",
    });
    const lines = logLines(app.home);
    assert.ok(
      lines.every((l) => l.digits === 13),
      "13-digit millisecond stamps",
    );
    assert.ok(
      lines.every((l, i) => i === 0 || l.ms >= lines[i - 1].ms),
      "stamps in call order",
    );
    assert.doesNotMatch(app.output.stderr, /Quick-add shortcut/);
    assert.equal(qa.visible, false);
    assert.equal(qa.decorated, false);
  });

  it("shows the panel on ctrl+shift+t, focused and on top, without bringing up the companion window", async () => {
    await app.invoke("main", "window.hide");
    await waitFor(async () => (await mapState(main.xid)) === "IsUnMapped", { what: "main unmapped" });

    await pressAndWaitForShow(app, "ctrl+shift+t", 1);
    assert.deepEqual(await seen(app), [null]);
    assert.equal(await mapState(qa.xid), "IsViewable");
    assert.equal((await app.window("quickadd")).visible, true);
    assert.equal((await app.window("main")).visible, false);
    assert.equal(await mapState(main.xid), "IsUnMapped");

    // Keyboard focus is in the panel's page: the page has focus and typing reaches it.
    await waitFor(() => app.eval("quickadd", "return document.hasFocus()"), {
      what: "focus in the panel's page",
    });
    await waitFor(() => count(app.home, "panel became key") >= 1, { what: '"panel became key"' });
    await app.eval(
      "quickadd",
      "window.__keys = []; addEventListener('keydown', e => window.__keys.push(e.key), true); return true",
    );
    await xdotool("type", "--delay", "20", "velbrook");
    await waitFor(async () => (await app.eval("quickadd", "return window.__keys.join('')")) === "velbrook", {
      what: "typed keys in the panel's page",
    });
    assert.equal(await app.eval("main", "return document.hasFocus()"), false);

    // A floating panel for the window manager: above, on every desktop, out of task bar and pager.
    const { stdout: props } = await run("xprop", [
      "-id",
      String(qa.xid),
      "_NET_WM_STATE",
      "_NET_WM_WINDOW_TYPE",
      "_NET_WM_DESKTOP",
    ]);
    for (const state of [
      "_NET_WM_STATE_ABOVE",
      "_NET_WM_STATE_STICKY",
      "_NET_WM_STATE_SKIP_TASKBAR",
      "_NET_WM_STATE_SKIP_PAGER",
    ])
      assert.match(props, new RegExp(state), state);
    assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_UTILITY/);
    assert.match(props, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/);
  });

  it("shows it again on every press while it is up; holding the keys keeps it up; the release does nothing", async () => {
    await pressAndWaitForShow(app, "ctrl+shift+t", 2);

    // Held down longer than the page's hide-after-focus-loss delay: the panel
    // stays up and keeps the keyboard, since the press did not keep the keyboard grabbed.
    await xdotool("keydown", "ctrl+shift+t");
    await waitFor(async () => (await seen(app)).length >= 3, { what: "show number 3" });
    await sleep(400);
    assert.equal(await mapState(qa.xid), "IsViewable");
    assert.equal(await app.eval("quickadd", "return document.hasFocus()"), true);
    await xdotool("keyup", "t");
    await xdotool("keyup", "shift+ctrl");
    const held = (await seen(app)).length; // key repeat may have added presses

    // The next press is processed after that release: had the release shown the panel, this would be one more.
    await pressAndWaitForShow(app, "ctrl+shift+t", held + 1);
    assert.deepEqual(await seen(app), Array(held + 1).fill(null));
    assert.equal(await mapState(qa.xid), "IsViewable");
    assert.equal((await app.window("main")).visible, false);
  });

  it("a press while the panel is key is no key change: nothing logged, nothing reported to the page", async () => {
    const keyChanges = () => count(app.home, "panel became key") + count(app.home, "panel resigned key");
    const before = { log: keyChanges(), page: (await app.eval("quickadd", "return window.__focus")).length };
    assert.equal(await app.eval("quickadd", "return document.hasFocus()"), true);
    await pressAndWaitForShow(app, "ctrl+shift+t", (await seen(app)).length + 1);
    // A key typed after the press reaches the page after every focus change the press caused.
    await app.eval("quickadd", "window.__keys = []; return true");
    await xdotool("type", "z");
    await waitFor(async () => (await app.eval("quickadd", "return window.__keys.join('')")) === "z", {
      what: "the key typed after the press",
    });
    assert.equal(keyChanges(), before.log, "no became/resigned key lines");
    assert.equal((await app.eval("quickadd", "return window.__focus")).length, before.page, "no focus-changed");
  });

  it("logs the panel's key changes and reports them to the quick-add page", async () => {
    await app.invoke("main", "window.show");
    await app.invoke("main", "window.set_focus");
    await waitFor(() => count(app.home, "panel resigned key") >= 1, { what: '"panel resigned key"' });
    await waitFor(async () => (await app.eval("quickadd", "return window.__focus")).includes(false), {
      what: "focus-changed false in the quick-add page",
    });
    const focus = await app.eval("quickadd", "return window.__focus");
    assert.equal(focus[0], true);
    // One report per change: the page hears of each change once.
    const changes = logLines(app.home).filter(
      (l) => l.message === "panel became key" || l.message === "panel resigned key",
    );
    assert.deepEqual(
      focus,
      changes.map((l) => l.message === "panel became key"),
    );
  });
});

describe("changing the quick-add shortcut", () => {
  let bus, app, holder;
  const savedText = '{\n  "quick_add_shortcut": "CommandOrControl+Shift+T"\n}';
  before(async () => {
    bus = await startBus();
    const home = freshHome();
    writeSettings(home, savedText);
    app = await start(bus, home);
    // Another X client holds Control+Alt+K, as another application's shortcut would.
    holder = spawn(HOLD_KEY, ["control+alt", "k"], { stdio: ["pipe", "pipe", "inherit"] });
    await new Promise((resolve, reject) => {
      holder.stdout.once("data", (d) =>
        String(d).startsWith("held") ? resolve() : reject(new Error(String(d))),
      );
      holder.once("exit", (code) => reject(new Error(`vl_hold_key exited with ${code}`)));
      // Not built (only the application was): fail at once instead of waiting for the timeout.
      holder.once("error", (e) => reject(new Error(`cannot start ${HOLD_KEY}: ${e.message}`)));
    });
  });
  after(async () => {
    holder?.stdin.end();
    await app?.stop();
    await bus?.stop();
  });

  it("rejects a combination held by another client, leaves settings.json alone and no shortcut registered", async () => {
    const r = await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Control+Alt+K" });
    assert.deepEqual(r, { ok: false, error: "Unable to register hotkey: XGrabKey failed for KeyK" });
    assert.equal(readFileSync(settingsPath(app.home), "utf8"), savedText);

    // Neither the old nor the new combination shows the panel now ...
    await xdotool("key", "ctrl+shift+t");
    await xdotool("key", "ctrl+alt+k");
    // ... as the next working shortcut proves: its press comes after theirs.
    const ok = await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Alt+Space" });
    assert.deepEqual(ok, { ok: true, value: null });
    await pressAndWaitForShow(app, "alt+space", 1);
    assert.deepEqual(await seen(app), [null]);
  });

  it("saves the new text as received before answering, and drops the old combination", async () => {
    await app.invoke("quickadd", "window.hide");
    const r = await app.invoke("main", "set_quick_add_shortcut", { accelerator: "alt + SPACE" });
    assert.deepEqual(r, { ok: true, value: null });
    assert.deepEqual(JSON.parse(readFileSync(settingsPath(app.home), "utf8")), {
      quick_add_shortcut: "alt + SPACE",
    });

    await xdotool("key", "ctrl+shift+t"); // the old one: nothing
    await pressAndWaitForShow(app, "alt+space", 2);
    assert.equal(count(app.home, "showed quick-add panel"), 2);
  });

  it("rejects a text the parser refuses with its message and keeps the saved value", async () => {
    const r = await app.invoke("quickadd", "set_quick_add_shortcut", { accelerator: "Alt+F25" });
    assert.deepEqual(r, {
      ok: false,
      error: `Couldn't recognize "F25" as a valid key for hotkey, if you feel like it should be, please report this to ${TRACKER}`,
    });
    assert.deepEqual(JSON.parse(readFileSync(settingsPath(app.home), "utf8")), {
      quick_add_shortcut: "alt + SPACE",
    });
  });
});

describe("the shortcut chosen at start-up", () => {
  let bus;
  before(async () => {
    bus = await startBus();
  });
  after(async () => {
    await bus?.stop();
  });

  const cases = [
    {
      saved: '{"quick_add_shortcut":"Nope+Z"}',
      stderr: `Quick-add shortcut 'Nope+Z' failed to register (Couldn't recognize "Nope" as a valid key for hotkey, if you feel like it should be, please report this to ${TRACKER}); using default\n`,
    },
    { saved: '{"quick_add_shortcut":5}', stderr: "" },
  ];
  for (const { saved, stderr } of cases) {
    it(`starts with ${saved}: ${stderr ? "one message, then" : "silently"} the default shortcut`, async () => {
      const home = freshHome();
      writeSettings(home, saved);
      const app = await start(bus, home);
      try {
        await pressAndWaitForShow(app, "ctrl+shift+t", 1);
        const lines = app.output.stderr.split(/(?<=\n)/).filter((l) => l.includes("Quick-add shortcut"));
        assert.deepEqual(lines, stderr ? [stderr] : []);
        assert.equal(readFileSync(settingsPath(home), "utf8"), saved, "the saved value stays as it was");
      } finally {
        await app.stop();
      }
    });
  }
});

describe("files dragged onto the windows", () => {
  let bus, app, file;
  before(async () => {
    bus = await startBus();
    app = await start(bus);
    file = join(app.home.HOME, "photo.png");
    writeFileSync(file, "not really a picture");
    // Every drag-and-drop event each page receives.
    for (const label of ["main", "quickadd"])
      await app.eval(
        label,
        `window.__drags = [];
         for (const type of ['dragenter', 'dragover', 'drop'])
           addEventListener(type, e => window.__drags.push(e.type), true);
         return true`,
      );
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
  });

  const drags = (label) => app.eval(label, "return window.__drags");

  /**
   * Drags the file from a drag source in the screen's corner to the middle of
   * the screen with the real pointer; `over` waits until the drag is there.
   */
  async function dragFile(over) {
    const source = spawn(DRAG_FILE, [file], { stdio: ["ignore", "pipe", "inherit"] });
    let said = "";
    source.stdout.on("data", (d) => (said += d));
    try {
      await waitFor(() => said.includes("ready"), { what: "the drag source" });
      await xdotool("mousemove", "--sync", "50", "50");
      await xdotool("mousedown", "1");
      for (const [x, y] of [[60, 60], [90, 90], [300, 300], [630, 390], [640, 400]])
        await xdotool("mousemove", "--sync", String(x), String(y));
      await over();
      await xdotool("mouseup", "1");
      await waitFor(() => said.includes("ended"), { what: "the end of the drag" });
    } finally {
      source.kill();
    }
  }

  it("the companion window keeps dragged files from its page; the panel hands them to its page", async () => {
    // The companion window, in the middle of the screen: its shell keeps file drops.
    await dragFile(async () => {
      // A few more moves over the window before the release, as a hand would make.
      for (const [x, y] of [[645, 405], [640, 400], [645, 405]])
        await xdotool("mousemove", "--sync", String(x), String(y));
      await app.eval("main", "return true");
    });
    assert.deepEqual(await drags("main"), []);
    assert.equal(await app.eval("main", "return location.href"), "velbrook://localhost/index.html");

    // The same drag over the panel, above it: its page is handed the drag.
    await pressAndWaitForShow(app, "ctrl+shift+t", 1);
    await dragFile(() =>
      waitFor(async () => (await drags("quickadd")).includes("dragover"), { what: "the drag over the panel's page" }),
    );
    assert.equal((await drags("quickadd"))[0], "dragenter");
    assert.deepEqual(await drags("main"), []);
  });
});
