// Notifications from the service reach the desktop while the person works:
// pushed over the real-time channel, shown by the notification service, a
// click opens the web application; also with the companion window minimised,
// across a token expiry, and up to a refused refresh that signs out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchApp, freshHome, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { byText, click, signInByKeyboard } from "./lib/person.mjs";
import { openerStandIn, startNotificationServer } from "../fakes/fakes.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const WEB = "http://127.0.0.1:4311";

describe("notifications from the service", () => {
  let svc, bus, home, keyring, server, opener, app;
  let pushed = 0;
  /** Pushes one record and waits for the notification service to show it. */
  async function pushAndShow(record) {
    const before = server.notifies.length;
    svc.control.push({ id: `n-${++pushed}`, ...record });
    await server.waitNotifies(before + 1);
    return server.notifies[before];
  }

  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    server = await startNotificationServer(bus);
    opener = openerStandIn();
    app = await launchApp({ bus, home, env: opener.env });
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => app.eval("main", "return document.querySelector('.status-badge')?.textContent.trim() === 'Connected'"), {
      what: "Connected",
    });
  });
  after(async () => {
    await app?.stop();
    await server?.stop();
    opener?.remove();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("shows each pushed notification with its title and body; a click opens its page of the web application", async () => {
    const assigned = await pushAndShow({
      type: "task_assigned",
      title: "Ana assigned you “Ship 0.1.18”",
      body: "Due Friday",
      metadata: { workspace_id: "ws-1" },
    });
    assert.equal(assigned.summary, "Ana assigned you “Ship 0.1.18”");
    assert.equal(assigned.body, "Due Friday");
    const dm = await pushAndShow({ type: "dm_received", title: "Ana Lima", body: "" });
    assert.equal(dm.body, "Direct Message");

    await server.click(assigned.id);
    await waitFor(() => opener.runs().length === 1, { what: "the browser to open" });
    assert.deepEqual(opener.runs()[0].argv, [`${WEB}/app/workspace/ws-1?open_inbox=n-1`]);
    await server.click(dm.id);
    await waitFor(() => opener.runs().length === 2, { what: "the second link" });
    assert.deepEqual(opener.runs()[1].argv, [`${WEB}/app?open_inbox=n-2`]);
  });

  it("keeps notifying after Minimize to Tray", async () => {
    await click(app, "main", byText("button.btn-primary", "Minimize to Tray"), "Velbrook");
    await waitFor(async () => !(await app.window("main")).visible, { what: "the companion window to hide" });
    const n = await pushAndShow({ type: "mention", title: "Bo mentioned you" });
    assert.equal(n.body, "Mention");
  });

  it("renews an expired token by itself and keeps relaying", async () => {
    svc.control.expireTokens({ drop: true });
    await waitFor(() => svc.control.sockets().length === 1, { what: "the channel to reconnect", timeout: 20000 });
    const refreshes = svc.control.requests().filter((r) => r.path === "/auth/refresh");
    assert.ok(refreshes.length >= 1, "the channel refreshed its token");
    const n = await pushAndShow({ type: "task_due_soon", title: "Due soon: Ship 0.1.18", body: "in 1 hour" });
    assert.equal(n.body, "in 1 hour");
  });

  it("signs out to the sign-in screen when the refresh is refused", async () => {
    svc.control.refuseRefresh(true);
    svc.control.expireTokens({ drop: true });
    await waitFor(() => app.eval("main", "return document.querySelector('.card p')?.textContent === 'Sign in to receive desktop notifications'"), {
      what: "the sign-in screen",
      timeout: 20000,
    });
    const token = await app.invoke("main", "credentials.get", { key: "access_token" });
    assert.deepEqual(token, { ok: true, value: null });
  });
});
