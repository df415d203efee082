// How fast and small the companion is, measured on the real application and,
// side by side, on the same page in Chromium application windows.
//
//   bash bench/run.sh [options]        (sets up, builds, then runs this on a virtual display)
//
// Options: --starts N (10)  --presses N (50)  --typing N (10)  --pushes N (200)
//          --notifications N (1000)  --adds N (20)  --only a,b,…  --json FILE
// Sections (for --only): start, memory, panel, quickadd, size, chromium.
// Prints a table; the figures also go to build/bench/latest.json (or --json).
import { cpus, loadavg } from "node:os";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { ROOT } from "../tests/e2e/lib/harness.mjs";
import { bareWebViews, coldStarts, notificationsAndMemory, panel, quickAdds } from "./lib/app-bench.mjs";
import { REFERENCE, pageSize } from "./lib/page-size.mjs";
import { stats } from "./lib/proc.mjs";
import { startDesktop } from "./lib/session.mjs";

const SECTIONS = ["start", "memory", "panel", "quickadd", "size", "chromium"];
const { values: opt } = parseArgs({
  options: {
    starts: { type: "string", default: "10" },
    presses: { type: "string", default: "50" },
    typing: { type: "string", default: "10" },
    pushes: { type: "string", default: "200" },
    notifications: { type: "string", default: "1000" },
    adds: { type: "string", default: "20" },
    only: { type: "string", default: SECTIONS.join(",") },
    json: { type: "string", default: join(ROOT, "build", "bench", "latest.json") },
  },
});
const count = (name) => {
  const n = Number(opt[name]);
  if (!Number.isInteger(n) || n < 1) throw new Error(`--${name} must be a whole number of at least 1, not "${opt[name]}"`);
  return n;
};
const only = new Set(opt.only.split(",").filter(Boolean));
try {
  for (const s of only) if (!SECTIONS.includes(s)) throw new Error(`unknown section "${s}" (sections: ${SECTIONS.join(", ")})`);
  for (const name of ["starts", "presses", "typing", "pushes", "notifications", "adds"]) count(name);
  if (only.has("chromium") && !(only.has("start") && only.has("memory"))) {
    throw new Error("the Chromium comparison needs the start and memory sections in the same run");
  }
} catch (e) {
  console.error(`bench: ${e.message}`);
  process.exit(2);
}

const MiB = (kib) => kib / 1024;
const FRAME_MS = 1000 / 60;
const results = { when: new Date().toISOString(), machine: `${cpus()[0]?.model ?? "?"}, ${cpus().length} cores` };

let desk = null;
try {
  if (!(only.size === 1 && only.has("size"))) desk = await startDesktop();
  if (only.has("start")) results.start = await coldStarts(desk, count("starts"));
  if (only.has("memory")) {
    results.memory = await notificationsAndMemory(desk, { latencyPushes: count("pushes"), memoryPushes: count("notifications") });
    results.memory.bareWebViewsKiB = await bareWebViews();
  }
  if (only.has("panel")) results.panel = await panel(desk, { presses: count("presses"), typingTrials: count("typing") });
  if (only.has("quickadd")) results.quickadd = await quickAdds(desk, count("adds"));
  if (only.has("chromium")) {
    const { measureChromium } = await import("./lib/chromium.mjs");
    // Sampled as long after the connection as the application's first sample.
    results.chromium = await measureChromium({ service: desk.svc, runs: count("starts"), dist: join(ROOT, "ui", "dist"), settleMs: 3000 });
  }
} catch (e) {
  console.error(`bench: ${e.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await desk?.stop();
}
if (process.exitCode) process.exit();
if (only.has("size")) results.size = pageSize(join(ROOT, "ui", "dist"));
results.load = loadavg().map((l) => l.toFixed(2)).join(" ");

mkdirSync(dirname(opt.json), { recursive: true });
writeFileSync(opt.json, JSON.stringify(results, null, 2) + "\n");
console.log(report(results));
console.log(`\n(figures in ${opt.json})`);

function report(r) {
  const rows = [];
  const head = (text) => rows.push(["", text]);
  const row = (what, value, target = "", verdict = "") => rows.push([what, value, target, verdict]);
  const note = (what, value) => rows.push([what, value, "", "", true]);
  const ms = (v) => `${v.toFixed(v < 10 ? 2 : v < 100 ? 1 : 0)} ms`;
  const dist = (values) => {
    const s = stats(values);
    return `${ms(s.median)}  (p95 ${ms(s.p95)}, ${ms(s.min)}–${ms(s.max)})`;
  };
  const spread = (values) => {
    const s = stats(values);
    return `${ms(s.median)}  (${ms(s.min)}–${ms(s.max)})`;
  };
  const check = (ok, miss) => (ok ? "met" : `MISSED: ${miss}`);
  const mib = (kib) => `${MiB(kib).toFixed(1)} MiB`;
  const bytes = (n) => n.toLocaleString("en-US");

  if (r.start) {
    head(`Cold start, signed in (${r.start.length} starts; process start →)`);
    const col = (k) => r.start.map((x) => x[k]);
    row("menu-bar icon registered", spread(col("icon")));
    row("companion page loaded", spread(col("mainLoaded")));
    row("quick-add page loaded", spread(col("quickaddLoaded")));
    row("companion page interactive", spread(col("mainInteractive")));
    row("both pages loaded, companion interactive", spread(col("bothReady")));
    row("real-time channel connected", spread(col("connected")));
  }
  if (r.memory) {
    const m = r.memory;
    const parts = (p) =>
      Object.entries(p.parts.reduce((a, x) => ({ ...a, [x.name]: (a[x.name] ?? 0) + x.kib }), {}))
        .map(([n, k]) => `${n} ${MiB(k).toFixed(1)}`)
        .join(", ");
    head("Memory: total PSS of every process of the application (signed in, both pages loaded)");
    const limit = 150 * 1024;
    row("3 s after both pages are ready", `${mib(m.settled.kib)}  (USS ${mib(m.settled.uss)})`);
    row("idle, 30 s after both pages are ready", `${mib(m.idle.kib)}  (USS ${mib(m.idle.uss)})`, "≤ 150 MiB", check(m.idle.kib <= limit, `by ${mib(m.idle.kib - limit)}`));
    note("by process", parts(m.idle));
    const libs = m.idle.mappings.slice(0, 6).map((x) => `${x.name.replace(/\.so[.\d]*$/, "")} ${MiB(x.kib).toFixed(1)}`);
    note("largest mappings", libs.join(", "));
    row("floor: two bare web views of a tiny page, same settings", mib(m.bareWebViewsKiB));
    if (m.idle.sharing.length) {
      note("WARNING", `${m.idle.sharing.length} other processes use WebKit (${[...new Set(m.idle.sharing)].join(", ")}): PSS reads lower than on a quiet machine`);
    }
    const growth = m.after.kib - m.idle.kib;
    row(`3 s after ${bytes(m.pushed)} more notifications`, `${mib(m.busy.kib)}  (+${MiB(m.busy.kib - m.idle.kib).toFixed(1)} MiB)`);
    row(`idle, 30 s after them`, `${mib(m.after.kib)}  (growth ${MiB(growth).toFixed(1)} MiB)`, "growth < 5 MiB", check(growth < 5 * 1024, `by ${mib(growth - 5 * 1024)}`));
    head(`Notifications (${m.latencies.length} pushes, one at a time)`);
    const s = stats(m.latencies);
    row("service push → Notify at the notification server", dist(m.latencies), "p95 < 50 ms", check(s.p95 < 50, `by ${ms(s.p95 - 50)}`));
  }
  if (r.panel) {
    const p = r.panel;
    head(`Quick-add panel (${p.mapped.length} presses, another application focused)`);
    const sm = stats(p.mapped);
    row("key press → panel mapped", dist(p.mapped), "median ≤ 16.7 ms, p95 ≤ 50 ms", check(sm.median <= FRAME_MS && sm.p95 <= 50, `median ${ms(sm.median)}, p95 ${ms(sm.p95)}`));
    row("key press → title field focused, ready for typing", dist(p.focused));
    const lost = p.typing.lost.reduce((a, b) => a + b, 0);
    const total = p.typing.text.length * p.typing.trials;
    row(`typing right after the shortcut (${p.typing.trials} trials)`, `${lost} of ${total} characters lost`, "none lost", check(lost === 0, `${lost} characters in ${p.typing.lost.filter(Boolean).length} trials`));
  }
  if (r.quickadd) {
    head(`Quick add (${r.quickadd.length} tasks with an estimate and two labels)`);
    row('Enter in the title field → "Added ✓"', dist(r.quickadd));
  }
  if (r.size) {
    const z = r.size;
    const third = { raw: REFERENCE.script.raw / 3, brotli: REFERENCE.script.brotli / 3 };
    const pct = (v, ref) => `${((100 * v) / ref).toFixed(1)}%`;
    const fit = (v) =>
      check(v.raw <= third.raw && v.brotli <= third.brotli, [v.raw > third.raw && `raw by ${bytes(Math.ceil(v.raw - third.raw))} B`, v.brotli > third.brotli && `Brotli by ${bytes(Math.ceil(v.brotli - third.brotli))} B`].filter(Boolean).join(", "));
    const sz = (v, ref) => `${bytes(v.raw)} / ${bytes(v.brotli)} B  (${pct(v.raw, ref.raw)} / ${pct(v.brotli, ref.brotli)} of reference)`;
    head(`Page size, raw / Brotli q11 (reference script ${bytes(REFERENCE.script.raw)} / ${bytes(REFERENCE.script.brotli)} B)`);
    row("all scripts", sz(z.script, REFERENCE.script), "≤ ⅓ of reference", fit(z.script));
    row("  loaded by the companion window", sz(z.windows.companion, REFERENCE.script), "≤ ⅓ of reference", fit(z.windows.companion));
    row("  loaded by the quick-add window", sz(z.windows.quickadd, REFERENCE.script), "≤ ⅓ of reference", fit(z.windows.quickadd));
    row("stylesheet", sz(z.style, REFERENCE.style));
  }
  if (r.chromium && r.start && r.memory) {
    const c = r.chromium;
    const ours = stats(r.start.map((x) => x.bothReady)).median;
    const theirs = stats(c.startMs).median;
    const ourPss = r.memory.settled.kib;
    const theirPss = stats(c.pssKiB).median;
    head(`Side by side: the same page in ${c.version.replace(/ built on .*/, "")} application windows (--app, ${c.startMs.length} starts)`);
    row("Chromium: start → both pages ready", spread(c.startMs));
    if (c.retried?.length) note("repeated", `${c.retried.length} starts that did not end in one browser with two windows`);
    row("Chromium: start → companion interactive", spread(c.mainInteractiveMs));
    row("start time, ours / Chromium", `${ms(ours)} / ${ms(theirs)} = ${(ours / theirs).toFixed(2)}×`);
    row("Chromium: total PSS 3 s after both pages are ready", mib(theirPss));
    const medianRun = c.pssParts[c.pssKiB.indexOf(theirPss)] ?? [];
    note("by process", medianRun.map((x) => `${x.name} ${MiB(x.kib).toFixed(1)}`).join(", "));
    row("total PSS 3 s after both pages are ready, ours / Chromium", `${mib(ourPss)} / ${mib(theirPss)} = ${(ourPss / theirPss).toFixed(2)}×`, "≤ 0.5×", check(ourPss <= theirPss / 2, `by ${mib(ourPss - theirPss / 2)}`));
  }

  const table = rows.filter((x) => x[0] && !x[4]);
  const width = Math.max(...table.map((x) => x[0].length)) + 2;
  const vwidth = Math.max(...table.map((x) => x[1].length)) + 2;
  const lines = [`Velbrook Companion benchmarks, ${r.when} on ${r.machine}, load average ${r.load}`];
  for (const [what, value, target = "", verdict = "", isNote = false] of rows) {
    if (!what) lines.push("", value);
    else if (isNote) lines.push(`      ${what}: ${value}`);
    else lines.push(`  ${what.padEnd(width)}${value.padEnd(vwidth)}${target ? `${target}: ${verdict}` : ""}`.trimEnd());
  }
  return lines.join("\n");
}
