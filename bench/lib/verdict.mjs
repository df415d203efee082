// When a figure may be judged against its target. A target is met or missed
// only on a clean measurement; otherwise it gets "no verdict" and the reasons.
//
// - Memory: while another program maps the same libraries (another WebKit
//   program, another Chromium), PSS reads low and the page cache is not what
//   a person's machine has; and pages the kernel reclaims from the measured
//   processes during the section make every figure low.
// - Time: while other programs keep the processors busy, every time is
//   longer and every ratio is skewed by whichever side ran at the busier
//   moment.

/** Average number of processors other programs used, above which a time gets no verdict. */
export const BUSY_CORES = 0.1;

/** The marker every process of a benchmark run carries in its environment (set by bench/run.sh). */
export const RUN_MARKER = "VELBROOK_BENCH_RUN";
/**
 * The control group (cgroup v2 directory) that bench/run.sh puts the whole run
 * in, when the machine lets it: its processor time counts every process of
 * the run, those that already ended too, whoever reaped them.
 */
export const RUN_CGROUP = "VELBROOK_BENCH_CGROUP";

/** Libraries whose other users make a memory figure unclean (parts of their paths). */
export const SHARED_LIBRARIES = ["libwebkit2gtk-4.1", "libjavascriptcoregtk-4.1", "/usr/lib/chromium/"];
/** The same, as the mapping names of ./pages.mjs (file names). */
const SHARED_MAPPINGS = ["libwebkit2gtk-4.1", "libjavascriptcoregtk-4.1", "chromium"];

/**
 * { verdict, why }: "no verdict" when anything in `unclean` holds (its
 * reasons are the why), else "met" when `ok`, else "missed" with `miss`.
 */
export function judge(ok, miss, unclean = []) {
  const reasons = [...new Set(unclean.filter(Boolean))];
  if (reasons.length) return { verdict: "no verdict", why: reasons.join("; ") };
  return ok ? { verdict: "met", why: "" } : { verdict: "missed", why: miss };
}

/**
 * Why a memory figure is unclean: other users of the libraries, as listed
 * (`sharers`) or as the samples' pages show them (`samples`: results of
 * ./pages.mjs, whose pages of these libraries other processes mapped too,
 * even ones gone before they could be listed), or pages the kernel reclaimed.
 */
export function memoryUnclean({ sharers = [], samples = [], reclaimedPages = 0 }) {
  const out = [];
  if (sharers.length) {
    const names = [...new Set(sharers.map((s) => s.name))].sort();
    const shown = names.length > 4 ? [...names.slice(0, 4), "…"] : names;
    out.push(`${sharers.length} other processes use the same libraries (${shown.join(", ")})`);
  }
  const shared = Math.max(0, ...samples.map((d) => sharedLibraryPages(d)));
  if (shared > 0 && !sharers.length) out.push(`other processes mapped ${shared} pages of the same libraries`);
  if (reclaimedPages > 0) out.push(`the kernel reclaimed ${reclaimedPages} pages meanwhile`);
  return out;
}

/** Pages of the libraries above that processes outside a sample mapped too. */
function sharedLibraryPages(distinct) {
  return Object.entries(distinct?.outsideByMapping ?? {})
    .filter(([mapping]) => SHARED_MAPPINGS.some((m) => mapping.startsWith(m)))
    .reduce((n, [, pages]) => n + pages, 0);
}

/** Why a time is unclean: other programs used processors during its section. */
export function timeUnclean({ foreignCores }, cores) {
  return foreignCores > BUSY_CORES ? [`other programs kept ${foreignCores.toFixed(2)} of ${cores} processors busy`] : [];
}

/**
 * Processors used by programs outside the benchmark between two samples
 * { at (ms), allTicks, ourTicks, kernelTicks } (clock ticks of the whole
 * machine, of the benchmark's processes and of the kernel's own threads),
 * `hz` ticks a second. The kernel's threads are no program: they do the
 * run's own writes, network and page work as much as anyone's.
 */
export function foreignCores(before, after, hz = 100) {
  const seconds = (after.at - before.at) / 1000;
  if (!(seconds > 0)) return 0;
  const delta = (key) => (after[key] ?? 0) - (before[key] ?? 0);
  const foreign = delta("allTicks") - delta("ourTicks") - delta("kernelTicks");
  return Math.max(0, foreign / hz / seconds);
}

/** Busy clock ticks of the whole machine from /proc/stat (everything but idle and I/O wait). */
export function busyTicks(procStat) {
  const fields = /^cpu\s+(.*)$/m.exec(procStat)?.[1].trim().split(/\s+/).map(Number);
  if (!fields || fields.length < 8) throw new Error("unreadable /proc/stat");
  const [user, nice, system, , , irq, softirq, steal] = fields;
  return user + nice + system + irq + softirq + steal;
}

/** Clock ticks a control group's processes have used, ended ones too, from its cpu.stat. */
export function cgroupTicks(cpuStat, hz = 100) {
  const usec = /^usage_usec (\d+)$/m.exec(cpuStat)?.[1];
  if (usec === undefined) throw new Error("unreadable cpu.stat");
  return (Number(usec) * hz) / 1e6;
}

/** Whether /proc/PID/stat is a kernel thread's (PF_KTHREAD among its flags). */
export function isKernelThread(procPidStat) {
  const flags = Number(procPidStat.slice(procPidStat.lastIndexOf(")") + 2).split(" ")[6]);
  return (flags & 0x00200000) !== 0;
}

/**
 * Clock ticks a process has used, with those of its ended children it has
 * waited for, from /proc/PID/stat (utime, stime, cutime, cstime).
 */
export function processTicks(procPidStat) {
  const f = procPidStat.slice(procPidStat.lastIndexOf(")") + 2).split(" ");
  return Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
}

/** Pages reclaimed machine-wide, from /proc/vmstat (by kswapd, directly, by khugepaged, proactively). */
export function reclaimedPages(vmstat) {
  let n = 0;
  for (const m of vmstat.matchAll(/^pgsteal_(?:kswapd|direct|khugepaged|proactive) (\d+)$/gm)) n += Number(m[1]);
  return n;
}
