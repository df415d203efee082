// The quick-add shortcut on a Wayland desktop, where the desktop binds keys
// through its portal: Debian's xdg-desktop-portal with a stand-in desktop
// behind it, the application native on a headless sway.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchApp, startBus, startWayland, waitFor } from "./lib/harness.mjs";
import { startShortcutsPortal } from "../fakes/fakes.mjs";

const IDENTIFIER = "dev.velbrook.companion";
const HINT =
  "Global shortcuts are not available on this desktop: bind 'velbrook-desktop --quick-add' to a key in the desktop's keyboard settings";

describe("the quick-add shortcut through the desktop portal", () => {
  let wayland, bus, portal, app;
  const start = async () => {
    app = await launchApp({ bus, env: wayland.env });
    await app.pageReady("main");
    await app.pageReady("quickadd");
    await app.eval(
      "quickadd",
      "window.__shows = 0; window.__VELBROOK__.listen('quickadd:show', () => window.__shows++); return true",
    );
  };
  const status = async () => (await app.invoke("main", "quick_add_shortcut_status")).value;
  const shows = () => app.eval("quickadd", "return window.__shows");
  const panelFocused = async () =>
    JSON.stringify(await wayland.windows()) === JSON.stringify([["Quick Add Task", IDENTIFIER, true]]);
  const panelGone = async () => !(await wayland.windows()).some(([title]) => title === "Quick Add Task");
  const shortcutLines = () => app.output.stderr.split("\n").filter((l) => /shortcut/i.test(l));

  before(async () => {
    wayland = await startWayland();
    bus = await startBus();
    portal = await startShortcutsPortal(bus);
    await start();
  });
  after(async () => {
    await app?.stop();
    await portal?.stop();
    await bus?.stop();
    await wayland?.stop();
  });

  it("binds the shortcut 'quick-add' at its converted trigger, and shows the key the desktop bound", async () => {
    const [bind] = await portal.waitBinds(1);
    assert.deepEqual(bind.shortcuts, [
      ["quick-add", { description: "Show the quick-add panel", preferred_trigger: "CTRL+SHIFT+t" }],
    ]);
    assert.deepEqual(await status(), {
      available: true,
      command: "velbrook-desktop --quick-add",
      accelerator: "CommandOrControl+Shift+T",
      trigger: "Ctrl+Shift+T",
    });
    assert.deepEqual(shortcutLines(), []);
  });

  it("Activated brings up the panel focused, and typing lands in it; focus elsewhere hides it", async () => {
    await app.invoke("main", "window.hide");
    await waitFor(async () => (await wayland.windows()).length === 0, { what: "main unmapped" });
    await portal.activate(portal.binds()[0].session, "quick-add");
    await waitFor(panelFocused, { what: "the panel, alone and focused" });
    await wayland.type("portal");
    await waitFor(async () => (await app.eval("quickadd", "return document.activeElement?.value")) === "portal", {
      what: "typed text in the panel's focused field",
    });
    // Another window of the desktop takes the focus: the panel hides itself.
    await app.invoke("main", "window.show");
    await app.invoke("main", "window.set_focus");
    await waitFor(panelGone, { what: "the panel hidden after losing focus" });
    await app.invoke("main", "window.hide");
  });

  it("ignores Activated for another shortcut or another session", async () => {
    const { session } = portal.binds()[0];
    const before = await shows();
    await portal.activate(session, "quick-add-other");
    await portal.activate(`${session}x`, "quick-add");
    // Signals arrive in order: once this one has shown the panel, the two before it were handled.
    await portal.activate(session, "quick-add");
    await waitFor(async () => (await shows()) > before, { what: "the panel shown" });
    assert.equal(await shows(), before + 1);
    await app.invoke("quickadd", "window.hide");
  });

  it("a shortcut changed on the settings screen is bound anew, and the old session closed", async () => {
    const [first] = portal.binds();
    assert.deepEqual(await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Alt+Space" }), {
      ok: true,
      value: null,
    });
    const [, second] = await portal.waitBinds(2);
    assert.equal(second.shortcuts[0][1].preferred_trigger, "ALT+space");
    assert.notEqual(second.session, first.session);
    await waitFor(() => portal.closes().includes(first.session), { what: "the first session closed" });
    assert.equal((await status()).trigger, "Alt+space");

    const before = await shows();
    await portal.activate(second.session, "quick-add");
    await waitFor(async () => (await shows()) === before + 1, { what: "the panel on the new binding" });
    await app.invoke("quickadd", "window.hide");
  });

  it("follows a key changed in the desktop's own settings", async () => {
    const { session } = portal.binds().at(-1);
    await portal.rebound(session, "quick-add", "Super+K");
    await waitFor(async () => (await status()).trigger === "Super+K", { what: "the desktop's new key" });
  });

  it("a key the desktop declines is an error for that key only; the next change binds again", async () => {
    await portal.answer("cancel");
    assert.deepEqual(await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Control+Alt+K" }), {
      ok: false,
      error: "Unable to register hotkey: the desktop did not bind CTRL+ALT+k",
    });
    assert.deepEqual(await status(), {
      available: true,
      command: "velbrook-desktop --quick-add",
      accelerator: null,
      trigger: null,
    });
    await portal.answer("ok");
    assert.equal((await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Control+Alt+K" })).ok, true);
    assert.equal((await status()).trigger, "Ctrl+Alt+K");
  });

  // What the application says of each failure: the portal's error, or the bound on waiting.
  const failures = {
    error: "the desktop portal failed BindShortcuts: it ended the request (response 2)",
    never: "the desktop portal failed BindShortcuts: no answer within 5000 ms",
  };
  for (const [answer, why] of Object.entries(failures)) {
    it(`a desktop whose portal answers BindShortcuts with ${answer === "error" ? "an error" : "nothing"} gets the hint`, async () => {
      // Without a tray on the bus, the menu-bar icon waits for one quietly.
      assert.doesNotMatch(app.output.stderr, /CRITICAL|WARNING/);
      await app.stop();
      await portal.answer(answer);
      const binds = portal.binds().length;
      await start();
      await portal.waitBinds(binds + 1);
      await waitFor(async () => (await status()).available === false, { timeout: 15000, what: "no shortcut" });
      assert.deepEqual(await status(), {
        available: false,
        command: "velbrook-desktop --quick-add",
        accelerator: null,
        trigger: null,
      });
      assert.equal(shortcutLines().at(-1), HINT);
      assert.deepEqual(await app.invoke("main", "set_quick_add_shortcut", { accelerator: "Alt+Space" }), {
        ok: false,
        error: `Global shortcuts are not available on this desktop (${why})`,
      });
    });
  }
});
