// Process memory as the kernel accounts it: PSS (proportional set size) from
// /proc/PID/smaps_rollup, summed over a process and everything it started.
import { readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { monoMs } from "./clock.mjs";
import { busyTicks, cgroupTicks, isKernelThread, processTicks, reclaimedPages } from "./verdict.mjs";

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/** Every live process id, with its parent and command line. */
export function processTable() {
  const rows = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      rows.push({
        pid: Number(d),
        ppid: parentOf(d),
        cmdline: readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0").filter(Boolean),
      });
    } catch {
      // ended while reading
    }
  }
  return rows;
}

/** `root` and all its descendants. */
export function processTree(root, table = processTable()) {
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const r of table) if (r.ppid === out[i]) out.push(r.pid);
  return out;
}

/**
 * Memory of one process in KiB (zeros when it is gone or unreadable): PSS
 * (shared pages divided among the processes mapping them), USS (pages of this
 * process alone) and RSS (every resident page).
 */
export function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty"), rss: field("Rss") };
  } catch {
    return { pss: 0, uss: 0, rss: 0 };
  }
}

/** Total PSS (and USS) in KiB of the given processes, with the per-process figures. */
export function totalPss(pids, table = processTable()) {
  const parts = pids.map((pid) => {
    const m = memoryKiB(pid);
    return { pid, name: (table.find((r) => r.pid === pid)?.cmdline[0] ?? "?").split("/").pop(), kib: m.pss, uss: m.uss };
  });
  return { kib: parts.reduce((s, p) => s + p.kib, 0), uss: parts.reduce((s, p) => s + p.uss, 0), parts };
}

/**
 * Processes outside `pids` (and other than this one) that map a file whose
 * path contains one of `libraries`: [{ pid, name, library }].
 */
function sharersOf(pids, libraries, table = processTable()) {
  const mine = new Set(pids);
  const out = [];
  for (const r of table) {
    if (mine.has(r.pid) || r.pid === process.pid) continue;
    let maps;
    try {
      maps = readFileSync(`/proc/${r.pid}/maps`, "utf8");
    } catch {
      continue;
    }
    const library = libraries.find((l) => maps.includes(l));
    // (Chromium rewrites its command line into one string: the program is its first word.)
    if (library) out.push({ pid: r.pid, name: (r.cmdline[0] ?? "?").split(" ")[0].split("/").pop(), library });
  }
  return out;
}

/**
 * Runs `count` between two listings of the processes outside `pids` that use
 * `libraries` (so that one which starts or ends meanwhile is still named):
 * { result, sharers }.
 */
export function withSharers(pids, libraries, count, table = processTable()) {
  const sharers = sharersOf(pids, libraries, table);
  const result = count();
  for (const s of sharersOf(pids, libraries)) if (!sharers.some((x) => x.pid === s.pid)) sharers.push(s);
  return { result, sharers };
}

/**
 * The state of the machine, to compare two moments: { at, allTicks,
 * ourTicks, kernelTicks, reclaimed, load }: processor ticks of the whole
 * machine, of this benchmark's processes and of the kernel's threads, pages
 * the kernel has reclaimed, and the load average. The benchmark's ticks are
 * its control group's (`cgroup`, see RUN_CGROUP) when it has one, which holds
 * every process of the run, ended ones too; else those of the live processes
 * carrying `marker` in their environment, with the ended children they waited
 * for (a process that outlives its parent and ends is lost to that count:
 * the web processes of an application that has quit, for one).
 */
export function machineSample(marker, cgroup) {
  let ourTicks = cgroup ? cgroupTicks(readFileSync(join(cgroup, "cpu.stat"), "utf8")) : 0;
  let kernelTicks = 0;
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      if (isKernelThread(stat)) kernelTicks += processTicks(stat);
      else if (cgroup) continue;
      else if (Number(d) === process.pid || readFileSync(`/proc/${d}/environ`, "latin1").split("\0").includes(marker))
        ourTicks += processTicks(stat);
    } catch {
      // ended while reading
    }
  }
  return {
    at: monoMs(),
    allTicks: busyTicks(readFileSync("/proc/stat", "utf8")),
    ourTicks,
    kernelTicks,
    reclaimed: reclaimedPages(readFileSync("/proc/vmstat", "utf8")),
    load: loadavg()[0],
  };
}

/** Median and p95 (nearest rank) of a list of numbers, plus min and max. */
export function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const rank = (q) => s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
  return { n: s.length, median: rank(0.5), p95: rank(0.95), min: s[0], max: s.at(-1) };
}

/**
 * PSS in KiB by mapping, summed over the given processes: each shared library
 * by file name, "[anon]" for anonymous memory (heaps of the script engines,
 * caches) and "[heap]"/"[stack]" as the kernel names them.
 */
export function pssByMapping(pids) {
  const by = {};
  for (const pid of pids) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue;
    }
    let name = "[anon]";
    for (const line of text.split("\n")) {
      const m = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (m) name = (m[1] || "[anon]").split("/").pop();
      else if (line.startsWith("Pss:")) by[name] = (by[name] ?? 0) + Number(line.split(/\s+/)[1]);
    }
  }
  return Object.entries(by)
    .map(([name, kib]) => ({ name, kib }))
    .sort((a, b) => b.kib - a.kib);
}
