// One session shared by two windows against a service whose refresh tokens
// work once: an expired access token costs exactly one refresh, whichever
// window meets it first and however many requests meet it at once, and nobody
// is signed out while the refresh token is good.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchApp, freshHome, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { byText, click, key, signInByKeyboard, type } from "./lib/person.mjs";
import { startNotificationServer } from "../fakes/fakes.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const PANEL = "Quick Add Task";

describe("one session in two windows across token expiry", () => {
  let svc, bus, home, keyring, notifications, app;
  const refreshes = () => svc.control.requests().filter((r) => r.path === "/auth/refresh");
  const connected = () =>
    app.eval("main", "return document.querySelector('.status-badge')?.textContent.trim() === 'Connected'");
  /** Both windows hold a session: the settings screen in one, the form (not the sign-in view) in the other. */
  async function bothSignedIn() {
    assert.equal(await app.eval("main", "return !!document.querySelector('.user-info')"), true);
    assert.equal(await app.eval("quickadd", "return !!document.querySelector('.qa-input')"), true);
    assert.equal(await app.eval("quickadd", "return !document.querySelector('.qa-signin-form')"), true);
    const stored = await app.invoke("main", "credentials.get", { key: "refresh_token" });
    assert.equal(typeof stored.value, "string", "the stored session is still there");
  }

  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    notifications = await startNotificationServer(bus);
    app = await launchApp({ bus, home });
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(connected, { what: "Connected" });
  });
  after(async () => {
    await app?.stop();
    await notifications?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("started after the access token expired, both windows stay signed in after one refresh", async () => {
    await app.stop();
    svc.control.expireTokens();
    const before = refreshes().length;
    app = await launchApp({ bus, home });
    await waitFor(connected, { what: "the channel connected with a renewed token", timeout: 20000 });
    // The panel's start resolves the personal list, which needs the session too.
    await waitFor(
      () => svc.control.requests().some((r) => r.path === "/pm/personal" && r.status === 200),
      { what: "the panel's personal list" },
    );
    await bothSignedIn();
    assert.equal(refreshes().length - before, 1, "exactly one refresh");
    assert.equal(refreshes().at(-1).status, 200);
  });

  it("choosing another list after expiry loads its people and labels after one refresh", async () => {
    await key("ctrl+shift+t");
    await waitFor(async () => (await app.window("quickadd")).visible, { what: "the panel" });
    await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-chip.active')?.textContent === '★ My Tasks'"), {
      what: "the panel aimed at the personal list",
    });
    await click(app, "quickadd", byText(".qa-chip", "More…"), PANEL);
    await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-search')"), {
      what: "the picker's search field",
    });
    await type("Backlog");
    const option = byText(".qa-menu .qa-opt .qa-opt-main", "Backlog");
    await waitFor(() => app.eval("quickadd", `return !!${option}`), { what: "Backlog in the picker" });
    svc.control.expireTokens();
    const before = refreshes().length;
    await click(app, "quickadd", option, PANEL);

    const loaded = (path) => svc.control.requests().some((r) => r.path === path && r.status === 200);
    await waitFor(() => loaded("/pm/lists/L-backlog/assignable-users") && loaded("/pm/labels?list_id=L-backlog"), {
      what: "the people and labels of Backlog",
    });
    await bothSignedIn();
    assert.equal(refreshes().length - before, 1, "exactly one refresh");
  });

  it("the channel reconnecting later with its expired token takes the pair the panel renewed", async () => {
    // The companion window still holds the token that expired before the panel's refresh.
    const before = refreshes().length;
    const [dropped] = svc.control.sockets();
    svc.control.dropSockets();
    await waitFor(() => svc.control.sockets().some((s) => s.id !== dropped.id), {
      what: "the channel to reconnect",
      timeout: 20000,
    });
    await waitFor(connected, { what: "Connected" });
    await bothSignedIn();
    assert.equal(refreshes().length - before, 0, "no refresh: the stored pair is newer");
  });

  it("with the keyring locked, a renewal keeps the session for the run, keeps relaying and says it is unsaved", async () => {
    await keyring.lock();
    assert.equal((await app.invoke("main", "credentials.get", { key: "refresh_token" })).ok, false);
    const before = refreshes().length;
    svc.control.expireTokens({ drop: true });
    await waitFor(() => app.eval("main", "return !!document.querySelector('[role=alert]')?.textContent.startsWith('This session could not be saved')"), {
      what: "the unsaved-session notice",
      timeout: 20000,
    });
    await waitFor(connected, { what: "Connected with the renewed token", timeout: 20000 });
    assert.equal(refreshes().length - before, 1);

    svc.control.push({ id: "n-1", type: "mention", title: "Bo mentioned you" });
    await notifications.waitNotifies(1);
    assert.equal(notifications.notifies[0].summary, "Bo mentioned you");
    // The panel finds the renewed pair too, though the keyring could not take it.
    const renewed = await app.invoke("quickadd", "credentials.get", { key: "refresh_token" });
    assert.equal(renewed.ok, true);
    assert.equal(typeof renewed.value, "string");
    assert.equal(await app.eval("quickadd", "return !document.querySelector('.qa-signin-form')"), true);
  });
});

describe("signing in on a desktop without a keyring", () => {
  let svc, bus, home, app;

  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus(); // and no Secret Service on it
    home = freshHome();
    app = await launchApp({ bus, home });
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("says that no keyring runs, and stays signed in for the run without saving when asked", async () => {
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(
      () => app.eval("main", "return document.querySelector('.error')?.textContent.startsWith('No keyring is running')"),
      { what: "the no-keyring message" },
    );
    assert.equal(await app.eval("main", "return !!document.querySelector('.user-info')"), false);

    await click(app, "main", byText("button", "Stay signed in without saving"), "Velbrook");
    await waitFor(
      () =>
        app.eval(
          "main",
          "return document.querySelector('[role=alert]')?.textContent === 'This session could not be saved: sign in again after Velbrook restarts.'",
        ),
      { what: "the settings screen saying the session is not saved" },
    );
    assert.equal(await app.eval("main", "return !!document.querySelector('.user-info')"), true);
    await waitFor(
      () => app.eval("main", "return document.querySelector('.status-badge')?.textContent.trim() === 'Connected'"),
      { what: "Connected", timeout: 20000 },
    );
    // The panel finds the session for this run too.
    const held = await app.invoke("quickadd", "credentials.get", { key: "refresh_token" });
    assert.equal(held.ok, true);
    assert.equal(typeof held.value, "string");
  });
});
