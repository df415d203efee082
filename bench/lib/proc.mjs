// Process memory as the kernel accounts it: PSS (proportional set size) from
// /proc/PID/smaps_rollup, summed over a process and everything it started.
import { readFileSync, readdirSync } from "node:fs";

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

/** PSS of one process in KiB (0 when it is gone or unreadable). */
export function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** Total PSS in KiB of the given processes, with the per-process figures. */
export function totalPss(pids, table = processTable()) {
  const parts = pids.map((pid) => ({
    pid,
    name: (table.find((r) => r.pid === pid)?.cmdline[0] ?? "?").split("/").pop(),
    kib: pssKiB(pid),
  }));
  return { kib: parts.reduce((s, p) => s + p.kib, 0), parts };
}

/** Median and p95 (nearest rank) of a list of numbers, plus min and max. */
export function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const rank = (q) => s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
  return { n: s.length, median: rank(0.5), p95: rank(0.95), min: s[0], max: s.at(-1) };
}
