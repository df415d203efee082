// The notification relay as a user meets it: the page sends, the desktop's
// notification service shows, a click opens the link in the browser. The
// service and the browser are the test's own: a fake notification server on a
// private bus and a stand-in xdg-open first on PATH.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { launchApp, run, startBus, waitFor } from "./lib/harness.mjs";
import { openerStandIn, startNotificationServer } from "../fakes/fakes.mjs";

const SETUP = [
  "[setup] starting notification setup",
  "[setup] delegate set on notification center",
  "[setup] authorization requested",
];

function logLines(path) {
  if (!existsSync(path)) return [];
  const text = readFileSync(path, "utf8");
  assert.ok(text === "" || text.endsWith("\n"), "every line ends with a line feed");
  return text.split("\n").slice(0, -1);
}

async function startApp(bus, extraEnv = {}) {
  const log = join(mkdtempSync(join(tmpdir(), "vl-notif-")), "vl-notif.log");
  const app = await launchApp({ bus, env: { VELBROOK_NOTIF_LOG: log, ...extraEnv } });
  await app.pageReady("main");
  return { app, log };
}

const send = (app, title, body, url) => app.invoke("main", "send_notification", { title, body, url });

describe("notification relay", () => {
  let bus, server, opener, app, log;
  const expected = [];
  /** Waits until the log has grown by `lines`, then checks the whole file. */
  async function expectLog(...lines) {
    expected.push(...lines);
    await waitFor(() => logLines(log).length >= expected.length, { what: `log line ${expected.length}` });
    assert.deepEqual(logLines(log), expected);
  }
  /** Sends and waits for the service to show it; returns the service's id. */
  async function sendShown(title, body, url) {
    const n = server.notifies.length;
    assert.deepEqual(await send(app, title, body, url), { ok: true, value: null });
    return (await server.waitNotifies(n + 1))[n];
  }

  before(async () => {
    bus = await startBus();
    server = await startNotificationServer(bus);
    opener = openerStandIn();
    ({ app, log } = await startApp(bus, opener.env));
  });
  after(async () => {
    await app?.stop();
    await server?.stop();
    await bus?.stop();
    opener?.remove();
    if (log) rmSync(dirname(log), { recursive: true, force: true });
  });

  it("routes clicks to itself and finds the notification service at start-up", async () => {
    await expectLog(...SETUP, "[setup] auth granted: true");
  });

  it("posts the first notification as vl_0 with its title, body, sound and the default action", async () => {
    const shown = await sendShown(
      "Task assigned",
      "Ship the relay",
      "http://127.0.0.1:4311/app/workspace/1?task=7",
    );
    assert.equal(shown.summary, "Task assigned");
    assert.equal(shown.body, "Ship the relay");
    assert.equal(shown.app_name, "Velbrook Companion");
    assert.deepEqual(shown.actions, ["default", "Open"]);
    assert.equal(shown.hints["sound-name"], "message-new-instant");
    assert.equal(shown.replaces_id, 0);
    await expectLog("[send] id=vl_0 title=Task assigned", "[send] request submitted", "[send] delivered OK");
  });

  it("opens the link of a clicked notification once, with the URL as the opener's only argument", async () => {
    await server.click(server.notifies[0].id);
    await expectLog(
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_0",
      "[delegate] opening URL: http://127.0.0.1:4311/app/workspace/1?task=7",
    );
    await waitFor(() => opener.runs().length === 1, { what: "the opener" });
    const [runOnce] = opener.runs();
    assert.deepEqual(runOnce.argv, ["http://127.0.0.1:4311/app/workspace/1?task=7"]);
    assert.deepEqual(runOnce.stdio, ["/dev/null", "/dev/null", "/dev/null"]);
    assert.deepEqual(runOnce.extra_fds, []);

    // A second click on it finds no link; the next notification's click shows
    // that the second one has been handled.
    await server.click(server.notifies[0].id);
    await expectLog("[delegate] did_receive_response called", "[delegate] notification clicked: vl_0");
    const next = await sendShown("Mentioned", "in #general", "http://127.0.0.1:4311/app?open_inbox=1");
    await expectLog("[send] id=vl_1 title=Mentioned", "[send] request submitted", "[send] delivered OK");
    await server.click(next.id);
    await expectLog(
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_1",
      "[delegate] opening URL: http://127.0.0.1:4311/app?open_inbox=1",
    );
    await waitFor(() => opener.runs().length === 2, { what: "the second opener run" });
    assert.deepEqual(
      opener.runs().map((r) => r.argv),
      [["http://127.0.0.1:4311/app/workspace/1?task=7"], ["http://127.0.0.1:4311/app?open_inbox=1"]],
    );
  });

  it("takes clicks only from the notification service, for its own notifications", async () => {
    const shown = await sendShown("Reply", "in a thread", "http://127.0.0.1:4311/app/workspace/2");
    await expectLog("[send] id=vl_2 title=Reply", "[send] request submitted", "[send] delivered OK");
    // Anyone else on the bus sending the same signal is ignored.
    await run(
      "gdbus",
      [
        "emit",
        "--session",
        "--object-path",
        "/org/freedesktop/Notifications",
        "--signal",
        "org.freedesktop.Notifications.ActionInvoked",
        String(shown.id),
        "default",
      ],
      { env: { ...process.env, ...bus.env } },
    );
    await server.click(shown.id + 1000); // not one of ours
    await server.click(shown.id, "other-action");
    await server.click(shown.id);
    await expectLog(
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_2",
      "[delegate] opening URL: http://127.0.0.1:4311/app/workspace/2",
    );
    await waitFor(() => opener.runs().length === 3, { what: "the third opener run" });
  });

  it("shows non-ASCII texts and an empty body as they are", async () => {
    const title = "Größe — ✅ 🎉 「新しい」";
    const shown = await sendShown(title, "", "http://127.0.0.1:4311/app/workspace/3");
    assert.equal(shown.summary, title);
    assert.equal(shown.body, "");
    await expectLog(`[send] id=vl_3 title=${title}`, "[send] request submitted", "[send] delivered OK");
  });

  it("hands an empty link to the opener as an empty argument and never passes a link that reads as an option", async () => {
    const empty = await sendShown("Empty", "link", "");
    await expectLog("[send] id=vl_4 title=Empty", "[send] request submitted", "[send] delivered OK");
    const option = await sendShown("Option", "link", "--help");
    await expectLog("[send] id=vl_5 title=Option", "[send] request submitted", "[send] delivered OK");
    await server.click(option.id);
    await expectLog(
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_5",
      "[delegate] not opening URL (the link would be read as an option): --help",
    );
    await server.click(empty.id);
    await expectLog(
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_4",
      "[delegate] opening URL: ",
    );
    await waitFor(() => opener.runs().length === 4, { what: "the opener run for the empty link" });
    assert.deepEqual(opener.runs()[3].argv, [""]);
    assert.ok(!opener.runs().some((r) => r.argv.includes("--help")));
  });

  it("keeps the links of the newest 100 notifications: the 101st send drops the oldest", async () => {
    const results = await app.eval(
      "main",
      `const out = [];
       for (let i = 0; i < 101; i++)
         out.push(await window.__VELBROOK__.invoke("send_notification",
           { title: "Batch " + i, body: "b", url: "http://127.0.0.1:4311/app/batch/" + i }));
       return out`,
    );
    assert.deepEqual(results, Array(101).fill(null));
    const shown = (await server.waitNotifies(6 + 101)).slice(6);
    await waitFor(() => logLines(log).filter((l) => l === "[send] delivered OK").length === 6 + 101, {
      what: "101 deliveries",
    });
    // Delivery lines come whenever the service answers; the rest keeps its order.
    const batch = logLines(log).slice(expected.length);
    assert.deepEqual(
      batch.filter((l) => l !== "[send] delivered OK"),
      Array.from({ length: 101 }, (_, i) => [
        `[send] id=vl_${6 + i} title=Batch ${i}`,
        "[send] request submitted",
      ]).flat(),
    );
    expected.push(...batch);

    await server.click(shown[0].id); // the oldest: its link was dropped
    await server.click(shown[1].id);
    await server.click(shown[100].id);
    await expectLog(
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_6",
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_7",
      "[delegate] opening URL: http://127.0.0.1:4311/app/batch/1",
      "[delegate] did_receive_response called",
      "[delegate] notification clicked: vl_106",
      "[delegate] opening URL: http://127.0.0.1:4311/app/batch/100",
    );
    await waitFor(() => opener.runs().length === 6, { what: "two more opener runs" });
    assert.deepEqual(
      opener
        .runs()
        .slice(4)
        .map((r) => r.argv[0])
        .sort(),
      ["http://127.0.0.1:4311/app/batch/1", "http://127.0.0.1:4311/app/batch/100"],
    );
  });
});

describe("notification relay without a notification service", () => {
  let bus, app, log, server;
  before(async () => {
    bus = await startBus();
    ({ app, log } = await startApp(bus));
  });
  after(async () => {
    await app?.stop();
    await server?.stop();
    await bus?.stop();
    if (log) rmSync(dirname(log), { recursive: true, force: true });
  });

  it("logs why it cannot notify, answers every send and keeps running", async () => {
    await waitFor(() => logLines(log).length >= 5, { what: "the setup lines" });
    const lines = logLines(log);
    assert.deepEqual(lines.slice(0, 3), SETUP);
    assert.match(lines[3], /^\[setup\] auth error: .*org\.freedesktop\.Notifications/);
    assert.equal(lines[4], "[setup] auth granted: false");

    assert.deepEqual(await send(app, "Nobody listens", "b", "http://127.0.0.1:4311/app"), {
      ok: true,
      value: null,
    });
    await waitFor(() => logLines(log).length >= 8, { what: "the delivery error" });
    const sent = logLines(log).slice(5);
    assert.deepEqual(sent.slice(0, 2), ["[send] id=vl_0 title=Nobody listens", "[send] request submitted"]);
    assert.match(sent[2], /^\[send\] delivery ERROR: .*org\.freedesktop\.Notifications/);
    assert.equal((await app.window("main")).visible, true);
  });

  it("delivers once a notification service has started", async () => {
    server = await startNotificationServer(bus);
    assert.deepEqual(await send(app, "Now", "it works", "http://127.0.0.1:4311/app"), {
      ok: true,
      value: null,
    });
    const [shown] = await server.waitNotifies(1);
    assert.equal(shown.summary, "Now");
    await waitFor(() => logLines(log).at(-1) === "[send] delivered OK", { what: "the delivery" });
    assert.equal(app.exitInfo, null);
  });
});
