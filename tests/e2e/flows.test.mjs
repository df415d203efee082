// A person's first day with the companion, on the real application: sign in,
// quick-add a task over another window, quit and come back still signed in.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launchApp, startBus, startKeyring, waitFor, ROOT } from "./lib/harness.mjs";
import { byText, click, key, screenshot, signInByKeyboard, type } from "./lib/person.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const DATA_DIR = (home) => join(home.XDG_DATA_HOME, "dev.velbrook.companion");
const readJson = (file) => JSON.parse(readFileSync(file, "utf8"));
// Screenshots of what the person sees; UPDATE_SCREENSHOTS=1 refreshes the README's copies.
const SHOTS = process.env.UPDATE_SCREENSHOTS ? join(ROOT, "docs", "screenshots") : join(ROOT, "build", "screenshots");
mkdirSync(SHOTS, { recursive: true });

describe("first day with the companion", () => {
  let svc, bus, home, keyring, app, other, compositor;
  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    app = await launchApp({ bus, home });
    await app.pageReady("main");
  });
  after(async () => {
    other?.kill();
    compositor?.kill();
    await app?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("first start shows the sign-in screen; signing in shows the name and Connected", async () => {
    const heading = await waitFor(() => app.eval("main", "return document.querySelector('.card p')?.textContent"), {
      what: "the sign-in screen",
    });
    assert.equal(heading, "Sign in to receive desktop notifications");
    await screenshot(join(SHOTS, "sign-in.png"), "Velbrook");
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => app.eval("main", "return document.querySelector('.status-badge')?.textContent.trim() === 'Connected'"), {
      what: "the Connected badge",
    });
    const user = await app.eval("main", "return document.querySelector('.user-info').textContent");
    assert.equal(user, "Signed in as Demo User");
    await screenshot(join(SHOTS, "settings.png"), "Velbrook");
  });

  it("keeps the tokens out of auth.json: only the user fields are written", async () => {
    const file = join(DATA_DIR(home), "auth.json");
    await waitFor(() => existsSync(file), { what: "auth.json" });
    assert.deepEqual(Object.keys(readJson(file)).sort(), ["displayName", "userEmail", "userId"]);
    assert.doesNotMatch(readFileSync(file, "utf8"), /token/i);
  });

  it("the shortcut shows the panel over another window and a task is added with Enter", async () => {
    compositor = spawn("xcompmgr", [], { stdio: "ignore" }); // real transparency around the panel
    other = spawn("xmessage", ["-geometry", "900x700+0+0", "another application"], { stdio: "ignore" });
    await new Promise((r) => setTimeout(r, 500));
    await key("ctrl+shift+t");
    await waitFor(async () => (await app.window("quickadd")).visible, { what: "the panel" });
    // The compositor may come up just after the show: the panel then changes from opaque to see-through.
    await waitFor(() => app.eval("quickadd", "return !document.body.classList.contains('qa-opaque')"), {
      what: "the see-through panel",
    });
    await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-chip.active')?.textContent === '★ My Tasks'"), {
      what: "the panel aimed at the personal list",
    });
    await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-input')"), {
      what: "the title field focused",
    });
    await type("Prepare the demo");

    const pill = (text) => byText(".qa-attrs .qa-pill .qa-pill-label", text);
    await click(app, "quickadd", byText(".qa-chip", "More…"), "Quick Add Task");
    await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-search')"), {
      what: "the picker's search field focused",
    });
    await type("Backlog");
    await click(app, "quickadd", byText(".qa-menu .qa-opt .qa-opt-main", "Backlog"), "Quick Add Task");
    await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-chip.active')?.textContent === 'Backlog'"), {
      what: "Backlog selected",
    });
    await click(app, "quickadd", pill("Estimate"), "Quick Add Task");
    await type("2h");
    await key("Return");
    await click(app, "quickadd", pill("Labels"), "Quick Add Task");
    await click(app, "quickadd", byText(".qa-menu .qa-opt-row .qa-opt-main", "Bug"), "Quick Add Task");
    await screenshot(join(SHOTS, "quick-add-labels.png"), "Quick Add Task");
    await key("Escape");
    await click(app, "quickadd", pill("Mark complete"), "Quick Add Task");
    await click(app, "quickadd", pill("Time logged"), "Quick Add Task");
    await type("30m");
    await key("ctrl+Return");

    await waitFor(async () => !(await app.window("quickadd")).visible, { what: "the panel to hide", timeout: 8000 });
    const writes = svc.control
      .requests()
      .filter((r) => r.server === "api" && r.method !== "GET" && !r.path.startsWith("/auth"))
      .map((r) => `${r.method} ${r.path.replace(/\/pm\/tasks\/[^/]+/, "/pm/tasks/ID")}`);
    assert.deepEqual(writes, ["POST /pm/tasks", "POST /pm/tasks/ID/labels", "PUT /pm/tasks/ID", "POST /pm/tasks/ID/time-entries"]);
    const created = svc.control.requests().find((r) => r.method === "POST" && r.path === "/pm/tasks").body;
    assert.equal(created.title, "Prepare the demo");
    assert.equal(created.time_estimate, 120);
    const entry = svc.control.requests().find((r) => r.path.endsWith("/time-entries")).body;
    assert.equal(entry.duration_seconds, 1800);
    const label = svc.control.requests().find((r) => r.path.endsWith("/labels") && r.method === "POST").body;
    assert.deepEqual(label, { tag_id: "lb-bug" });
    const recents = join(DATA_DIR(home), "recents.json");
    await waitFor(() => existsSync(recents), { what: "recents.json" });
    assert.deepEqual(readJson(recents), { recentLists: [{ id: "L-backlog", name: "Backlog" }] });
  });

  it("after quitting and starting again the user is still signed in", async () => {
    const exit = await app.stop();
    assert.deepEqual(exit, { code: 0, signal: null });
    app = await launchApp({ bus, home });
    await waitFor(() => app.eval("main", "return document.querySelector('.user-info')?.textContent"), {
      what: "the settings screen",
    });
    const token = await app.invoke("main", "credentials.get", { key: "access_token" });
    assert.equal(token.ok, true);
    assert.equal(typeof token.value, "string");
    assert.ok(token.value.length > 10);
  });
});
