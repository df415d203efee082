// The benchmark's report: the figures of each section, then one table of the
// targets with the application's figure, Chromium's or the floor's from the
// same run, their ratio or difference, and met, missed or no verdict.
import { PAGE_BYTES } from "./pages.mjs";
import { stats } from "./proc.mjs";
import { judge, memoryUnclean, timeUnclean } from "./verdict.mjs";

const MiB = (kib) => kib / 1024;
const FRAME_MS = 1000 / 60;

/** The targets; each figure is judged as ./verdict.mjs says. */
export const TARGETS = {
  memoryRatio: 0.5, // of Chromium's, by distinct pages
  overheadMiB: 10, // over the floor, by distinct pages
  growthMiB: 2, // idle to idle, after the notifications
  startRatio: 0.4, // of Chromium's
  readyMedianMs: FRAME_MS,
  readyP95Ms: 33,
  addedMedianMs: 24, // the figure before (24 ms median): unchanged or better
  notifyP95Ms: 50,
  script: { raw: 97352, brotli: 28014 }, // a third of the reference page's
};

const ms = (v) => `${v.toFixed(v < 10 ? 2 : v < 100 ? 1 : 0)} ms`;
const mib = (kib) => `${MiB(kib).toFixed(1)} MiB`;
const signed = (kib) => `${kib < 0 ? "−" : "+"}${MiB(Math.abs(kib)).toFixed(1)}`;
const bytes = (n) => n.toLocaleString("en-US");
const KIB_PER_PAGE = PAGE_BYTES / 1024;
const median = (values) => {
  if (!values.length) throw new Error("no figure was taken");
  return stats(values).median;
};

/**
 * The table of targets: [{ what, ours, other, relation, verdict, why }].
 * A figure whose section failed gets "no verdict" with the failure.
 */
export function targets(r) {
  const rows = [];
  const cond = (name) => r.conditions?.[name] ?? { foreignCores: 0, reclaimedPages: 0 };
  const failed = (...names) => names.filter((n) => r.errors?.[n] || !r[n]).map((n) => `the ${n} section ${r.errors?.[n] ? `failed: ${r.errors[n]}` : "did not run"}`);
  const add = (what, needs, compute) => {
    const missing = failed(...needs);
    const none = (why) => rows.push({ what, ours: "", other: "", relation: "", verdict: "no verdict", why });
    if (missing.length) return none(missing.join("; "));
    try {
      rows.push({ what, ...compute() });
    } catch (e) {
      none(e.message);
    }
  };
  const memUnclean = (samples, sections) =>
    memoryUnclean({
      sharers: samples.flatMap((s) => s?.sharers ?? []),
      samples: samples.map((s) => s?.distinct),
      reclaimedPages: sections.reduce((n, s) => n + (cond(s).reclaimedPages ?? 0), 0),
    });
  const timeReasons = (...sections) => sections.flatMap((s) => timeUnclean(cond(s), r.cores).map((why) => `${s}: ${why}`));

  add("memory, ours / Chromium, by distinct pages", ["memory", "chromium"], () => {
    const c = r.chromium;
    const theirs = median(c.distinctKiB);
    const run = c.distinctKiB.indexOf(theirs);
    const ours = r.memory.settled.distinct.kib;
    const limit = theirs * TARGETS.memoryRatio;
    return {
      ours: `${mib(ours)} (PSS ${mib(r.memory.settled.kib)})`,
      other: `${mib(theirs)} (PSS ${mib(c.pssKiB[run])})`,
      relation: `${(ours / theirs).toFixed(2)}× (PSS ${(r.memory.settled.kib / c.pssKiB[run]).toFixed(2)}×)`,
      ...judge(ours <= limit, `by ${mib(ours - limit)}`, memUnclean([r.memory.settled, { sharers: c.sharers[run], distinct: c.distinct[run] }], ["memory", "chromium"])),
    };
  });
  add("memory over two bare web views, by distinct pages", ["memory", "floor"], () => {
    const ours = r.memory.settled.distinct.kib;
    const floor = r.floor.distinct.kib;
    const over = ours - floor;
    return {
      ours: mib(ours),
      other: `${mib(floor)} (PSS ${mib(r.floor.kib)})`,
      relation: `${signed(over)} MiB (PSS ${signed(r.memory.settled.kib - r.floor.kib)})`,
      ...judge(over <= TARGETS.overheadMiB * 1024, `by ${mib(over - TARGETS.overheadMiB * 1024)}`, memUnclean([r.memory.settled, r.floor], ["memory", "floor"])),
    };
  });
  add(`growth after ${bytes(r.memory?.pushed ?? 0)} notifications, idle to idle`, ["memory"], () => {
    const m = r.memory;
    const growth = m.after.distinct.kib - m.idle.distinct.kib;
    return {
      ours: `${signed(growth)} MiB (PSS ${signed(m.after.kib - m.idle.kib)})`,
      other: "",
      relation: "",
      ...judge(growth < TARGETS.growthMiB * 1024, `by ${mib(growth - TARGETS.growthMiB * 1024)}`, memUnclean([m.idle, m.after], ["memory"])),
    };
  });
  add("start to both pages ready, ours / Chromium", ["start", "chromium"], () => {
    const ours = median(r.start.map((x) => x.bothReady).filter(Number.isFinite));
    const theirs = median(r.chromium.startMs);
    return {
      ours: ms(ours),
      other: ms(theirs),
      relation: `${(ours / theirs).toFixed(2)}×`,
      ...judge(ours <= theirs * TARGETS.startRatio, `by ${ms(ours - theirs * TARGETS.startRatio)}`, timeReasons("start", "chromium")),
    };
  });
  add("shortcut → panel shown, caret in the title field", ["panel"], () => {
    const s = stats(r.panel.focused);
    const ok = s.median <= TARGETS.readyMedianMs && s.p95 <= TARGETS.readyP95Ms;
    return {
      ours: `${ms(s.median)}, p95 ${ms(s.p95)}`,
      other: "",
      relation: `±${ms(r.panel.clockUncertainty)}`,
      ...judge(ok, `median ${ms(s.median)} (≤ ${ms(TARGETS.readyMedianMs)}), p95 ${ms(s.p95)} (≤ ${ms(TARGETS.readyP95Ms)})`, timeReasons("panel")),
    };
  });
  add("characters typed right after the shortcut, lost", ["panel"], () => {
    const t = r.panel.typing;
    const lost = t.lost.reduce((a, b) => a + b, 0);
    return {
      ours: `${lost} of ${t.text.length * t.trials}`,
      other: "",
      relation: "",
      ...judge(lost === 0, `${lost} characters in ${t.lost.filter(Boolean).length} trials`),
    };
  });
  add('quick add: Enter → "Added ✓"', ["quickadd"], () => {
    const s = stats(r.quickadd);
    return {
      ours: `${ms(s.median)}, p95 ${ms(s.p95)}`,
      other: `${ms(TARGETS.addedMedianMs)} before`,
      relation: "",
      ...judge(s.median <= TARGETS.addedMedianMs, `by ${ms(s.median - TARGETS.addedMedianMs)}`, timeReasons("quickadd")),
    };
  });
  add("notification: service push → Notify, p95", ["memory"], () => {
    const s = stats(r.memory.latencies);
    return {
      ours: ms(s.p95),
      other: "",
      relation: "",
      ...judge(s.p95 < TARGETS.notifyP95Ms, `by ${ms(s.p95 - TARGETS.notifyP95Ms)}`, timeReasons("memory")),
    };
  });
  add("page scripts, all chunks, raw / Brotli", ["size"], () => {
    const v = r.size.script;
    const lim = TARGETS.script;
    const over = [v.raw > lim.raw && `raw by ${bytes(v.raw - lim.raw)} B`, v.brotli > lim.brotli && `Brotli by ${bytes(v.brotli - lim.brotli)} B`];
    return {
      ours: `${bytes(v.raw)} / ${bytes(v.brotli)} B`,
      other: `${bytes(lim.raw)} / ${bytes(lim.brotli)} B`,
      relation: "",
      ...judge(v.raw <= lim.raw && v.brotli <= lim.brotli, over.filter(Boolean).join(", ")),
    };
  });
  return rows;
}

/** The whole report as text. */
export function report(r) {
  const lines = [`Velbrook Companion benchmarks, ${r.when} on ${r.machine}`];
  const head = (text, name) => {
    if (name && !r[name] && !r.errors?.[name]) return;
    lines.push("", text);
    const c = r.conditions?.[name];
    if (c) {
      lines.push(
        `      (meanwhile: other programs used ${c.foreignCores.toFixed(2)} of ${r.cores} processors; load average ${c.load.map((l) => l.toFixed(2)).join(" → ")}${c.reclaimedPages ? `; ${c.reclaimedPages} pages reclaimed` : ""})`,
      );
    }
    if (r.errors?.[name]) lines.push(`  FAILED: ${r.errors[name]}`);
  };
  // A figure that cannot be shown takes only its own section with it.
  const safely = (fn) => {
    try {
      fn();
    } catch (e) {
      lines.push(`  (cannot show these figures: ${e.message})`);
    }
  };
  const row = (what, value) => lines.push(`  ${what.padEnd(56)}${value}`);
  const note = (what, value) => lines.push(`      ${what}: ${value}`);
  const dist = (values) => {
    const s = stats(values);
    return `${ms(s.median)}  (p95 ${ms(s.p95)}, ${ms(s.min)}–${ms(s.max)}, n=${s.n})`;
  };
  const spread = (values) => {
    const v = values.filter(Number.isFinite);
    if (!v.length) return "no figure";
    const s = stats(v);
    return `${ms(s.median)}  (${ms(s.min)}–${ms(s.max)}, n=${s.n})`;
  };
  const memory = (m) => `${mib(m.distinct.kib)} distinct, PSS ${mib(m.kib)}, USS ${mib(m.uss)}`;
  const byKiB = (o) =>
    Object.entries(o)
      .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
      .map(([n, k]) => `${n} ${MiB(k).toFixed(1)}`);
  const pagesKiB = (counts) => Object.fromEntries(Object.entries(counts).map(([k, n]) => [k, n * KIB_PER_PAGE]));
  const sharing = (s) => s?.sharers?.length && note("NOTE", memoryUnclean({ sharers: s.sharers })[0]);

  head(`Cold start, signed in (${r.start?.length ?? 0} starts; process start →)`, "start");
  if (r.start) safely(() => {
    const col = (k) => r.start.map((x) => x[k]);
    row("menu-bar icon registered", spread(col("icon")));
    row("companion page loaded", spread(col("mainLoaded")));
    row("quick-add page loaded", spread(col("quickaddLoaded")));
    row("companion page interactive", spread(col("mainInteractive")));
    row("both pages loaded, companion interactive", spread(col("bothReady")));
    row("real-time channel connected", spread(col("connected")));
    const u = col("uncertainty").filter(Number.isFinite);
    if (u.length) note("pages' clocks anchored to within", `±${ms(Math.max(...u))}`);
    for (const [i, x] of r.start.entries()) for (const e of x.errors ?? []) note(`start ${i + 1}`, e);
  });

  head("Memory of every process of the application (signed in, both pages loaded)", "memory");
  if (r.memory) safely(() => {
    const m = r.memory;
    row("3 s after both pages are ready", memory(m.settled));
    row("idle, 30 s after both pages are ready", memory(m.idle));
    note("distinct pages by process (only there)", [...byKiB(pagesKiB(m.idle.distinct.byProcess)), `in more than one ${MiB(m.idle.distinct.shared * KIB_PER_PAGE).toFixed(1)}`].join(", "));
    note("of them mapped by other programs too", mib(m.idle.distinct.outside * KIB_PER_PAGE));
    note("largest mappings, distinct", byKiB(pagesKiB(m.idle.distinct.byMapping)).slice(0, 8).join(", "));
    sharing(m.idle);
    row(`3 s after ${bytes(m.pushed)} more notifications`, memory(m.busy));
    row("idle, 30 s after them", memory(m.after));
    lines.push("", `Notifications (${m.latencies.length} pushes, one at a time)`);
    row("service push → Notify at the notification server", dist(m.latencies));
  });
  head("Floor: two bare web views of a tiny page, the shell's settings", "floor");
  if (r.floor) safely(() => {
    row("3 s after both have loaded", memory(r.floor));
    note("with the shell's settings", Object.entries(r.memory?.settings ?? {}).map(([k, v]) => `${k}=${v}`).join(" "));
    sharing(r.floor);
    if (r.memory) {
      const over = (a, b) => {
        const out = {};
        for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) out[k] = ((a[k] ?? 0) - (b[k] ?? 0)) * KIB_PER_PAGE;
        return out;
      };
      const a = r.memory.settled.distinct;
      const b = r.floor.distinct;
      note("ours over it, by process (MiB)", [...byKiB(over(a.byProcess, b.byProcess)), `in more than one ${signed((a.shared - b.shared) * KIB_PER_PAGE)}`].join(", "));
      note("ours over it, by mapping (MiB)", byKiB(over(a.byMapping, b.byMapping)).slice(0, 10).join(", "));
      note("ours over it, by process and mapping (MiB)", byKiB(over(a.byProcessMapping, b.byProcessMapping)).slice(0, 16).join(", "));
    }
  });

  head(`Quick-add panel (${r.panel?.mapped.length ?? 0} presses, another application focused)`, "panel");
  if (r.panel) safely(() => {
    row("key press → panel mapped", dist(r.panel.mapped));
    row("key press → shown with the title field focused", dist(r.panel.focused));
    note("the page's clock anchored to within", `±${ms(r.panel.clockUncertainty)}`);
  });
  head(`Quick add (${r.quickadd?.length ?? 0} tasks with an estimate and two labels)`, "quickadd");
  if (r.quickadd) safely(() => row('Enter in the title field → "Added ✓"', dist(r.quickadd)));
  head(`Queueing while the service is down (${r.queue?.queued.length ?? 0} tasks of each kind)`, "queue");
  if (r.queue) safely(() => {
    row("Enter → panel hidden, added", dist(r.queue.added));
    row("Enter → panel hidden, queued", dist(r.queue.queued));
    row("service back → first queued task sent", ms(r.queue.firstMs));
    row("service back → outbox sent", `${ms(r.queue.flushMs)} for ${r.queue.queued.length} tasks`);
  });

  head("Page size, raw / Brotli q11", "size");
  if (r.size) safely(() => {
    const z = r.size;
    const sz = (v) => `${bytes(v.raw)} / ${bytes(v.brotli)} B`;
    row("all scripts", sz(z.script));
    row("  loaded by the companion window", sz(z.windows.companion));
    row("  loaded by the quick-add window", sz(z.windows.quickadd));
    if (z.later?.raw) row("  loaded only when needed (the outbox)", sz(z.later));
    row("stylesheet", sz(z.style));
  });

  const c = r.chromium;
  head(`Side by side: the same page in ${c?.version?.replace(/ built on .*/, "") ?? "Chromium"} application windows (--app)`, "chromium");
  if (c) safely(() => {
    row("start → both pages ready", spread(c.startMs));
    row("start → companion interactive", spread(c.mainInteractiveMs));
    const run = c.distinctKiB.indexOf(median(c.distinctKiB));
    row("memory 3 s after both pages are ready", `${mib(c.distinctKiB[run])} distinct, PSS ${mib(c.pssKiB[run])}`);
    note("PSS by process", c.pssParts[run].map((x) => `${x.name} ${MiB(x.kib).toFixed(1)}`).join(", "));
    note("pages' clocks anchored to within", `±${ms(Math.max(...c.clockUncertainty))}`);
    if (c.sharers[run]?.length) sharing({ sharers: c.sharers[run] });
    if (c.retried.length) note("repeated starts", c.retried.length);
    for (const f of c.failures) note("failed start", f);
  });

  const t = targets(r);
  const w = (k) => Math.max(...t.map((x) => x[k].length));
  lines.push("", "Targets");
  lines.push(`  ${"".padEnd(w("what"))}  ${"ours".padEnd(w("ours"))}  ${"Chromium / floor / before".padEnd(w("other"))}  ${"".padEnd(w("relation"))}  verdict`);
  for (const x of t) {
    lines.push(`  ${x.what.padEnd(w("what"))}  ${x.ours.padEnd(w("ours"))}  ${x.other.padEnd(w("other"))}  ${x.relation.padEnd(w("relation"))}  ${x.verdict.toUpperCase()}${x.why ? `: ${x.why}` : ""}`);
  }
  return lines.join("\n");
}
