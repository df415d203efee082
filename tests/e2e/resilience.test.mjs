// The application under hostile input and failure, on the real binary: a
// storage reply that is not UTF-8, pages that are not its own reaching for the
// bridge, and a web process that dies under the pages.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import https from "node:https";
import { join } from "node:path";
import { freshHome, launchApp, run, startBus, startKeyring, waitFor, ROOT } from "./lib/harness.mjs";
import { signInByKeyboard } from "./lib/person.mjs";
import { startNotificationServer } from "../fakes/fakes.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const connected = "return document.querySelector('.status-badge')?.textContent.trim() === 'Connected'";

/** The pid of the application's web process (one serves both windows). */
function webProcess(appPid) {
  for (const d of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) !== appPid) continue;
      if (readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0")[0].endsWith("/WebKitWebProcess")) return Number(d);
    } catch {
      // ended meanwhile
    }
  }
  return null;
}

/** Object storage (the local deployment's https://*.localhost:4312) answering with raw header bytes. */
async function startStorage() {
  const { stdout } = await run("bash", [join(ROOT, "tools", "test-certs.sh")]);
  const dir = stdout.trim();
  const server = https.createServer({ cert: readFileSync(join(dir, "server.pem")), key: readFileSync(join(dir, "server.key")) }, (req, res) => {
    // Node writes header values as Latin-1: "é" leaves as the single byte 0xE9.
    res.writeHead(200, { "Content-Type": "text/plain", "Content-Disposition": 'attachment; filename="café.txt"' });
    res.end("stored");
  });
  await new Promise((resolve) => server.listen(4312, "127.0.0.1", resolve));
  return { ca: join(dir, "ca.pem"), close: () => new Promise((r) => server.close(r)) };
}

describe("hostile input and failures", () => {
  let svc, bus, home, keyring, notifications, storage, app;
  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    storage = await startStorage();
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    notifications = await startNotificationServer(bus);
    // A development variable left in the environment, even empty, opens nothing.
    app = await launchApp({ bus, home, env: { VELBROOK_CA_FILE: storage.ca, VELBROOK_DEV_SERVER: "" } });
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => app.eval("main", connected), { what: "Connected" });
    await app.pageReady("quickadd");
  });
  after(async () => {
    await app?.stop();
    await notifications?.stop();
    await keyring?.stop();
    await bus?.stop();
    await storage?.close();
    await svc?.close();
  });

  it("answers the page with a storage reply whose header is not UTF-8, and goes on", async () => {
    const head = await app.eval(
      "main",
      `const v = window.__VELBROOK__;
       const rid = await v.invoke("http.fetch", { method: "GET", url: "https://storage.localhost:4312/file", headers: [] });
       return await v.invoke("http.fetch_send", { rid });`,
    );
    assert.equal(head.status, 200);
    const disposition = head.headers.find(([name]) => name.toLowerCase() === "content-disposition");
    assert.deepEqual(disposition, ["Content-Disposition", 'attachment; filename="caf\uFFFD.txt"']);
    assert.deepEqual(await app.invoke("quickadd", "app.version"), { ok: true, value: "0.1.17" });
    assert.equal(app.exitInfo, null);
  });

  it("keeps its windows on its own page and answers only that page", async () => {
    // A refused navigation leaves no trace in the page: give an allowed one the
    // time to replace the document (both servers answer in milliseconds).
    for (const foreign of ["velbrook://evil.example/index.html", "http://127.0.0.1:4311/"]) {
      await app.eval("quickadd", `location.href = ${JSON.stringify(foreign)}; return null`);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await app.eval("quickadd", "return location.href"), "velbrook://localhost/index.html", foreign);
    }
    const raw = await app.eval(
      "main",
      `try { return await window.webkit.messageHandlers.velbrook.postMessage({ cmd: "credentials.get", args: {} }); }
       catch (e) { return "refused: " + (e.message ?? e); }`,
    );
    assert.equal(raw, "refused: Command credentials.get not allowed by ACL");
  });

  it("brings the pages back when their web process dies, and the companion reconnects", async () => {
    const crashes = () => app.output.stderr.split("\n").filter((l) => l.startsWith("the page of the ")).sort();
    const killed = webProcess(app.child.pid);
    assert.ok(killed, "a web process serves the pages");
    process.kill(killed, "SIGKILL");
    await waitFor(() => crashes().length === 2, { what: "the crash lines" });
    assert.deepEqual(crashes(), [
      "the page of the main window crashed; loading it again",
      "the page of the quickadd window crashed; loading it again",
    ]);
    await app.pageReady("main");
    await app.pageReady("quickadd");
    await waitFor(() => app.eval("main", connected), { what: "Connected again" });
    assert.notEqual(webProcess(app.child.pid), killed);

    // The real-time channel relays again.
    const before = notifications.notifies.length;
    svc.control.push({ id: "n-after-crash", type: "dm_received", title: "Ana Lima", body: "Still there?" });
    const shown = (await notifications.waitNotifies(before + 1))[before];
    assert.equal(shown.summary, "Ana Lima");
    assert.equal(app.exitInfo, null);
  });
});
