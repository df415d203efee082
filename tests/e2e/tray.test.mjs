// The menu-bar icon and the windows' lifecycle as a user meets them: the tray
// (a fake StatusNotifierWatcher and host on a private bus) draws the exported
// icon and menu and clicks its items; windows are closed the way a window
// manager closes them; keys come through the X server.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, run, startBus, waitFor } from "./lib/harness.mjs";
import { closeLikeAUser, startTray } from "../fakes/fakes.mjs";

const IDENTIFIER = "dev.velbrook.companion";
const MENU = ["Quick add task", "Settings", "Quit Velbrook"];

const xdotool = (...args) => run("xdotool", args);
const labels = async (app) => (await app.windows()).map((w) => w.label);

async function start(bus) {
  const app = await launchApp({ bus });
  await app.pageReady("main");
  await app.pageReady("quickadd");
  // Every quickadd:show the quick-add page receives.
  await app.eval(
    "quickadd",
    "window.__shows = 0; window.__VELBROOK__.listen('quickadd:show', () => window.__shows++); return true",
  );
  return app;
}
const shows = (app) => app.eval("quickadd", "return window.__shows");

describe("menu-bar icon", () => {
  let bus, tray, app;
  before(async () => {
    bus = await startBus();
    tray = await startTray(bus);
    app = await start(bus);
    await tray.waitRegistered();
  });
  after(async () => {
    await app?.stop();
    await tray?.stop();
    await bus?.stop();
  });

  it("shows the symbolic monogram alone, from the icon theme beside the binary", async () => {
    const { props } = await tray.request("props");
    assert.equal(props.Id, IDENTIFIER);
    assert.equal(props.Status, "Active");
    assert.equal(props.IconName, "velbrook-tray-symbolic");
    const svg = join(props.IconThemePath, "hicolor", "scalable", "status", "velbrook-tray-symbolic.svg");
    assert.ok(existsSync(svg), svg);
    assert.match(readFileSync(svg, "utf8"), /<path /);
    assert.equal(props.XAyatanaLabel, ""); // no text beside the icon
    assert.equal(props.ToolTip, undefined);
  });

  it("draws nothing of it in the shell: the SVG renderer and the icon theme stay out, windows' icon included", async () => {
    // The tray draws the icon from its theme; the windows' icon comes from the program's own pictures.
    // Rendering either SVG here would load librsvg and libxml2 into the shell for good (6 MiB), and
    // a lookup in the icon theme keeps the theme's index mapped and GTK's lookup code resident (2 MiB).
    const maps = readFileSync(`/proc/${app.child.pid}/maps`, "utf8");
    assert.equal(maps.includes("librsvg"), false);
    assert.equal(maps.includes("icon-theme.cache"), false);
  });

  it("offers exactly three plain items, in order", async () => {
    const { items } = await tray.request("layout");
    assert.deepEqual(
      items.map((i) => [i.label, i.visible, i.enabled, i.type, i.shortcut.length]),
      MENU.map((l) => [l, true, true, "standard", 0]),
    );
  });

  it("Settings shows and focuses the companion window after the page hid it", async () => {
    assert.deepEqual(await app.invoke("main", "window.hide"), { ok: true, value: null });
    await waitFor(async () => !(await app.window("main")).visible, { what: "main hidden" });
    await tray.click("Settings");
    await waitFor(
      async () => {
        const main = await app.window("main");
        return main.visible && main.focused;
      },
      { what: "main shown and focused" },
    );
  });

  it("Quick add task shows the panel and tells its page, every time", async () => {
    await tray.click("Quick add task");
    await waitFor(async () => (await app.window("quickadd")).visible && (await shows(app)) === 1, {
      what: "the panel shown once",
    });
    await tray.click("Quick add task");
    await waitFor(async () => (await shows(app)) === 2, { what: "quickadd:show again" });
    assert.equal((await app.window("quickadd")).visible, true);
  });

  it("Settings brings the companion window back to the front", async () => {
    await tray.click("Settings");
    await waitFor(async () => (await app.window("main")).focused, { what: "main focused" });
    assert.equal((await app.window("main")).visible, true);
  });

  it("closing the companion window ends it for good; the icon keeps working", async () => {
    assert.deepEqual(await app.invoke("quickadd", "window.hide"), { ok: true, value: null });
    await closeLikeAUser((await app.window("main")).xid);
    await waitFor(async () => (await labels(app)).join() === "quickadd", { what: "main gone" });
    const before = await shows(app);
    await tray.click("Settings"); // finds no companion window: nothing happens
    await tray.click("Quick add task");
    await waitFor(async () => (await app.window("quickadd")).visible && (await shows(app)) === before + 1, {
      what: "the panel after main closed",
    });
    assert.deepEqual(await labels(app), ["quickadd"]);
    assert.equal(app.exitInfo, null);
  });

  it("Quit Velbrook ends the application with status 0 after saving the stores", async () => {
    const set = await app.eval(
      "quickadd",
      `const rid = await window.__VELBROOK__.invoke("store.load", { path: "settings.json" });
       await window.__VELBROOK__.invoke("store.set", { rid, key: "quit_probe", value: "saved on the way out" });
       return true`,
    );
    assert.equal(set, true);
    await tray.click("Quit Velbrook");
    assert.deepEqual(await waitFor(() => app.exitInfo, { what: "the exit" }), { code: 0, signal: null });
    const saved = JSON.parse(readFileSync(join(app.home.XDG_DATA_HOME, IDENTIFIER, "settings.json"), "utf8"));
    assert.equal(saved.quit_probe, "saved on the way out");
    await waitFor(() => tray.events().some((e) => e.event === "unregistered"), { what: "the icon removed" });
  });
});

describe("menu-bar icon when the tray starts after the application", () => {
  let bus, tray, app;
  before(async () => {
    bus = await startBus();
    app = await start(bus);
  });
  after(async () => {
    await app?.stop();
    await tray?.stop();
    await bus?.stop();
  });

  it("appears as soon as a tray host is there", async () => {
    tray = await startTray(bus);
    await tray.waitRegistered();
    assert.deepEqual(await tray.labels(), MENU);
  });
});

describe("window keys", () => {
  let bus, app;
  before(async () => {
    bus = await startBus();
    app = await start(bus);
    // The sign-in screen focuses its e-mail field once drawn; the fields of
    // the test take the focus after that, not before it.
    await waitFor(() => app.eval("main", "return document.activeElement?.matches('input[type=email]') ?? false"), {
      what: "the sign-in screen's e-mail field focused",
    });
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
  });

  /** Focuses the window `label`, then the first of two fresh fields in its page. */
  async function fields(label) {
    await app.eval(
      label,
      `for (const id of ["vl-b", "vl-a"]) {
         document.getElementById(id)?.remove();
         const i = document.createElement("input"); i.id = id;
         document.body.prepend(i);
       }
       return true`,
    );
    await xdotool("windowfocus", "--sync", String((await app.window(label)).xid));
    await waitFor(
      () =>
        app.eval(
          label,
          "document.getElementById('vl-a').focus(); return document.hasFocus() && document.activeElement.id === 'vl-a'",
        ),
      { what: `the field in ${label}` },
    );
  }
  const value = (label, id) => app.eval(label, `return document.getElementById("${id}").value`);
  const focusField = (label, id) => app.eval(label, `document.getElementById("${id}").focus(); return true`);

  for (const label of ["main", "quickadd"]) {
    it(`copy, cut, paste, select all, undo and redo work in ${label}`, async () => {
      if (label === "quickadd") await app.invoke("main", "window.show", { label: "quickadd" });
      await fields(label);
      await xdotool("type", "--delay", "10", "hello world");
      await waitFor(async () => (await value(label, "vl-a")) === "hello world", { what: "typed text" });
      await xdotool("key", "ctrl+a", "ctrl+c");
      await focusField(label, "vl-b");
      await xdotool("key", "ctrl+v");
      await waitFor(async () => (await value(label, "vl-b")) === "hello world", { what: "pasted text" });
      await xdotool("key", "ctrl+z");
      await waitFor(async () => (await value(label, "vl-b")) === "", { what: "undone paste" });
      await xdotool("key", "ctrl+shift+z");
      await waitFor(async () => (await value(label, "vl-b")) === "hello world", { what: "redone paste" });
      await focusField(label, "vl-a");
      await xdotool("key", "ctrl+a", "ctrl+x");
      await waitFor(async () => (await value(label, "vl-a")) === "", { what: "cut text" });
      await focusField(label, "vl-b");
      await xdotool("key", "ctrl+a", "ctrl+v");
      await waitFor(async () => (await value(label, "vl-b")) === "hello world", {
        what: "pasted over the selection",
      });
    });
  }

  it("ctrl+q ends the application with status 0", async () => {
    await xdotool("windowfocus", "--sync", String((await app.window("main")).xid));
    await xdotool("key", "ctrl+q");
    assert.deepEqual(await waitFor(() => app.exitInfo, { what: "the exit" }), { code: 0, signal: null });
  });
});
