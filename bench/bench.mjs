// How fast and small the companion is, measured on the real application and,
// side by side, on the same page in Chromium application windows.
//
//   bash bench/run.sh [options]        (sets up, builds, then runs this on a virtual display)
//
// Options: --starts N (10)  --presses N (50)  --typing N (10)  --pushes N (200)
//          --notifications N (1000)  --adds N (20)  --queued N (10)  --launches N (20)
//          --only a,b,…  --json FILE
// Sections (for --only): start, memory, panel, quickadd, queue, wayland, size, chromium.
// Prints the figures and a table of the targets; the figures also go to
// build/bench/latest.json (or --json). Each section runs on its own: one that
// fails is reported with its reason and the others still count.
import { cpus } from "node:os";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { ROOT } from "../tests/e2e/lib/harness.mjs";
import { bareWebViews, coldStarts, notificationsAndMemory, panel, queueing, quickAdds } from "./lib/app-bench.mjs";
import { pageSize } from "./lib/page-size.mjs";
import { machineSample } from "./lib/proc.mjs";
import { report } from "./lib/report.mjs";
import { waylandQuickAdd } from "./lib/wayland-bench.mjs";
import { RUN_CGROUP, RUN_MARKER, foreignCores } from "./lib/verdict.mjs";
import { startDesktop } from "./lib/session.mjs";

const SECTIONS = ["start", "memory", "panel", "quickadd", "queue", "wayland", "size", "chromium"];
const USAGE = `usage: bash bench/run.sh [options]
  --starts N (10)  --presses N (50)  --typing N (10)  --pushes N (200)
  --notifications N (1000)  --adds N (20)  --queued N (10)  --launches N (20)
  --only a,b,…  (sections: ${SECTIONS.join(", ")})  --json FILE  --help`;
let opt;
try {
  ({ values: opt } = parseArgs({
    options: {
      starts: { type: "string", default: "10" },
      presses: { type: "string", default: "50" },
      typing: { type: "string", default: "10" },
      pushes: { type: "string", default: "200" },
      notifications: { type: "string", default: "1000" },
      adds: { type: "string", default: "20" },
      queued: { type: "string", default: "10" },
      launches: { type: "string", default: "20" },
      only: { type: "string", default: SECTIONS.join(",") },
      json: { type: "string", default: join(ROOT, "build", "bench", "latest.json") },
      help: { type: "boolean", default: false },
    },
  }));
} catch (e) {
  // An unknown option, or one without its value.
  console.error(`bench: ${e.message}\n${USAGE}`);
  process.exit(2);
}
if (opt.help) {
  console.log(USAGE);
  process.exit(0);
}
const count = (name) => {
  const n = Number(opt[name]);
  if (!Number.isInteger(n) || n < 1) throw new Error(`--${name} must be a whole number of at least 1, not "${opt[name]}"`);
  return n;
};
const only = new Set(opt.only.split(",").filter(Boolean));
try {
  for (const s of only) if (!SECTIONS.includes(s)) throw new Error(`unknown section "${s}" (sections: ${SECTIONS.join(", ")})`);
  for (const name of ["starts", "presses", "typing", "pushes", "notifications", "adds", "queued", "launches"]) count(name);
} catch (e) {
  console.error(`bench: ${e.message}`);
  process.exit(2);
}

// Every process of this run carries the marker and sits in the run's control
// group where the machine allows one (bench/run.sh sets both, so the virtual
// display has them too): what they use of the processors is ours.
process.env[RUN_MARKER] ??= String(process.pid);
const marker = `${RUN_MARKER}=${process.env[RUN_MARKER]}`;
const cgroup = process.env[RUN_CGROUP] || undefined;

const results = {
  when: new Date().toISOString(),
  machine: `${cpus()[0]?.model ?? "?"}, ${cpus().length} cores`,
  cores: cpus().length,
  conditions: {},
  errors: {},
};

/** Runs one section; its failure is noted and the run goes on. Notes what else the machine did meanwhile. */
async function section(name, fn) {
  const before = machineSample(marker, cgroup);
  try {
    results[name] = await fn();
  } catch (e) {
    results.errors[name] = String(e?.message ?? e).split("\n")[0];
    console.error(`bench: the ${name} section failed: ${e?.stack ?? e}`);
  }
  const after = machineSample(marker, cgroup);
  results.conditions[name] = {
    foreignCores: foreignCores(before, after),
    load: [before.load, after.load],
    reclaimedPages: after.reclaimed - before.reclaimed,
  };
}

let desk = null;
// The Wayland section brings its own desktop.
const needsDesk = [...only].some((s) => s !== "size" && s !== "wayland");
if (needsDesk) {
  try {
    desk = await startDesktop();
  } catch (e) {
    console.error(`bench: ${e.stack ?? e}`);
    for (const s of only) if (s !== "size" && s !== "wayland") results.errors[s] = `the desktop did not start: ${String(e.message).split("\n")[0]}`;
  }
}
try {
  if (desk) {
    if (only.has("start")) await section("start", () => coldStarts(desk, count("starts")));
    if (only.has("memory")) {
      await section("memory", () => notificationsAndMemory(desk, { latencyPushes: count("pushes"), memoryPushes: count("notifications") }));
      await section("floor", () => {
        if (!results.memory) throw new Error("the floor takes the shell's settings from the memory section, which failed");
        return bareWebViews(results.memory.settings);
      });
    }
    if (only.has("panel")) await section("panel", () => panel(desk, { presses: count("presses"), typingTrials: count("typing") }));
    if (only.has("quickadd")) await section("quickadd", () => quickAdds(desk, count("adds")));
    if (only.has("queue")) await section("queue", () => queueing(desk, count("queued")));
    if (only.has("chromium")) {
      const { measureChromium } = await import("./lib/chromium.mjs");
      // Sampled as long after the connection as the application's first sample.
      await section("chromium", () => measureChromium({ service: desk.svc, runs: count("starts"), dist: join(ROOT, "ui", "dist"), settleMs: 3000 }));
    }
  }
} finally {
  await desk?.stop();
}
if (only.has("wayland")) await section("wayland", () => waylandQuickAdd(count("launches")));
if (only.has("size")) await section("size", () => pageSize(join(ROOT, "ui", "dist")));

mkdirSync(dirname(opt.json), { recursive: true });
writeFileSync(opt.json, JSON.stringify(results, null, 2) + "\n");
console.log(report(results));
console.log(`\n(figures in ${opt.json})`);
if (Object.keys(results.errors).length) process.exitCode = 1;
