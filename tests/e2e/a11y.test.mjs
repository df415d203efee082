// The quick-add panel for people who use the keyboard and a screen reader, on
// the real application: the accessibility tree (AT-SPI) read as a screen reader
// reads it, and a fully specified task added with key presses alone (XTEST
// through xdotool), its file chosen in the desktop's own GTK file chooser.
//
// This is the one scenario with the accessibility bridge on (NO_AT_BRIDGE=0):
// GTK and the web process export their trees on the session bus's AT-SPI bus.
// There is no window manager on the virtual display; where one would hand the
// keyboard to the file chooser, `xdotool windowfocus` does it (a focus change,
// no pointer). The panel loses the keyboard to the chooser and gets it back
// when the chooser closes, as on a desktop.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { freshHome, launchApp, run, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { key, signInByKeyboard, type } from "./lib/person.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const ATSPI = join(dirname(fileURLToPath(import.meta.url)), "lib", "atspi.py");
const PANEL = "Quick Add Task";

/** Every control role of the form as AT-SPI names them. */
const CONTROLS = new Set([
  "push button",
  "toggle button",
  "combo box",
  "entry",
  "password text",
  "check box",
  "radio button",
  "menu item",
  "check menu item",
  "radio menu item",
  "list item",
  "switch",
]);

describe("the quick-add panel by keyboard and screen reader, on the real application", () => {
  let svc, bus, home, keyring, app;
  const atspi = (...args) => run("/usr/bin/python3", [ATSPI, ...args], { env: { ...process.env, ...bus.env } });
  /** A window's accessibles, as [{depth, role, name, states}]. */
  const windowTree = async (title) =>
    (await atspi("tree", String(app.child.pid), title)).stdout
      .trim()
      .split("\n")
      .map((line) => JSON.parse(line));
  const panelTree = () => windowTree(PANEL);
  /** The name of what has the keyboard in the panel's page: its label, else its text less hidden glyphs. */
  const focusedName = () =>
    app.eval(
      "quickadd",
      `const el = document.activeElement;
       if (el === document.body) return "(page)";
       const text = el.cloneNode(true);
       text.querySelectorAll("[aria-hidden=true]").forEach((g) => g.remove());
       return el.getAttribute("aria-label") || text.textContent.trim()`,
    );
  /** Presses Tab (Shift+Tab with `back`) until the control named `name` has the keyboard. */
  async function tabTo(name, { back = false } = {}) {
    for (let i = 0; i < 40; i++) {
      if ((await focusedName()) === name) return;
      await key(back ? "shift+Tab" : "Tab");
    }
    assert.fail(`Tab never reached ${name} (at ${await focusedName()})`);
  }
  /** The X window of this title while it is mapped, else null. */
  const shownWindow = async (title) =>
    (await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }))).stdout
      .trim()
      .split("\n")
      .filter(Boolean)
      .at(-1) ?? null;
  /** Answers the GTK file chooser by keyboard: `keys` pressed in it once a window manager would have focused it. */
  async function inFileChooser(keys) {
    const chooser = await waitFor(() => shownWindow("Select Files"), { what: "the file chooser" });
    await run("xdotool", ["windowfocus", "--sync", chooser]);
    await keys();
    await waitFor(async () => (await shownWindow("Select Files")) === null, { what: "the chooser closed" });
  }
  const waitFocused = (name) => waitFor(async () => (await focusedName()) === name, { what: `${name} focused` });

  before(async () => {
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    app = await launchApp({ bus, home, env: { NO_AT_BRIDGE: "0" } });
    await app.pageReady("main");
    await app.pageReady("quickadd");
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => app.eval("main", "return !!document.querySelector('.status-badge')"), { what: "signed in" });
    await key("ctrl+shift+t");
    await waitFor(async () => (await app.window("quickadd")).visible, { what: "the panel" });
    await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-chip.active')?.textContent === '★ My Tasks'"), {
      what: "the panel aimed at the personal list",
    });
    await waitFocused("Task title");
    // Pointer events and moments when the page itself holds the keyboard, from here on.
    await app.eval(
      "quickadd",
      `window.__watch = { pointer: 0, page: 0 };
       for (const t of ["pointerdown", "mousedown", "wheel"]) addEventListener(t, () => window.__watch.pointer++, true);
       window.__focusChanges = [];
       window.__VELBROOK__.listen("focus-changed", (e) => window.__focusChanges.push(e.payload));
       document.addEventListener("focusout", () => setTimeout(() => {
         if (document.hasFocus() && document.activeElement === document.body) window.__watch.page++;
       }), true);
       return true`,
    );
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("names every control of the form meaningfully, and its document for what it is", async () => {
    const tree = await panelTree();
    assert.ok(tree.some((n) => n.role === "document web" && n.name === PANEL), "the document is the quick-add panel");
    const controls = tree.filter((n) => CONTROLS.has(n.role));
    const unnamed = controls.filter((n) => !/\p{L}{2,}/u.test(n.name));
    assert.deepEqual(unnamed, [], "every control has a name in words (not a glyph)");
    assert.deepEqual(
      controls.map((n) => n.name),
      [
        "Close",
        "Task title",
        "My Tasks",
        "More lists",
        "Assignee: Demo User",
        "Priority",
        "Work date",
        "Focus star",
        "Description",
        "Labels",
        "Mark complete",
        "Start timer",
        "Time logged",
        "Estimate",
        "Attach files",
        "Add a Task",
      ],
    );
    assert.ok(controls.find((n) => n.name === "My Tasks").states.includes("pressed"), "the chosen list is pressed");

    // an open menu: its items named, the chosen one checked (as state, not a glyph)
    await tabTo("Priority");
    await key("Return");
    await waitFocused("No priority");
    const items = (await panelTree()).filter((n) => n.role === "radio menu item");
    assert.deepEqual(
      items.map((n) => [n.name, n.states.includes("checked")]),
      [
        ["Emergency", false],
        ["Urgent", false],
        ["High", false],
        ["Normal", false],
        ["Low", false],
        ["No priority", true],
      ],
    );
    await key("Escape");
    await waitFocused("Priority");
  });

  it("adds a fully specified task with a file by keyboard alone, and says so while the panel is shown", async () => {
    await tabTo("Task title", { back: true });
    await type("Plan the launch");

    // a list from the picker
    await tabTo("More lists");
    await key("Return");
    await waitFocused("Search lists");
    await type("sprint");
    await key("Return");
    await waitFocused("More lists");
    await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-chip.active')?.textContent === 'Sprint 12'"), {
      what: "Sprint 12 selected",
    });

    // two people; Escape gives the keyboard back to the pill
    await waitFor(async () => (await app.eval("quickadd", "return [...document.querySelectorAll('.qa-pill')].some(p => p.getAttribute('aria-label') === 'Assignee: Demo User')")), {
      what: "the people of Sprint 12",
    });
    await tabTo("Assignee: Demo User");
    await key("Return");
    await waitFocused("Demo User");
    await type("a");
    await waitFocused("Ana Lima");
    await key("space");
    await key("Escape");
    await waitFocused("2 assignees");

    await tabTo("Priority");
    await key("Return");
    await type("u");
    await waitFocused("Urgent");
    await key("Return");
    await waitFocused("Priority: Urgent");

    await tabTo("Work date");
    await key("Return");
    await waitFocused("No date");
    await key("Left");
    await waitFocused("Tomorrow");
    await key("Return");
    await waitFocused("Work date: Tomorrow");

    await tabTo("Focus star");
    await key("space");

    await tabTo("Labels");
    await key("Return");
    await waitFocused("Search labels");
    await type("bug");
    await key("Return");
    await key("Escape");
    await waitFocused("Label: Bug");

    await tabTo("Mark complete");
    await key("space");

    for (const [pill, text, after] of [
      ["Time logged", "45m", "Logged 45m"],
      ["Estimate", "2h", "Estimate 2h"],
    ]) {
      await tabTo(pill);
      await key("Return");
      await waitFocused(pill === "Estimate" ? "Time estimate" : "Time already logged");
      await type(text);
      await key("Return");
      await waitFocused(after);
    }

    // A file from the desktop's GTK file chooser, typed into its location field.
    const dir = mkdtempSync(join(tmpdir(), "vl-attach-"));
    writeFileSync(join(dir, "brief.txt"), "the launch brief");
    await tabTo("Attach files");
    await key("Return");
    await inFileChooser(async () => {
      await key("ctrl+l");
      // the location field has the keyboard before the path is typed
      await waitFor(
        async () => (await windowTree("Select Files")).some((n) => n.role === "text" && n.states.includes("focused")),
        { what: "the chooser's location field" },
      );
      await type(join(dir, "brief.txt"));
      // "Open" (Alt+O) is refused until the chooser has read the typed folder, which
      // shows nowhere: press it again, as a person would, until the chooser closes.
      // (Alt+O reaching the panel after the chooser has closed does nothing.)
      await waitFor(
        async () => {
          if ((await shownWindow("Select Files")) === null) return true;
          await key("alt+o");
          return false;
        },
        { what: "the chooser to take the file", interval: 250 },
      );
    });
    await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-att')?.textContent === '📎brief.txt×'"), {
      what: "the file attached",
    });
    // The panel lost the keyboard to the chooser and got it back: still shown, the form as it was.
    assert.deepEqual(await app.eval("quickadd", "return window.__focusChanges"), [false, true]);
    assert.equal((await app.window("quickadd")).visible, true);
    assert.equal(await app.eval("quickadd", "return document.querySelector('.qa-input').value"), "Plan the launch");
    assert.equal(await focusedName(), "Attach files");

    // The result is said by the polite live region while the panel is still shown.
    const watcher = spawn("/usr/bin/python3", [ATSPI, "watch", String(app.child.pid), "Added"], {
      env: { ...process.env, ...bus.env },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let heard = "";
    watcher.stdout.on("data", (d) => (heard += d));
    const watched = new Promise((resolve) => watcher.on("exit", resolve));
    await waitFor(() => heard.startsWith("ready"), { what: "the AT-SPI watcher" });
    await tabTo("Add a Task");
    await key("Return");
    assert.equal(await watched, 0, "the add was announced");
    const announcement = JSON.parse(heard.split("\n")[1]);
    assert.deepEqual(announcement, { text: "Added “Plan the launch”", live: "polite", shown: ["Velbrook", PANEL] });
    await waitFor(async () => !(await app.window("quickadd")).visible, { what: "the panel to hide" });

    const created = svc.control.requests().find((r) => r.method === "POST" && r.path === "/pm/tasks").body;
    assert.deepEqual(
      { ...created, work_date: typeof created.work_date },
      {
        list_id: "L-s12",
        title: "Plan the launch",
        priority: "urgent",
        work_date: "string",
        assignee_ids: ["u-demo", "u-ana"],
        time_estimate: 120,
        start_timer: false,
      },
    );
    const [task] = svc.control.tasks();
    assert.deepEqual(
      [task.focused, task.label_ids, task.status, task.time_entries.map((e) => e.duration_seconds)],
      [true, ["lb-bug"], "done", [2700]],
    );
    await waitFor(() => svc.control.requests().some((r) => r.path === "/pm/task-attachments/presign" && r.body.filename === "brief.txt"), {
      what: "the file's upload started",
    });
    assert.deepEqual(await app.eval("quickadd", "return window.__watch"), { pointer: 0, page: 0 });
  });

  it("a cancelled file chooser attaches nothing, says so, and leaves the panel working", async () => {
    await key("ctrl+shift+t");
    await waitFor(async () => (await app.window("quickadd")).visible, { what: "the panel again" });
    await waitFocused("Task title");
    await tabTo("Attach files");
    await key("Return");
    await inFileChooser(() => key("Escape"));
    await waitFor(
      () => app.eval("quickadd", "return document.querySelector('[aria-live=polite]').textContent === 'No file chosen: nothing was attached.'"),
      { what: "the cancel said" },
    );
    assert.equal(await app.eval("quickadd", "return document.querySelectorAll('.qa-att').length"), 0);
    assert.equal((await app.window("quickadd")).visible, true);
    await tabTo("Task title", { back: true });
    await type("After the chooser");
    await key("Return");
    await waitFor(() => svc.control.tasks().some((t) => t.title === "After the chooser"), { what: "the next task added" });
  });
});
