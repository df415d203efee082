// Nothing typed into the quick-add panel is lost, on the real application
// against the local task service: a task entered while the service is down
// waits in outbox.json and reaches the service once it is back (across a
// restart too), a failed step leaves a draft that the next show brings back,
// a create that never answers is not queued, and a kill -9 at any point of
// sending the outbox leaves every queued task on the service exactly once.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshHome, launchApp, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { byText, click, key, signInByKeyboard, type } from "./lib/person.mjs";
import { startNotificationServer, startTray } from "../fakes/fakes.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const PANEL = "Quick Add Task";
const MENU = ["Quick add task", "Settings", "Quit Velbrook"];
const dataDir = (home) => join(home.XDG_DATA_HOME, "dev.velbrook.companion");
const outboxFile = (home) => join(dataDir(home), "outbox.json");
const outbox = (home) => (existsSync(outboxFile(home)) ? JSON.parse(readFileSync(outboxFile(home), "utf8")) : {});

describe("capture is never lost", () => {
  let svc, bus, home, keyring, notifications, tray, app;
  const tasksTitled = (title) => svc.control.tasks().filter((t) => t.title === title);
  const creates = (title) =>
    svc.control.requests().filter((r) => r.method === "POST" && r.path === "/pm/tasks" && r.body?.title === title);
  const visible = async () => (await app.window("quickadd")).visible;
  const statusText = () => app.eval("quickadd", "return document.querySelector('.qa-footer .qa-hint')?.textContent ?? ''");
  const connected = () =>
    app.eval("main", "return document.querySelector('.status-badge')?.textContent.trim() === 'Connected'");

  /** Brings the panel up with the shortcut and waits for its title field to take the keys. */
  async function showPanel() {
    await key("ctrl+shift+t");
    await waitFor(visible, { what: "the panel" });
    await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-input')"), {
      what: "the title field focused",
    });
  }
  /**
   * Types into the focused field and waits until the page has taken every key:
   * a pointer click may overtake keys the web process has not handled yet.
   */
  async function typeAll(text) {
    await type(text);
    await waitFor(
      () => app.eval("quickadd", `return document.activeElement?.value?.endsWith(${JSON.stringify(text)}) ?? false`),
      { what: `"${text}" typed` },
    );
  }
  /** Presses Enter and returns the milliseconds until the panel is hidden. */
  async function enterUntilHidden(keys = "Return") {
    const start = Date.now();
    await key(keys);
    await waitFor(async () => !(await visible()), { what: "the panel to hide", interval: 10 });
    return Date.now() - start;
  }
  async function launch() {
    app = await launchApp({ bus, home });
    await app.pageReady("quickadd");
  }

  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    notifications = await startNotificationServer(bus);
    tray = await startTray(bus);
    await launch();
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(connected, { what: "Connected" });
  });
  after(async () => {
    await app?.stop();
    await tray?.stop();
    await notifications?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("a normal add hides the panel after Added ✓ (the figure queueing is measured against)", async () => {
    await showPanel();
    await type("Reachable thought");
    const ms = await enterUntilHidden();
    console.log(`# Enter -> panel hidden, normal add: ${ms} ms`);
    assert.equal(tasksTitled("Reachable thought").length, 1);
  });

  it("service stopped: Enter queues, the panel hides; service back: the task exists once with its fields", async () => {
    await svc.control.goOffline();
    await showPanel();
    await typeAll("Offline thought");
    await click(app, "quickadd", byText(".qa-attrs .qa-pill .qa-pill-label", "Priority"), PANEL);
    await click(app, "quickadd", byText(".qa-menu .qa-opt-row .qa-opt-main", "High"), PANEL);
    await click(app, "quickadd", byText(".qa-attrs .qa-pill .qa-pill-label", "Mark complete"), PANEL);
    await click(app, "quickadd", byText(".qa-attrs .qa-pill .qa-pill-label", "Time logged"), PANEL);
    await type("30m");
    await key("Return"); // closes the duration menu
    const seen = [];
    const until = Date.now() + 5000;
    const watching = (async () => {
      while (Date.now() < until && !seen.includes("Queued: will be added when the service is back")) {
        seen.push(await statusText());
      }
    })();
    const ms = await enterUntilHidden("ctrl+Return"); // anywhere in the panel
    await watching;
    console.log(`# Enter -> panel hidden, queued: ${ms} ms`);
    assert.ok(seen.includes("Queued: will be added when the service is back"), JSON.stringify(seen));

    const [entry] = outbox(home).queued;
    assert.equal(entry.task.title, "Offline thought");
    assert.equal(entry.task.priority, "high");
    assert.equal(entry.loggedSeconds, 1800);
    await waitFor(async () => (await tray.labels()).join("|") === ["Tasks waiting: 1", ...MENU].join("|"), {
      what: "Tasks waiting: 1 in the tray",
    });

    const before = notifications.notifies.length;
    const back = Date.now();
    await svc.control.goOnline();
    await waitFor(() => tasksTitled("Offline thought").length === 1 && outbox(home).queued?.length === 0, {
      what: "the queued task on the service",
      timeout: 45000,
    });
    console.log(`# service back -> outbox sent and empty: ${Date.now() - back} ms`);
    const [task] = tasksTitled("Offline thought");
    assert.equal(task.priority, "high");
    assert.equal(task.status, "done");
    assert.equal(task.time_entries.length, 1);
    assert.equal(task.time_entries[0].duration_seconds, 1800);
    const [shown] = (await notifications.waitNotifies(before + 1)).slice(before);
    assert.equal(shown.summary, "1 queued task added");
    assert.equal(shown.body, "“Offline thought”");
    await waitFor(async () => (await tray.labels()).join("|") === MENU.join("|"), { what: "the tray line gone" });
    assert.equal(tasksTitled("Offline thought").length, 1);
  });

  it("the same with the application restarted between queueing and the service coming back", async () => {
    await svc.control.goOffline();
    await showPanel();
    await type("Across a restart");
    await enterUntilHidden();
    assert.equal(outbox(home).queued.length, 1);
    await app.stop();
    await launch();
    const back = Date.now();
    await svc.control.goOnline();
    await waitFor(() => tasksTitled("Across a restart").length === 1 && outbox(home).queued?.length === 0, {
      what: "the task queued before the restart",
      timeout: 45000,
    });
    console.log(`# service back after a restart -> outbox sent and empty: ${Date.now() - back} ms`);
    await waitFor(connected, { what: "Connected again", timeout: 45000 });
    assert.equal(creates("Across a restart").filter((r) => r.status === 201).length, 1);
  });

  it("a label step fails, Esc, shortcut: the draft is back with the reason; Enter sends only the missing label", async () => {
    await showPanel();
    await typeAll("Labelled draft");
    await click(app, "quickadd", byText(".qa-chip", "More…"), PANEL);
    await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-search')"), {
      what: "the picker's search field focused",
    });
    await type("Backlog");
    await click(app, "quickadd", byText(".qa-menu .qa-opt .qa-opt-main", "Backlog"), PANEL);
    await click(app, "quickadd", byText(".qa-attrs .qa-pill .qa-pill-label", "Labels"), PANEL);
    await click(app, "quickadd", byText(".qa-menu .qa-opt-row .qa-opt-main", "Bug"), PANEL);
    await click(app, "quickadd", byText(".qa-menu .qa-opt-row .qa-opt-main", "Feature"), PANEL);
    await key("Escape"); // closes the labels menu
    svc.control.failNext({ method: "POST", path: "/pm/tasks/*", status: 500 });
    await app.eval("quickadd", "document.querySelector('.qa-input').focus(); return true");
    await key("Return");
    const failed = "Label “Bug” not added (Simulated failure (500))";
    await waitFor(async () => (await statusText()) === failed, { what: "the label failure" });
    await key("Escape");
    await waitFor(async () => !(await visible()), { what: "the panel hidden" });
    await showPanel();
    assert.equal(await statusText(), `Not added yet: ${failed}. Enter to retry`);
    assert.equal(await app.eval("quickadd", "return document.querySelector('.qa-input').value"), "Labelled draft");
    await enterUntilHidden();
    const [task] = tasksTitled("Labelled draft");
    assert.deepEqual(task.label_ids, ["lb-feature", "lb-bug"]);
    assert.equal(tasksTitled("Labelled draft").length, 1);
    assert.equal(creates("Labelled draft").length, 1);
    await showPanel();
    assert.equal(await app.eval("quickadd", "return document.querySelector('.qa-input').value"), "");
    await key("Escape");
  });

  it("a create that never answers is not queued: after 30 s the draft says so, and the retry adds no second task", async () => {
    svc.control.hold({ method: "POST", path: "/pm/tasks" });
    await showPanel();
    await type("Hung create");
    await key("Return");
    await waitFor(() => svc.control.held().length === 1, { what: "the create held" });
    assert.equal(tasksTitled("Hung create").length, 1, "the service did create it");
    const reason = "The service did not answer within 30 seconds";
    await waitFor(async () => (await statusText()) === reason, { what: "the bound", timeout: 40000 });
    assert.deepEqual(outbox(home).queued ?? [], []);
    await key("Escape");
    await waitFor(async () => !(await visible()), { what: "the panel hidden" });
    await svc.control.release();
    await showPanel();
    assert.equal(await statusText(), `Not added yet: ${reason}. Enter to retry`);
    await enterUntilHidden();
    assert.equal(tasksTitled("Hung create").length, 1, "the retry was the same task to the service");
    assert.equal(creates("Hung create").length, 2);
  });

  describe("kill -9 while sending the outbox: every queued task on the service exactly once", () => {
    const progress = { created: false, taskId: null, focusSent: false, labelsSent: [], statusSent: false, timeEntrySent: false };
    const entry = (title, extra = {}) => ({
      key: `kill-${title}`,
      queuedAt: Date.now(),
      userId: null,
      target: { id: "L-backlog", name: "Backlog" },
      task: { title, start_timer: false },
      focus: false,
      labels: [],
      complete: false,
      loggedSeconds: null,
      loggedAt: 0,
      files: [],
      progress,
      ...extra,
    });
    const cases = [
      {
        point: "the create handled, its answer not yet back",
        hold: { method: "POST", path: "/pm/tasks" },
        queued: [entry("K1")],
        check: () => assert.equal(tasksTitled("K1").length, 1),
      },
      {
        point: "the task created and written down, a label handled, its answer not back",
        hold: { method: "POST", path: "/pm/tasks/*" },
        queued: [entry("K2", { labels: [{ id: "lb-bug", name: "Bug" }] })],
        check: () => assert.deepEqual(tasksTitled("K2").map((t) => t.label_ids), [["lb-bug"]]),
      },
      {
        point: "the time entry handled, its answer not back",
        hold: { method: "POST", path: "/pm/tasks/*" },
        queued: [entry("K3", { loggedSeconds: 600, loggedAt: Date.now() })],
        check: () => assert.deepEqual(tasksTitled("K3").map((t) => t.time_entries.length), [1]),
      },
      {
        point: "the first task done and removed, the second's create sent but not handled",
        hold: { method: "POST", path: "/pm/tasks", stage: "before" },
        queued: [entry("K4", { labels: [{ id: "lb-ui", name: "UI" }] }), entry("K5")],
        precreate: "K4",
        check: () => {
          assert.deepEqual(tasksTitled("K4").map((t) => t.label_ids), [["lb-ui"]]);
          assert.equal(tasksTitled("K5").length, 1);
        },
      },
    ];
    for (const c of cases) {
      it(c.point, async () => {
        await app.stop();
        if (c.precreate) {
          // the first entry's task exists already: only its label is left to send
          const pre = await fetch("http://127.0.0.1:4310/pm/tasks", {
            method: "POST",
            headers: {
              "Content-Type": "application/json",
              Authorization: `Bearer ${await loginToken()}`,
              "Idempotency-Key": `kill-${c.precreate}`,
            },
            body: JSON.stringify({ list_id: "L-backlog", title: c.precreate, start_timer: false }),
          }).then((r) => r.json());
          c.queued[0].progress = { ...progress, created: true, taskId: pre.data.id };
        }
        mkdirSync(dataDir(home), { recursive: true });
        writeFileSync(outboxFile(home), JSON.stringify({ queued: c.queued }));
        svc.control.hold(c.hold);
        await launch();
        await waitFor(() => svc.control.held().length === 1, { what: "the held call", timeout: 20000 });
        app.child.kill("SIGKILL");
        await app.exited;
        await svc.control.release(); // nobody is listening any more
        await launch();
        await waitFor(() => outbox(home).queued?.length === 0, { what: "the outbox sent", timeout: 30000 });
        c.check();
        for (const e of c.queued) assert.equal(tasksTitled(e.task.title).length, 1, e.task.title);
      });
    }
  });

  async function loginToken() {
    const r = await fetch("http://127.0.0.1:4310/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(DEMO_ACCOUNT),
    }).then((x) => x.json());
    return r.data.access_token;
  }
});
