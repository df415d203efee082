// The person records a new quick-add shortcut on the settings screen: it works
// at once, the old one no longer does, and it is still there after a restart.
// Super is recorded as Super, and a shortcut that would take ordinary typing
// is refused on screen while the one in force keeps working.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launchApp, sleep, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { byText, click, key, signInByKeyboard } from "./lib/person.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

describe("recording a new quick-add shortcut", () => {
  let svc, bus, home, keyring, app;
  const panelVisible = async () => (await app.window("quickadd")).visible;
  const hidePanel = () => app.invoke("quickadd", "window.hide");
  const settingsFile = () => join(home.XDG_DATA_HOME, "dev.velbrook.companion", "settings.json");
  const shown = () => app.eval("main", "return document.querySelector('.shortcut-btn')?.textContent");
  async function record(keys, shownBefore, shownAfter) {
    await click(app, "main", byText("button.shortcut-btn", shownBefore), "Velbrook");
    await waitFor(() => app.eval("main", "return !!document.querySelector('.shortcut-btn.recording')"), {
      what: "recording",
    });
    await key(keys);
    await waitFor(async () => (await shown()) === shownAfter, { what: `${shownAfter} shown` });
  }

  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    app = await launchApp({ bus, home });
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => app.eval("main", "return !!document.querySelector('.user-info')"), { what: "the settings screen" });
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("fits the settings screen in its window without scrolling", async () => {
    const size = await app.eval("main", "const d = document.documentElement; return [d.scrollHeight, d.clientHeight]");
    assert.ok(size[0] <= size[1], `content ${size[0]} px in ${size[1]} px`);
  });

  it("takes the pressed combination, which works at once and replaces the old one", async () => {
    await click(app, "main", byText("button.shortcut-btn", "Ctrl+Shift+T"), "Velbrook");
    await waitFor(() => app.eval("main", "return document.querySelector('.shortcut-btn.recording')?.textContent === 'Press keys…'"), {
      what: "recording",
    });
    await key("ctrl+alt+k");
    await waitFor(() => app.eval("main", "return document.querySelector('.shortcut-btn')?.textContent === 'Ctrl+Alt+K'"), {
      what: "the new shortcut shown",
    });
    const settings = JSON.parse(readFileSync(settingsFile(), "utf8"));
    assert.deepEqual(settings, { quick_add_shortcut: "Control+Alt+K" });

    await key("ctrl+shift+t");
    await sleep(500);
    assert.equal(await panelVisible(), false, "the old combination no longer shows the panel");
    await key("ctrl+alt+k");
    await waitFor(panelVisible, { what: "the panel on the new combination" });
    await hidePanel();
  });

  it("is registered again after a restart", async () => {
    await app.stop();
    app = await launchApp({ bus, home });
    await app.pageReady("quickadd");
    assert.doesNotMatch(app.output.stderr, /Quick-add shortcut/);
    await key("ctrl+alt+k");
    await waitFor(panelVisible, { what: "the panel after the restart" });
  });

  it("records Super as Super, and refuses on screen what would take typing", async () => {
    await hidePanel(); // shown by the test before
    await app.pageReady("main");
    await waitFor(() => app.eval("main", "return !!document.querySelector('.user-info')"), { what: "the settings screen" });
    await record("super+shift+k", "Ctrl+Alt+K", "Super+Shift+K");
    assert.deepEqual(JSON.parse(readFileSync(settingsFile(), "utf8")), { quick_add_shortcut: "Super+Shift+K" });
    await key("super+shift+k");
    await waitFor(panelVisible, { what: "the panel on Super+Shift+K" });
    await hidePanel();

    for (const [keys, text] of [
      ["shift+k", "Shift+K"],
      ["k", "K"],
    ]) {
      await record(keys, "Super+Shift+K", "Super+Shift+K");
      const refusal = await waitFor(() => app.eval("main", "return document.querySelector('#shortcut-error')?.textContent"), {
        what: `the refusal of ${text}`,
      });
      assert.equal(refusal, `"${text}" would take ordinary typing in every program: hold Ctrl, Alt or Super with it, or use an F-key`);
      assert.deepEqual(JSON.parse(readFileSync(settingsFile(), "utf8")), { quick_add_shortcut: "Super+Shift+K" });
    }
    // the shortcut in force still works
    await key("super+shift+k");
    await waitFor(panelVisible, { what: "the panel on Super+Shift+K after the refusals" });
    await hidePanel();
  });

  it("refuses at start a saved shortcut that would take typing and uses the default", async () => {
    await app.stop();
    writeFileSync(settingsFile(), JSON.stringify({ quick_add_shortcut: "Shift+K" }));
    app = await launchApp({ bus, home });
    await app.pageReady("quickadd");
    assert.match(
      app.output.stderr,
      /Quick-add shortcut 'Shift\+K' failed to register \("Shift\+K" would take ordinary typing in every program: .*\); using default/,
    );
    await key("ctrl+shift+t");
    await waitFor(panelVisible, { what: "the panel on the default shortcut" });
    // The settings screen shows the shortcut that works, not the refused text still saved.
    await waitFor(async () => (await shown()) === "Ctrl+Shift+T", { what: "the default shown on the settings screen" });
    assert.deepEqual(JSON.parse(readFileSync(settingsFile(), "utf8")), { quick_add_shortcut: "Shift+K" });
  });
});
