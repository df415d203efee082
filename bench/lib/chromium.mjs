// The usual alternative, for comparison: the same page and the same local task
// service shown in Chromium application windows (`chromium --app=URL`), the
// way a Chromium-embedding desktop shell shows its windows.
//
//   import { measureChromium } from "./lib/chromium.mjs";
//   const r = await measureChromium({ service, runs: 10 });
//   // r: { version, flags, startMs[], mainInteractiveMs[], pssKiB[], pssParts[][] }
//
//   xvfb-run -a node bench/lib/chromium.mjs [runs]     (alone, on its own service)
//
// The page. The built page (ui/dist) is served over http on loopback by this
// module. Its index.html gets one classic script before the page's module
// script: the in-memory native-bridge stand-in of the browser tests
// (ui/tests/fake-bridge.ts, compiled here to a plain script with rolldown from
// ui/node_modules), installed with a real token pair of the demo account and
// the user fields in auth.json, so both windows start signed in. The window
// label comes from the URL (/?label=main, /?label=quickadd). The same script
// reports the page states to this module's server (POST /__report): it checks
// the probe expressions of ./probes.mjs after every DOM change, ready-state
// change and load, and posts the time on the page's clock (performance.now())
// at which a state was first reached, together with the end of the load
// event. Once a window has reached all its states it makes round trips to
// the server (POST /__clock answers with this process's monotonic clock) and
// posts them, which anchors the page's clock to this process's (./clock.mjs).
// No DevTools connection is opened.
//
// The launch. One browser instance with two application windows, like a shell
// that opens its companion window and its quick-add window at start-up:
//   1. `/usr/bin/chromium --app=<companion URL> --user-data-dir=<fresh dir> ...`
//   2. right after it, without waiting, the same command with
//      `--app=<quick-add URL>`.
// The two processes meet at the profile's process-singleton lock: whichever
// takes it first becomes the browser, the other one hands its command line
// over to it and exits, and the browser opens the second window. Either order
// ends in one browser with both windows, so starting the second process at
// once is not racy (each run checks that one of the two exited with status 0
// after handing over and that exactly one browser process owns the profile).
// The cost of the second process (a start of the chromium binary up to the
// hand-over, on the same two cores) is inside the measured start time, where a
// shell's creation of its second window is too. The alternative, waiting for
// the first window before starting the second, would add a serial wait no
// shell has.
//
// The flags. `--no-sandbox` because the benchmarks run as root, where
// Chromium refuses to start with its sandbox (Chromium shows an "unsupported
// command-line flag" info bar for it, 56 px high, in whichever window opens
// first). `--no-first-run --no-default-browser-check --password-store=basic
// --disable-background-networking --disable-component-update --disable-sync`
// because an embedding shell has none of those browser services (first-run
// UI, keyring, sync, component updates, background requests).
// `--window-size=380,540` is the size of the companion window; Chromium gives
// both windows its start-up size. GPU and rendering flags stay at their
// defaults (under Xvfb: software rendering in the GPU process), and so does
// the spare renderer process Chromium keeps ready for the next navigation
// (about 20 MiB PSS; `extraFlags:
// ["--disable-features=SpareRendererForSitePerProcess"]` removes it). The
// Debian launcher script adds its own default flags; `flags` in the result is
// the browser process's real command line (profile and URL left out).
//
// The figures of a run:
// - startMs: spawn of the first chromium process to both pages loaded (load
//   event ended), the companion page interactive (MAIN_INTERACTIVE: the
//   settings screen of the signed-in user) and the quick-add page drawn
//   (QUICKADD_DRAWN).
// - mainInteractiveMs: spawn to the companion page interactive.
// - pssKiB, distinctKiB: total PSS (/proc/PID/smaps_rollup) and the distinct
//   resident pages (./pages.mjs) of every Chromium process of the
//   run (browser, zygotes, renderers, GPU and utility processes, the crashpad
//   handlers), sampled with both windows loaded, the user signed in and the
//   real-time channel connected (MAIN_CONNECTED), after a 1.5 s settle. The
//   processes are the trees of the spawned ones plus every process whose
//   command line names the run's profile directory or whose environment holds
//   the run's marker variable: the crashpad handlers are re-parented to init
//   and name neither the profile (their database is ~/.config/chromium/Crash
//   Reports) nor a parent of the run.
// - pssParts: that total per process, by process type; sharers: other
//   processes on the machine that used the same libraries at that moment.
// A run that fails is repeated (twice at most); one that still fails is
// noted in `failures` and the series goes on.
// The profile directory is new for every run and removed after it. Chromium is
// stopped with SIGTERM to the browser process, then SIGKILL for any process of
// the run still alive; also when the run fails, and at exit or on SIGINT/SIGTERM
// of this process. The private D-Bus session bus and the fresh home (one each
// per call; the home also takes the crashpad database) go the same way. Like
// the application in the benchmarks, Chromium runs with NO_AT_BRIDGE=1 and
// GTK_A11Y=none.
import { spawn } from "node:child_process";
import {
  accessSync,
  constants,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
} from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { anchorFrom, monoMs } from "./clock.mjs";
import { distinctPages } from "./pages.mjs";
import { processTable, processTree, stats, totalPss, withSharers } from "./proc.mjs";
import { LOAD_END, MAIN_CONNECTED, MAIN_INTERACTIVE, QUICKADD_DRAWN } from "./probes.mjs";
import { SHARED_LIBRARIES } from "./verdict.mjs";
import { run, sleep, startBus } from "../../tests/e2e/lib/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(here, "../..");
const UI = path.join(ROOT, "ui");
const FAKE_BRIDGE = path.join(UI, "tests/fake-bridge.ts");
const DEFAULT_EXECUTABLE = "/usr/bin/chromium";
const STATE_TIMEOUT_MS = 30_000;
const SETTLE_MS = 1500;
const STOP_GRACE_MS = 5000;
const HAND_OVER_FAILED = "neither chromium process ended after handing its window over to the other";
// Chromium coarsens performance.now() to 100 µs (with jitter inside that step).
const CLOCK_RESOLUTION_MS = 0.1;
const CLOCK_TRIPS = 12;
// Set in the environment of the chromium processes of a run (value: the run's profile).
const MARKER = "VELBROOK_BENCH_CHROMIUM_PROFILE";

const FLAGS = [
  "--no-sandbox",
  "--no-first-run",
  "--no-default-browser-check",
  "--password-store=basic",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--window-size=380,540",
];

// The states each window reports, with the expression that defines them.
const WINDOWS = {
  main: { title: "companion window", states: { interactive: MAIN_INTERACTIVE, connected: MAIN_CONNECTED } },
  quickadd: { title: "quick-add window", states: { interactive: QUICKADD_DRAWN } },
};
const PROBE_NAMES = {
  "main:interactive": "MAIN_INTERACTIVE",
  "main:connected": "MAIN_CONNECTED",
  "quickadd:interactive": "QUICKADD_DRAWN",
  "main:clock": "its clock's round trips",
  "quickadd:clock": "its clock's round trips",
};


/**
 * Starts the same page in Chromium application windows, the way a Chromium-embedding
 * desktop shell would show the companion window and the quick-add window, `runs` times.
 * service: a running local task service (tools/task-service/server.mjs startTaskService result: .urls.api, .urls.web, .control)
 * Resolves with { version, flags, startMs: number[], mainInteractiveMs: number[], pssKiB: number[], distinctKiB: number[],
 * distinct: pages[] (./pages.mjs), pssParts: [{name, kib}][], sharers: [{pid, name, library}][],
 * retried: string[] (starts dropped and repeated), failures: string[] (starts that failed three times) }
 * Optional: executable (default /usr/bin/chromium), port of the page server (default: a free
 * one), extraFlags (added after the usual flags, for experiments), settleMs (wait before the
 * memory sample, default 1.5 s).
 */
export async function measureChromium({
  service,
  runs = 10,
  dist = path.join(UI, "dist"),
  executable = DEFAULT_EXECUTABLE,
  port = 0,
  extraFlags = [],
  settleMs = SETTLE_MS,
} = {}) {
  if (!service?.urls?.api || !service?.urls?.web)
    throw new Error("measureChromium: `service` must be a running task service (startTaskService result)");
  if (!Number.isInteger(runs) || runs < 1)
    throw new Error(`measureChromium: runs must be a positive integer, got ${runs}`);
  try {
    accessSync(executable, constants.X_OK);
  } catch {
    throw new Error(`Chromium not found at ${executable} (install the Debian chromium package)`);
  }
  const indexPath = path.join(dist, "index.html");
  if (!existsSync(indexPath)) throw new Error(`no built page in ${dist} (build it: cd ui && npx vite build)`);
  if (!process.env.DISPLAY) throw new Error("Chromium needs a display: run under xvfb-run");

  const version = await chromiumVersion(executable);
  const bridgeScript = await compileFakeBridge();
  const page = await startPageServer({ dist, bridgeScript, port });
  let bus;
  try {
    bus = await startBus();
  } catch (e) {
    await page.close();
    throw e;
  }
  // The same kind of desktop session as the application gets in the benchmarks:
  // a fresh home (also for the crashpad database, which ignores
  // --user-data-dir) and the GTK accessibility bridge off.
  const home = mkdtempSync(path.join(tmpdir(), "velbrook-bench-chromium-home-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
  };
  const dropGuard = atExit(() => {
    bus.stop();
    rmSync(home, { recursive: true, force: true });
  });
  const result = { version, flags: [], startMs: [], mainInteractiveMs: [], pssKiB: [], distinctKiB: [], distinct: [], pssParts: [], sharers: [], clockUncertainty: [], retried: [], failures: [] };
  try {
    let attempt = 0;
    for (let i = 1; i <= runs; i++) {
      let r = null;
      // Now and then the second chromium process neither hands its window
      // over nor ends: that start is not the one-browser setup being
      // measured, so it is dropped (and reported) and the start repeated;
      // so is a start that fails otherwise, and a third failure is noted.
      for (let tries = 0; tries < 3 && !r; tries++) {
        try {
          r = await oneRun({ runId: ++attempt, service, page, env, executable, flags: [...FLAGS, ...extraFlags], settleMs });
        } catch (e) {
          (tries < 2 ? result.retried : result.failures).push(e.message);
        }
      }
      if (!r) continue;
      if (!result.flags.length) result.flags = r.flags;
      result.startMs.push(r.startMs);
      result.mainInteractiveMs.push(r.mainInteractiveMs);
      result.pssKiB.push(r.pssKiB);
      result.distinctKiB.push(r.distinct.kib);
      result.distinct.push(r.distinct);
      result.pssParts.push(r.pssParts);
      result.sharers.push(r.sharers);
      result.clockUncertainty.push(r.clockUncertainty);
    }
    if (!result.startMs.length) throw new Error(`every Chromium start failed: ${result.failures.at(-1)}`);
  } finally {
    await page.close();
    bus.stop();
    rmSync(home, { recursive: true, force: true });
    dropGuard();
  }
  return result;
}

async function chromiumVersion(executable) {
  try {
    const { stdout } = await run(executable, ["--version"], { timeout: 15000 });
    return stdout.trim();
  } catch (e) {
    throw new Error(`${executable} --version failed: ${e.message}`);
  }
}

/** ui/tests/fake-bridge.ts as a plain script defining `__velbrookBench.installFakeBridge`. */
async function compileFakeBridge() {
  const requireFromUi = createRequire(path.join(UI, "package.json"));
  let rolldown;
  try {
    ({ rolldown } = await import(pathToFileURL(requireFromUi.resolve("rolldown")).href));
  } catch (e) {
    throw new Error(`rolldown is not installed in ui/node_modules (run npm ci in ui/): ${e.message}`);
  }
  const bundle = await rolldown({ input: FAKE_BRIDGE, logLevel: "silent" });
  try {
    const { output } = await bundle.generate({ format: "iife", name: "__velbrookBench" });
    return output[0].code;
  } finally {
    await bundle.close();
  }
}

/** The script injected before the page's module script (options are per run). */
function injectedScript(bridgeScript, runId, options) {
  const probes = Object.entries(WINDOWS)
    .map(
      ([label, w]) =>
        `${JSON.stringify(label)}: {${Object.entries(w.states)
          .map(([s, expr]) => `${JSON.stringify(s)}: () => (${expr})`)
          .join(", ")}}`,
    )
    .join(",\n    ");
  return `${bridgeScript}
(() => {
  const label = new URLSearchParams(location.search).get("label") || "main";
  __velbrookBench.installFakeBridge({ ...${JSON.stringify(options)}, label });
  const probes = {
    ${probes}
  }[label] || {};
  const send = (report) =>
    fetch("/__report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ run: ${runId}, label, ...report }),
      keepalive: true,
    });
  addEventListener("error", (e) => send({ state: "error", message: String(e.message) }));
  addEventListener("unhandledrejection", (e) => send({ state: "error", message: "unhandled rejection: " + String(e.reason?.message ?? e.reason) }));
  const loadEnd = () => ${LOAD_END};
  const pending = Object.keys(probes).map((state) => ({ state, at: null }));
  const check = () => {
    for (const p of pending) {
      if (p.at === null) {
        let ok = false;
        try { ok = !!probes[p.state](); } catch {}
        if (ok) p.at = performance.now();
      }
    }
    const end = loadEnd();
    for (const p of pending.filter((p) => p.at !== null && end !== null)) {
      pending.splice(pending.indexOf(p), 1);
      send({ state: p.state, at: p.at, loadEnd: end, width: innerWidth, height: innerHeight });
    }
    if (pending.length === 0 && !done) { done = true; observer.disconnect(); clearInterval(timer); anchor(); }
  };
  let done = false;
  // Round trips to the server's clock, once the states are in: they anchor this page's clock.
  const anchor = async () => {
    const trips = [];
    for (let i = 0; i < ${CLOCK_TRIPS}; i++) {
      const pageBefore = performance.now();
      const here = Number(await (await fetch("/__clock", { method: "POST" })).text());
      trips.push({ pageBefore, here, pageAfter: performance.now() });
    }
    send({ state: "clock", trips });
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, characterData: true });
  document.addEventListener("readystatechange", check);
  addEventListener("load", () => setTimeout(check));
  const timer = setInterval(check, 100);
})();`;
}

/** Every file of the built page, by URL path, read once so a rebuild during a series changes nothing. */
function snapshotPage(dist) {
  const root = path.resolve(dist);
  const files = new Map();
  for (const rel of readdirSync(root, { recursive: true })) {
    const file = path.join(root, rel);
    if (statSync(file).isFile()) files.set("/" + rel.split(path.sep).join("/"), readFileSync(file));
  }
  const indexHtml = files.get("/index.html").toString("utf8");
  const at = indexHtml.search(/<script\b[^>]*type=["']?module/i);
  if (at < 0)
    throw new Error(`${path.join(root, "index.html")} has no module script to put the bridge script before`);
  return { files, before: indexHtml.slice(0, at), after: indexHtml.slice(at) };
}

/**
 * The page server: the built page with the injected script, and /__report.
 * `arm(runId, options)` sets the bridge options of the next run; `wait(runId,
 * label, state)` resolves with that window's report; `problems(runId)` lists
 * the failed requests and page errors of a run.
 */
async function startPageServer({ dist, bridgeScript, port }) {
  const page = snapshotPage(dist);
  let html = null;
  let currentRun = null;
  const reports = new Map(); // "run:label:state" -> report
  const waiters = new Map(); // same key -> resolve
  const problems = new Map(); // run -> ["GET /x: 404", "main: TypeError ..."]
  const key = (runId, label, state) => `${runId}:${label}:${state}`;
  const problem = (runId, text) => {
    if (!problems.has(runId)) problems.set(runId, []);
    if (problems.get(runId).length < 20) problems.get(runId).push(text);
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    if (url.pathname === "/__clock" && req.method === "POST") {
      const now = String(monoMs());
      return res.writeHead(200, { "Content-Type": "text/plain", "Cache-Control": "no-store" }).end(now);
    }
    if (url.pathname === "/__report" && req.method === "POST") {
      let body = "";
      for await (const chunk of req) body += chunk;
      res.writeHead(204).end();
      let r;
      try {
        r = JSON.parse(body);
      } catch {
        return;
      }
      if (r.state === "error") return problem(r.run, `${r.label} page: ${r.message}`);
      r.received = monoMs();
      const k = key(r.run, r.label, r.state);
      if (!reports.has(k)) reports.set(k, r);
      waiters.get(k)?.(r);
      return;
    }
    if (url.pathname === "/" || url.pathname === "/index.html") {
      if (html === null) return res.writeHead(503).end();
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
      return res.end(html);
    }
    const body = page.files.get(url.pathname);
    if (!body) {
      if (url.pathname !== "/favicon.ico") problem(currentRun, `${req.method} ${url.pathname}: 404`);
      return res.writeHead(404).end();
    }
    res.writeHead(200, { "Content-Type": MIME[path.extname(url.pathname)] ?? "application/octet-stream" });
    res.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once("error", (e) =>
      reject(
        e.code === "EADDRINUSE"
          ? new Error(`page server: port ${port} on 127.0.0.1 is already in use`)
          : new Error(`page server: cannot listen on 127.0.0.1:${port}: ${e.message}`),
      ),
    );
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    arm(runId, options) {
      currentRun = runId;
      const script = injectedScript(bridgeScript, runId, options).replace(/<\/script/gi, "<\\/script");
      html = `${page.before}<script>\n${script}\n</script>\n    ${page.after}`;
    },
    report: (runId, label, state) => reports.get(key(runId, label, state)) ?? null,
    wait(runId, label, state) {
      const k = key(runId, label, state);
      if (reports.has(k)) return Promise.resolve(reports.get(k));
      return new Promise((resolve) => waiters.set(k, resolve));
    },
    problems: (runId) => problems.get(runId) ?? [],
    close() {
      server.closeAllConnections();
      return new Promise((r) => server.close(() => r()));
    },
  };
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

// Synchronous clean-ups that must run even when the process ends early (an
// uncaught error, process.exit, SIGINT/SIGTERM): the processes of a run and
// the private bus. The signal is raised again afterwards.
const exitCleanups = new Set();
function runExitCleanups() {
  for (const fn of [...exitCleanups].reverse()) {
    try {
      fn();
    } catch {
      // best effort at exit
    }
  }
  exitCleanups.clear();
}
function onSignal(sig) {
  runExitCleanups();
  process.removeListener("SIGINT", onSignal);
  process.removeListener("SIGTERM", onSignal);
  process.kill(process.pid, sig);
}
/** Registers `fn` until the returned function is called. */
function atExit(fn) {
  if (exitCleanups.size === 0) {
    process.on("exit", runExitCleanups);
    process.on("SIGINT", onSignal);
    process.on("SIGTERM", onSignal);
  }
  exitCleanups.add(fn);
  return () => {
    exitCleanups.delete(fn);
    if (exitCleanups.size === 0) {
      process.removeListener("exit", runExitCleanups);
      process.removeListener("SIGINT", onSignal);
      process.removeListener("SIGTERM", onSignal);
    }
  };
}

async function login(service) {
  const { DEMO_ACCOUNT } = await import("../../tools/task-service/server.mjs");
  let envelope;
  try {
    const res = await fetch(`${service.urls.api}/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(DEMO_ACCOUNT),
    });
    envelope = await res.json();
  } catch (e) {
    throw new Error(`task service at ${service.urls.api} does not answer the sign-in: ${e.message}`);
  }
  if (!envelope.success) throw new Error(`sign-in to the task service failed: ${envelope.error}`);
  return envelope.data;
}

/** Whether a process was started with the run's marker in its environment. */
function hasMarker(pid, profile) {
  try {
    return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`${MARKER}=${profile}`);
  } catch {
    return false;
  }
}

/**
 * The processes of one run: the trees of the spawned processes, of every
 * process naming the profile in its command line, and of every process
 * carrying the run's marker in its environment (the crashpad handlers are
 * re-parented to init and do not name the profile).
 */
function runProcesses(spawned, profile, table = processTable()) {
  const pids = new Set();
  const roots = [
    ...spawned,
    ...table
      .filter((r) => r.cmdline.join(" ").includes(profile) || hasMarker(r.pid, profile))
      .map((r) => r.pid),
  ];
  for (const root of roots)
    if (table.some((r) => r.pid === root)) for (const pid of processTree(root, table)) pids.add(pid);
  return [...pids].sort((a, b) => a - b);
}

/** What a Chromium process is, from its command line. */
function processKind(cmdline) {
  const line = cmdline.join(" ");
  const program = path.basename(line.split(" ")[0] ?? "?");
  if (program.includes("crashpad")) return "crashpad-handler";
  const type = /--type=(\S+)/.exec(line)?.[1];
  if (!type) return program === "chromium" ? "browser" : program;
  if (type === "utility") return `utility:${/--utility-sub-type=(\S+)/.exec(line)?.[1] ?? "?"}`;
  if (type === "zygote" && /--no-zygote-sandbox/.test(line)) return "zygote (no-zygote-sandbox)";
  return type;
}

/** The browser process of a profile: the Chromium process naming it with no --type. */
function browserPid(profile, table = processTable()) {
  return (
    table.find((r) => r.cmdline.join(" ").includes(profile) && processKind(r.cmdline) === "browser")?.pid ??
    null
  );
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** SIGKILL for every process of the run still there (synchronous: also used at exit). */
function killAll(spawned, profile) {
  for (const pid of runProcesses(spawned.filter(alive), profile)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}

/** SIGTERM to the browser, then SIGKILL for what is left after a grace period. */
async function stopChromium(spawned, profile) {
  const browser = browserPid(profile) ?? spawned.find(alive);
  if (browser) {
    try {
      process.kill(browser, "SIGTERM");
    } catch {
      // gone
    }
  }
  const end = Date.now() + STOP_GRACE_MS;
  while (Date.now() < end && runProcesses(spawned.filter(alive), profile).length > 0) await sleep(50);
  killAll(spawned, profile);
  const killEnd = Date.now() + STOP_GRACE_MS;
  while (Date.now() < killEnd && runProcesses(spawned.filter(alive), profile).length > 0) await sleep(50);
  const left = runProcesses(spawned.filter(alive), profile);
  if (left.length > 0) throw new Error(`Chromium processes ${left.join(", ")} survived SIGKILL`);
}

async function oneRun({ runId, service, page, env, executable, flags, settleMs }) {
  const pair = await login(service);
  page.arm(runId, {
    credentials: { access_token: pair.access_token, refresh_token: pair.refresh_token },
    stores: {
      "auth.json": { userEmail: pair.user.email, displayName: pair.user.display_name, userId: pair.user.id },
    },
    config: { apiOrigin: service.urls.api, webOrigin: service.urls.web },
  });
  const profile = mkdtempSync(path.join(tmpdir(), "velbrook-bench-chromium-"));
  const spawned = [];
  const children = [];
  let stderr = "";
  const dropGuard = atExit(() => {
    killAll(spawned, profile);
    rmSync(profile, { recursive: true, force: true });
  });

  const launch = (label) => {
    const child = spawn(
      executable,
      [...flags, `--user-data-dir=${profile}`, `--app=${page.origin}/?label=${label}&run=${runId}`],
      {
        env: { ...env, [MARKER]: profile },
        stdio: ["ignore", "ignore", "pipe"],
      },
    );
    child.stderr.on("data", (d) => (stderr = (stderr + d).slice(-4000)));
    const exited = new Promise((resolve) => {
      child.once("error", (e) => resolve({ error: e }));
      child.once("exit", (code, signal) => resolve({ code, signal }));
    });
    children.push({ label, child, exited });
    if (child.pid) spawned.push(child.pid);
    return child;
  };

  try {
    const t0 = monoMs();
    launch("main");
    launch("quickadd");
    const deadline = t0 + STATE_TIMEOUT_MS;
    const [main, quickadd] = await Promise.all([
      waitState(page, runId, "main", "interactive", deadline, spawned, () => stderr),
      waitState(page, runId, "quickadd", "interactive", deadline, spawned, () => stderr),
    ]);
    await waitState(page, runId, "main", "connected", deadline, spawned, () => stderr);
    // Each page's clock on this one; a state must lie between the spawn and its report's arrival.
    const anchors = {};
    for (const label of ["main", "quickadd"]) {
      const { trips } = await waitState(page, runId, label, "clock", deadline, spawned, () => stderr);
      anchors[label] = anchorFrom(trips, CLOCK_RESOLUTION_MS);
    }
    const onHere = (r, pageMs) => pageMs + anchors[r.label].offset;
    for (const r of [main, quickadd]) {
      const at = onHere(r, r.at);
      const slack = anchors[r.label].uncertainty;
      if (at < t0 - slack || at > r.received + slack)
        throw new Error(
          `the ${r.label} page's clock does not fit this process's: state at ${(at - t0).toFixed(1)} ms after spawn, received at ${(r.received - t0).toFixed(1)} ms`,
        );
    }

    // The hand-over: one of the two processes became the browser, the other one
    // passed its command line on to it and ended.
    const handedOver = await Promise.race([
      Promise.race(children.map((c) => c.exited)),
      sleep(STOP_GRACE_MS).then(() => null),
    ]);
    if (handedOver === null)
      throw new Error(HAND_OVER_FAILED);
    if (handedOver.error || handedOver.code !== 0)
      throw new Error(
        `a chromium process ended with ${handedOver.error?.message ?? `code ${handedOver.code} signal ${handedOver.signal}`} instead of handing over its window`,
      );

    await sleep(settleMs);
    const table = processTable();
    const pids = runProcesses(spawned.filter(alive), profile, table);
    const browsers = pids.filter(
      (pid) => processKind(table.find((r) => r.pid === pid)?.cmdline ?? []) === "browser",
    );
    if (browsers.length !== 1)
      throw new Error(`expected one Chromium browser process for the profile, found ${browsers.length}`);
    const { kib, parts } = totalPss(pids, table);
    const kind = (pid) => processKind(table.find((r) => r.pid === pid)?.cmdline ?? []);
    const pssParts = parts.map((p) => ({ name: kind(p.pid), kib: p.kib }));
    const { result: distinct, sharers } = withSharers(pids, SHARED_LIBRARIES, () => distinctPages(pids.map((pid) => ({ pid, name: kind(pid) }))), table);

    const loadedAt = Math.max(
      onHere(main, main.at),
      onHere(main, main.loadEnd),
      onHere(quickadd, quickadd.at),
      onHere(quickadd, quickadd.loadEnd),
    );
    return {
      flags: effectiveFlags(table.find((r) => r.pid === browsers[0]).cmdline, profile),
      startMs: loadedAt - t0,
      mainInteractiveMs: onHere(main, main.at) - t0,
      pssKiB: kib,
      distinct,
      pssParts,
      sharers,
      clockUncertainty: Math.max(anchors.main.uncertainty, anchors.quickadd.uncertainty),
    };
  } finally {
    try {
      await stopChromium(spawned, profile);
    } finally {
      rmSync(profile, { recursive: true, force: true });
      dropGuard();
    }
  }
}

/**
 * Waits for one window's report; fails after the deadline or when Chromium is
 * gone (the browser is one of the spawned processes: the launcher script execs
 * it; only that cheap check runs while the clock runs).
 */
async function waitState(page, runId, label, state, deadline, spawned, stderrTail) {
  const report = page.wait(runId, label, state);
  for (;;) {
    const r = page.report(runId, label, state);
    if (r) return r;
    const gone = !spawned.some(alive);
    if (gone || monoMs() > deadline) {
      const what = `the ${WINDOWS[label].title} (label ${label}) did not reach "${state}" (${PROBE_NAMES[`${label}:${state}`]})`;
      // (the complaints about the missing system bus and the launcher script's
      // test of /dev/shm are noise here)
      const tail = stderrTail()
        .split("\n")
        .filter((l) => l.trim() && !l.includes(":ERROR:dbus/") && !l.includes("unexpected operator"))
        .slice(-8);
      const problems = page.problems(runId);
      throw new Error(
        `Chromium: ${what} ${gone ? "because Chromium exited" : `within ${STATE_TIMEOUT_MS / 1000} s`}` +
          (problems.length ? `\npage problems:\n  ${problems.join("\n  ")}` : "") +
          (tail.length ? `\nchromium stderr (last lines):\n  ${tail.join("\n  ")}` : ""),
      );
    }
    await Promise.race([report, sleep(100)]);
  }
}

/**
 * The browser's command line without the executable, the profile and the URL.
 * (Chromium rewrites its process title into one space-separated string.)
 */
function effectiveFlags(cmdline, profile) {
  const args = cmdline.length > 1 ? cmdline.slice(1) : (cmdline[0] ?? "").split(/ (?=--)/).slice(1);
  return args
    .filter((a) => !a.startsWith("--app=") && !a.startsWith("--user-data-dir="))
    .map((a) => a.replaceAll(profile, "<profile>"));
}

// ---- command line ---------------------------------------------------------

async function main() {
  const runs = Number(process.argv[2] ?? 3);
  const { startTaskService } = await import("../../tools/task-service/server.mjs");
  const service = await startTaskService({ apiPort: 0, webPort: 0, storagePort: 0 });
  try {
    const r = await measureChromium({ service, runs });
    const ms = (v) => `${v.toFixed(0)} ms`;
    const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
    const line = (name, values, fmt) => {
      const s = stats(values);
      console.log(
        `${name}: median ${fmt(s.median)}, p95 ${fmt(s.p95)}, min ${fmt(s.min)}, max ${fmt(s.max)}  [${values.map(fmt).join(", ")}]`,
      );
    };
    console.log(r.version);
    console.log(`flags: ${r.flags.join(" ")}`);
    line("start (spawn -> both pages loaded, companion interactive)", r.startMs, ms);
    line("companion interactive (spawn -> settings screen)", r.mainInteractiveMs, ms);
    line("total PSS (both windows, signed in, connected)", r.pssKiB, mib);
    const median = stats(r.pssKiB).median;
    const parts = r.pssParts[r.pssKiB.indexOf(median)];
    console.log(`PSS by process (run with the median total, ${mib(median)}):`);
    for (const p of parts) console.log(`  ${p.name.padEnd(48)} ${mib(p.kib).padStart(10)}`);
  } finally {
    await service.close();
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().then(
    () => process.exit(0),
    (e) => {
      console.error(e.message);
      process.exit(1);
    },
  );
}
