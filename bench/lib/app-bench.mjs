// Measurements on the real application, on the desktop of ./session.mjs.
// Every time is on the monotonic clock of ./clock.mjs: read here, written by
// the fake desktop services and the key probe, and each page's
// performance.now() anchored to it by round trips through the control socket.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { ROOT, run, sleep, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { byText, click, key, type } from "../../tests/e2e/lib/person.mjs";
import { anchorPage, joinAnchors, monoMs } from "./clock.mjs";
import { distinctPages } from "./pages.mjs";
import { LOAD_END, MAIN_CONNECTED, MAIN_INTERACTIVE, QUICKADD_DRAWN } from "./probes.mjs";
import { processTable, processTree, pssByMapping, totalPss, withSharers } from "./proc.mjs";
import { SHARED_LIBRARIES } from "./verdict.mjs";

const PANEL_TITLE = "Quick Add Task";
// WebKit rounds performance.now() down to whole milliseconds.
const WEBKIT_CLOCK_RESOLUTION_MS = 1;

/** The anchor of a page's performance.now() to this process's clock (./clock.mjs). */
const anchorOf = (app, label) =>
  anchorPage(() => app.eval(label, "return performance.now()"), { resolutionMs: WEBKIT_CLOCK_RESOLUTION_MS });

/**
 * Watches page conditions from inside the page: once the application's
 * document is there, a mutation observer notes (on the page's clock) when
 * each condition first holds, so the harness need not poll while the page
 * starts. Resolves with { name: page time } once every condition has held.
 */
async function watchPage(app, label, conditions, what, timeout = 30000) {
  const checks = Object.entries(conditions)
    .map(([name, c]) => `[${JSON.stringify(name)}, () => (${c})]`)
    .join(", ");
  const install = `
    if (location.protocol !== 'velbrook:') return false;
    if (!window.__benchSeen) {
      const seen = (window.__benchSeen = {});
      const checks = [${checks}];
      const check = () => { for (const [name, holds] of checks) if (!(name in seen) && holds()) seen[name] = performance.now(); };
      new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      document.addEventListener('readystatechange', check);
      window.addEventListener('load', () => setTimeout(check));
      check();
    }
    return true`;
  await waitFor(() => app.eval(label, install), { interval: 5, timeout, what: `the ${label} page's document` });
  const names = Object.keys(conditions);
  return waitFor(
    () => app.eval(label, `const s = window.__benchSeen; return ${JSON.stringify(names)}.every((n) => n in s) ? s : null`),
    { interval: 50, timeout, what },
  );
}

/** Polls a page condition every 5 ms until it holds. */
function waitUntil(app, label, condition, what, timeout = 30000) {
  return waitFor(() => app.eval(label, `return (${condition})`), { interval: 5, timeout, what });
}

/**
 * Memory of a program and every process it started: total PSS, the distinct
 * pages they keep resident (./pages.mjs), PSS by mapping, and the other
 * processes on the machine that use the same libraries. The program's own
 * process is "shell" and the others go by their names in `roles`.
 */
export function memoryOf(rootPid, roles = {}) {
  const table = processTable();
  const pids = processTree(rootPid, table);
  const name = (pid) => {
    if (pid === rootPid) return "shell";
    const own = (table.find((r) => r.pid === pid)?.cmdline[0] ?? "?").split("/").pop();
    return roles[own] ?? own;
  };
  // (./pages.mjs also sees, in the pages themselves, another user that came and went.)
  const { result, sharers } = withSharers(pids, SHARED_LIBRARIES, () => ({
    ...totalPss(pids, table),
    distinct: distinctPages(pids.map((pid) => ({ pid, name: name(pid) }))),
    mappings: pssByMapping(pids).slice(0, 12),
  }), table);
  return { ...result, sharers };
}

// WebKit's processes, by the part each plays.
const ROLES = { WebKitWebProcess: "web", WebKitNetworkProcess: "network" };
export const appMemory = (app) => memoryOf(app.child.pid, ROLES);

// The settings the shell gives WebKit through the environment (see
// native/platform/linux/webview_gtk.cpp); the floor runs with the same values.
const SHELL_SETTINGS = ["JSC_useJIT", "WEBKIT_DISABLE_DMABUF_RENDERER", "GDK_GL", "WEBKIT_WEB_RENDER_DEVICE_FILE"];

/** The shell's settings as its web process received them. */
function shellSettings(app) {
  const table = processTable();
  const web = processTree(app.child.pid, table).find((pid) => table.find((r) => r.pid === pid)?.cmdline[0]?.endsWith("/WebKitWebProcess"));
  if (!web) throw new Error("the application has no web process");
  const env = readFileSync(`/proc/${web}/environ`, "utf8").split("\0");
  return Object.fromEntries(SHELL_SETTINGS.map((k) => [k, env.find((e) => e.startsWith(`${k}=`))?.slice(k.length + 1)]).filter(([, v]) => v !== undefined));
}

/**
 * Cold starts of the signed-in application: process start to the menu-bar icon
 * registered with the tray, to each page's load event, to the companion page
 * interactive and to the real-time channel connected. A start that fails is
 * noted with its reason and the next one runs; a figure that cannot be taken
 * (a page's clock that cannot be anchored) is left out of its start alone.
 */
export async function coldStarts(desk, runs) {
  const rows = [];
  for (let i = 0; i < runs; i++) {
    await sleep(500);
    const registeredBefore = desk.tray.events().filter((e) => e.event === "registered").length;
    const row = { errors: [] };
    rows.push(row);
    const t0 = monoMs();
    let app;
    try {
      app = await desk.launch();
      const [main, qa] = await Promise.all([
        watchPage(app, "main", { interactive: MAIN_INTERACTIVE, connected: MAIN_CONNECTED }, "the companion page interactive and connected"),
        watchPage(app, "quickadd", { drawn: QUICKADD_DRAWN }, "the quick-add page drawn"),
      ]);
      const icon = await waitFor(() => desk.tray.events().filter((e) => e.event === "registered")[registeredBefore], {
        what: "the menu-bar icon",
      }).catch((e) => row.errors.push(e.message));
      if (icon?.t) row.icon = icon.t - t0;
      for (const [label, seen] of [["main", main], ["quickadd", qa]]) {
        try {
          const anchor = await anchorOf(app, label);
          const at = (pageMs) => pageMs + anchor.offset - t0;
          seen.loaded = at(await app.eval(label, `return ${LOAD_END}`));
          for (const k of Object.keys(seen)) if (k !== "loaded") seen[k] = at(seen[k]);
          seen.uncertainty = anchor.uncertainty;
        } catch (e) {
          row.errors.push(`the ${label} page: ${e.message}`);
          seen.failed = true;
        }
      }
      if (!main.failed) Object.assign(row, { mainLoaded: main.loaded, mainInteractive: main.interactive, connected: main.connected });
      if (!qa.failed) row.quickaddLoaded = qa.loaded;
      if (!main.failed && !qa.failed) {
        row.bothReady = Math.max(main.interactive, main.loaded, qa.drawn, qa.loaded);
        row.uncertainty = Math.max(main.uncertainty, qa.uncertainty);
      }
    } catch (e) {
      row.errors.push(e.message);
    } finally {
      await app?.stop();
    }
  }
  return rows;
}

/**
 * Memory of the signed-in application 3 s after both pages have loaded and
 * when idle (30 s), and its growth over pushed notifications (idle again,
 * 30 s after the last one); on the way, the push-to-Notify latency of `latencyPushes`
 * notifications pushed one at a time.
 */
export async function notificationsAndMemory(desk, { latencyPushes, memoryPushes }) {
  const app = await desk.launch();
  try {
    await waitUntil(app, "main", MAIN_CONNECTED, "the channel connected");
    await waitUntil(app, "quickadd", QUICKADD_DRAWN, "the quick-add page drawn");
    await sleep(3000);
    const settled = appMemory(app);
    const settings = shellSettings(app);
    await sleep(27000);
    const idle = appMemory(app);

    const server = desk.notifications;
    let n = 0;
    const push = () => {
      const t = monoMs();
      desk.svc.control.push({ id: `bench-${++n}`, type: "task_assigned", title: `Task ${n} assigned to you`, body: "Due Friday", metadata: { workspace_id: "ws-1" } });
      return t;
    };
    const latencies = [];
    for (let i = 0; i < latencyPushes; i++) {
      const before = server.notifies.length;
      const sent = push();
      const [shown] = (await server.waitNotifies(before + 1)).slice(before);
      latencies.push(shown.t - sent);
      await sleep(20);
    }

    const start = server.notifies.length;
    for (let i = 0; i < memoryPushes; i += 50) {
      const batch = Math.min(50, memoryPushes - i);
      for (let j = 0; j < batch; j++) push();
      await waitFor(() => server.notifies.length >= start + i + batch, { what: "the pushed notifications", timeout: 30000 });
    }
    // Compared like for like: idle again, 30 s after the last notification
    // (the page's script heap grows between collections; the first sample
    // shows by how much).
    await sleep(3000);
    const busy = appMemory(app);
    await sleep(27000);
    const after = appMemory(app);
    return { latencies, settled, idle, busy, after, pushed: memoryPushes, settings };
  } finally {
    await app.stop();
  }
}

/**
 * The floor under the application's memory: two bare web views of a tiny page
 * in one program, with the shell's process and rendering settings (one shared
 * web process, hardware acceleration off, and `settings`, the environment the
 * shell gives WebKit), measured like the application 3 s after both have
 * loaded: the sample with the median distinct pages of `runs` runs.
 */
export async function bareWebViews(settings, runs = 3) {
  const { program, remove } = await compile("webview_memory", ["webkit2gtk-4.1", "gtk+-3.0"]);
  try {
    const samples = [];
    for (let i = 0; i < runs; i++) {
      const child = spawn(program, ["related-noaccel"], {
        env: { ...process.env, NO_AT_BRIDGE: "1", GTK_A11Y: "none", ...settings },
        stdio: ["pipe", "pipe", "inherit"],
      });
      try {
        const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
        const first = await Promise.race([lines.next(), sleep(30000).then(() => ({ value: "timed out" }))]);
        if (first.value !== "ready") throw new Error(`the bare web views did not load (${first.value ?? "ended"})`);
        samples.push(memoryOf(child.pid, ROLES));
      } finally {
        child.stdin.end();
        const ended = new Promise((r) => child.once("exit", r));
        if (child.exitCode === null && !(await Promise.race([ended.then(() => true), sleep(5000)]))) child.kill("SIGKILL");
      }
    }
    return samples.sort((a, b) => a.distinct.pages - b.distinct.pages)[Math.floor(runs / 2)];
  } finally {
    remove();
  }
}

/** Builds bench/NAME.c against the pkg-config `packages` into a temporary folder. */
async function compile(name, packages) {
  const dir = mkdtempSync(join(tmpdir(), "vl-bench-"));
  const program = join(dir, name);
  try {
    const flags = (await run("pkg-config", ["--cflags", "--libs", ...packages])).stdout.trim().split(/\s+/);
    await run("cc", ["-O2", "-o", program, join(ROOT, "bench", `${name}.c`), ...flags]);
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  return { program, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Records, in the quick-add page (on its clock), when the title field holds
// the keyboard focus of a focused window: ready for typing.
const RECORD_TITLE_FOCUS = `
  window.__titleFocus = [];
  const record = () => {
    const title = document.querySelector('.qa-input');
    if (title && document.activeElement === title && document.hasFocus()) window.__titleFocus.push(performance.now());
  };
  window.addEventListener('focus', record, true);
  document.addEventListener('focusin', record, true);
  return true`;

/**
 * The shortcut pressed while another application has the keyboard: press to
 * panel mapped (X server), and press to title field focused (page), `presses`
 * times; then `typingTrials` times the shortcut immediately followed by typing.
 * The page's clock is anchored before and after the presses (the two anchors
 * must agree).
 */
export async function panel(desk, { presses, typingTrials }) {
  const { program: probe, remove } = await compile("shortcut_map_probe", ["x11", "xtst"]);
  const app = await desk.launch();
  let child;
  try {
    await waitUntil(app, "quickadd", QUICKADD_DRAWN, "the quick-add page drawn");
    await waitUntil(app, "main", MAIN_CONNECTED, "the channel connected");
    await sleep(1000);
    await app.eval("quickadd", RECORD_TITLE_FOCUS);
    const qa = await app.window("quickadd");
    const anchorBefore = await anchorOf(app, "quickadd");

    child = spawn(probe, [String(qa.xid)], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const next = async () => {
      const { value, done } = await lines.next();
      if (done) throw new Error("the key probe ended");
      return value;
    };
    if ((await next()) !== "ready") throw new Error("the key probe did not start");

    const mapped = [];
    const sentAt = [];
    const focusedAt = [];
    for (let i = 0; i < presses; i++) {
      await desk.focusOther();
      await sleep(30);
      const before = await app.eval("quickadd", "return window.__titleFocus.length");
      child.stdin.write("go\n");
      const [sentUs, mappedUs] = (await next()).split(" ").map(Number);
      sentAt.push(sentUs / 1000);
      mapped.push(mappedUs / 1000);
      focusedAt.push(
        await waitFor(() => app.eval("quickadd", `return window.__titleFocus[${before}] ?? null`), {
          interval: 20,
          what: "the title field focused",
        }),
      );
      await app.invoke("quickadd", "window.hide");
      if ((await next()) !== "ready") throw new Error("the panel was not hidden");
    }
    child.stdin.end();
    const anchor = joinAnchors(anchorBefore, await anchorOf(app, "quickadd"));
    // Ready for typing: the panel is on screen and its title field has the focus.
    const focused = focusedAt.map((t, i) => Math.max(t + anchor.offset - sentAt[i], mapped[i]));

    // Typing right after the shortcut, as a fast typist does.
    const text = "Call the printer people";
    const typed = [];
    for (let i = 0; i < typingTrials; i++) {
      await desk.focusOther();
      await sleep(30);
      await run("xdotool", ["key", "ctrl+shift+t", "type", "--delay", "6", text]);
      typed.push(await settledTitle(app, text));
      await run("xdotool", ["key", "ctrl+a", "BackSpace"]);
      await waitFor(() => app.eval("quickadd", "return document.querySelector('.qa-input')?.value === ''"), {
        what: "the title cleared",
      });
      await app.invoke("quickadd", "window.hide");
      await waitFor(async () => !(await app.window("quickadd")).visible, { what: "the panel hidden" });
    }
    const lost = typed.map((v) => (v === text ? 0 : text.length - commonPrefix(v ?? "", text)));
    return { mapped, focused, clockUncertainty: anchor.uncertainty, typing: { text, trials: typingTrials, typed, lost } };
  } finally {
    child?.kill();
    await app.stop();
    remove();
  }
}

/**
 * The title field's value once every typed key has been handled: the text
 * itself, or whatever stays unchanged for a second (a key still on its way
 * on a busy machine is late, not lost).
 */
async function settledTitle(app, text) {
  const read = () => app.eval("quickadd", "return document.querySelector('.qa-input')?.value ?? null");
  let value = await read();
  let since = monoMs();
  while (value !== text && monoMs() - since < 1000) {
    await sleep(50);
    const now = await read();
    if (now !== value) [value, since] = [now, monoMs()];
  }
  return value;
}

function commonPrefix(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i;
}

// Records, in the quick-add page (on its clock), Enter pressed in the title
// field and the moment "Added ✓" is on the page.
const RECORD_ADD = `
  window.__enter = []; window.__added = [];
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target?.classList?.contains('qa-input')) window.__enter.push(performance.now());
  }, true);
  new MutationObserver(() => {
    const ok = [...document.querySelectorAll('.qa-ok')].some((e) => e.textContent.trim() === 'Added ✓');
    if (ok && window.__added.length < window.__enter.length) window.__added.push(performance.now());
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true`;

/** Aims the panel at a list of the demo workspace (it has labels), by its chip or through the picker. */
async function chooseList(app, name) {
  const active = () => app.eval("quickadd", `return document.querySelector('.qa-chip.active')?.textContent === ${JSON.stringify(name)}`);
  if (await active()) return;
  const chip = byText(".qa-chip", name);
  if (await app.eval("quickadd", `return !!(${chip})`)) {
    await click(app, "quickadd", chip, PANEL_TITLE);
  } else {
    await click(app, "quickadd", byText(".qa-chip", "More…"), PANEL_TITLE);
    await type(name);
    await click(app, "quickadd", byText(".qa-menu .qa-opt .qa-opt-main", name), PANEL_TITLE);
  }
  await waitFor(active, { what: `the list ${name} chosen` });
}

/**
 * Tasks added from the panel with an estimate and two labels: Enter in the
 * title field to "Added ✓", against the local task service.
 */
export async function quickAdds(desk, adds) {
  const app = await desk.launch();
  try {
    await waitUntil(app, "quickadd", QUICKADD_DRAWN, "the quick-add page drawn");
    await waitUntil(app, "main", MAIN_CONNECTED, "the channel connected");
    await app.eval("quickadd", RECORD_ADD);
    const pill = (text) => byText(".qa-attrs .qa-pill .qa-pill-label", text);
    const samples = [];
    for (let i = 0; i < adds; i++) {
      await desk.focusOther();
      await key("ctrl+shift+t");
      await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-input') && document.hasFocus()"), {
        what: "the title field focused",
      });
      const title = `Benchmark task ${i + 1}`;
      await type(title);
      // As a person would, look that the title is in before reaching for the pointer.
      if ((await settledTitle(app, title)) !== title) throw new Error(`the title field did not take "${title}"`);
      await chooseList(app, "Backlog");
      await click(app, "quickadd", pill("Estimate"), PANEL_TITLE);
      await type("1h30m");
      await key("Return");
      await click(app, "quickadd", pill("Labels"), PANEL_TITLE);
      await click(app, "quickadd", byText(".qa-menu .qa-opt-row .qa-opt-main", "Bug"), PANEL_TITLE);
      await click(app, "quickadd", byText(".qa-menu .qa-opt-row .qa-opt-main", "UI"), PANEL_TITLE);
      await key("Escape");
      await click(app, "quickadd", "document.querySelector('.qa-input')", PANEL_TITLE);
      const before = desk.svc.control.tasks().length;
      await key("Return");
      const added = await waitFor(() => app.eval("quickadd", `return window.__added[${i}] && window.__enter[${i}] ? window.__added[${i}] - window.__enter[${i}] : null`), {
        what: "Added ✓",
      });
      samples.push(added);
      await waitFor(async () => !(await app.window("quickadd")).visible, { what: "the panel to hide" });
      const task = desk.svc.control.tasks().at(-1);
      const labels = [...(task?.label_ids ?? [])].sort().join(",");
      if (desk.svc.control.tasks().length !== before + 1 || task.title !== `Benchmark task ${i + 1}` || task.time_estimate !== 90 || labels !== "lb-bug,lb-ui") {
        throw new Error(`task ${i + 1} was not created as entered: ${JSON.stringify(task)}`);
      }
    }
    return samples;
  } finally {
    await app.stop();
  }
}

/**
 * A task queued while the service is down against one added while it is up:
 * Enter in the title field → the panel hidden (on this process's clock, the
 * hide delay after the status line included), for `adds` of each; then how
 * long after the service is back the first of them is on the service (the
 * channel's reconnection) and the outbox holds none of them, each on the
 * service exactly once.
 */
export async function queueing(desk, adds) {
  const app = await desk.launch();
  const outboxFile = join(desk.home.XDG_DATA_HOME, "dev.velbrook.companion", "outbox.json");
  const waiting = () => {
    try {
      return JSON.parse(readFileSync(outboxFile, "utf8")).queued?.length ?? 0;
    } catch {
      return 0;
    }
  };
  const titled = (title) => desk.svc.control.tasks().filter((t) => t.title === title).length;
  try {
    await waitUntil(app, "quickadd", QUICKADD_DRAWN, "the quick-add page drawn");
    await waitUntil(app, "main", MAIN_CONNECTED, "the channel connected");
    const enterUntilHidden = async (title) => {
      await desk.focusOther();
      await key("ctrl+shift+t");
      await waitFor(() => app.eval("quickadd", "return document.activeElement?.classList.contains('qa-input') && document.hasFocus()"), {
        what: "the title field focused",
      });
      await type(title);
      if ((await settledTitle(app, title)) !== title) throw new Error(`the title field did not take "${title}"`);
      const start = performance.now();
      await key("Return");
      await waitFor(async () => !(await app.window("quickadd")).visible, { what: "the panel to hide", interval: 5 });
      return performance.now() - start;
    };
    const added = [];
    for (let i = 0; i < adds; i++) {
      added.push(await enterUntilHidden(`Reachable ${i + 1}`));
      if (titled(`Reachable ${i + 1}`) !== 1) throw new Error(`"Reachable ${i + 1}" was not added once`);
    }
    await desk.svc.control.goOffline();
    const queued = [];
    for (let i = 0; i < adds; i++) {
      queued.push(await enterUntilHidden(`Queued ${i + 1}`));
      if (waiting() !== i + 1) throw new Error(`"Queued ${i + 1}" is not in outbox.json`);
    }
    const back = performance.now();
    await desk.svc.control.goOnline();
    await waitFor(() => titled("Queued 1") > 0, { what: "the first queued task sent", timeout: 120000, interval: 20 });
    const firstMs = performance.now() - back;
    await waitFor(() => waiting() === 0, { what: "the outbox sent", timeout: 120000, interval: 20 });
    const flushMs = performance.now() - back;
    for (let i = 0; i < adds; i++) {
      if (titled(`Queued ${i + 1}`) !== 1) throw new Error(`"Queued ${i + 1}" is not on the service exactly once`);
    }
    return { added, queued, firstMs, flushMs };
  } finally {
    await app.stop();
  }
}
