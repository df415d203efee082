// The person records a new quick-add shortcut on the settings screen: it works
// at once, the old one no longer does, and it is still there after a restart.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launchApp, sleep, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { byText, click, key, signInByKeyboard } from "./lib/person.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

describe("recording a new quick-add shortcut", () => {
  let svc, bus, home, keyring, app;
  const panelVisible = async () => (await app.window("quickadd")).visible;
  const hidePanel = () => app.invoke("quickadd", "window.hide");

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

  it("takes the pressed combination, which works at once and replaces the old one", async () => {
    await click(app, "main", byText("button.shortcut-btn", "⌘⇧T"), "Velbrook");
    await waitFor(() => app.eval("main", "return document.querySelector('.shortcut-btn.recording')?.textContent === 'Press keys…'"), {
      what: "recording",
    });
    await key("ctrl+alt+k");
    await waitFor(() => app.eval("main", "return document.querySelector('.shortcut-btn')?.textContent === '⌃⌥K'"), {
      what: "the new shortcut shown",
    });
    const settings = JSON.parse(readFileSync(join(home.XDG_DATA_HOME, "dev.velbrook.companion", "settings.json"), "utf8"));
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
});
