// Memory as the physical pages a set of processes keeps resident: each page
// counted once however many of the processes map it, and whoever else maps it
// too. Unlike PSS, which divides a shared page among every process on the
// machine that maps it, this figure cannot be lowered by another program
// using the same libraries; on a machine where nothing else maps those pages
// the two agree.
//
// Read from /proc/PID/pagemap (one 64-bit entry per virtual page: bit 63
// "present", bits 0-54 the page frame number), /proc/kpageflags (which frame
// is the shared zero page, which PSS does not count either) and
// /proc/kpagecount (how many mappings a frame has machine-wide). The frame
// numbers are readable by root only; others read zeros.
import { closeSync, openSync, readFileSync, readSync } from "node:fs";

export const PAGE_BYTES = 4096;
const PRESENT = 1n << 63n;
const FRAME_MASK = (1n << 55n) - 1n;
const ZERO_PAGE_FLAG = 1n << 24n; // KPF_ZERO_PAGE

/** The frame number of one pagemap entry, or null when the page is not in memory. */
export function frameOf(entry) {
  return entry & PRESENT ? Number(entry & FRAME_MASK) : null;
}

/**
 * Counts pages from a list of mappings, each { process, mapping, frames }
 * (frame numbers of its resident pages). `isZeroPage(frame)` tells the shared
 * zero page apart; `mapCount(frame)`, if given, is the frame's machine-wide
 * number of mappings. Returns the distinct frames in all, by mapping name
 * (a frame counts for the first mapping it was seen in), by process (frames
 * only that process maps; `shared` those mapped by more than one of them), by
 * both ("web: [anon]", "shared: libc.so.6") and `outside`: frames that
 * processes outside the set map as well (in all and by mapping).
 *
 * The set's pages are read before the machine-wide counts, and a process of
 * the set that is still working faults pages in meanwhile (the web process
 * a few seconds after a load maps more of WebKit's library, whose pages the
 * shell already has): such a frame has one mapping more machine-wide than
 * the set had when it was read, though nobody else maps it. So a frame
 * counts as outside only if it also has more mappings than the set has in a
 * second reading taken after the counts: `mapsAfter(frames)` gives, for the
 * frames that look outside, the set's mappings of each (a Map) in it.
 */
export function countPages(mappings, { isZeroPage = () => false, mapCount = null, mapsAfter = null } = {}) {
  const seen = new Map(); // frame -> { mapping, processes: Set, maps: number }
  for (const { process, mapping, frames } of mappings) {
    for (const frame of frames) {
      let f = seen.get(frame);
      if (!f) seen.set(frame, (f = { mapping, processes: new Set(), maps: 0 }));
      f.processes.add(process);
      f.maps++;
    }
  }
  const out = { pages: 0, byMapping: {}, byProcess: {}, byProcessMapping: {}, shared: 0, outside: mapCount ? 0 : null, outsideByMapping: {} };
  const add = (table, key) => (table[key] = (table[key] ?? 0) + 1);
  const candidates = new Map(); // frame -> machine-wide mappings, more than the set's
  for (const [frame, f] of seen) {
    if (isZeroPage(frame)) continue;
    out.pages++;
    add(out.byMapping, f.mapping);
    const [only] = f.processes;
    if (f.processes.size > 1) out.shared++;
    else add(out.byProcess, only);
    add(out.byProcessMapping, `${f.processes.size > 1 ? "shared" : only}: ${f.mapping}`);
    if (mapCount && mapCount(frame) > f.maps) candidates.set(frame, mapCount(frame));
  }
  const later = candidates.size && mapsAfter ? mapsAfter(new Set(candidates.keys())) : new Map();
  for (const [frame, count] of candidates) {
    if (count <= (later.get(frame) ?? 0)) continue;
    out.outside++;
    add(out.outsideByMapping, seen.get(frame).mapping);
  }
  return out;
}

/**
 * The mappings of a process with resident pages, from /proc/PID/smaps:
 * { start, end, name } with addresses as BigInt; the name is the file's base
 * name, "[anon]" for anonymous memory, or the kernel's "[heap]", "[stack]"…
 */
export function residentMappings(smapsText) {
  const out = [];
  let current = null;
  for (const line of smapsText.split("\n")) {
    const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (m) {
      current = { start: BigInt(`0x${m[1]}`), end: BigInt(`0x${m[2]}`), name: (m[3] || "[anon]").split("/").pop() };
    } else if (current && line.startsWith("Rss:")) {
      if (Number(line.split(/\s+/)[1]) > 0) out.push(current);
      current = null;
    }
  }
  return out;
}

/** Frame numbers of the resident pages of one process's mappings (read from its pagemap). */
function framesOfProcess(pid) {
  let smaps;
  let fd;
  try {
    smaps = readFileSync(`/proc/${pid}/smaps`, "utf8");
    fd = openSync(`/proc/${pid}/pagemap`, "r");
  } catch {
    return []; // ended
  }
  const mappings = [];
  try {
    for (const { start, end, name } of residentMappings(smaps)) {
      const first = start / BigInt(PAGE_BYTES);
      const count = Number((end - start) / BigInt(PAGE_BYTES));
      const buf = Buffer.alloc(count * 8);
      let got = 0;
      try {
        got = readSync(fd, buf, 0, buf.length, Number(first * 8n));
      } catch {
        continue; // unmapped meanwhile
      }
      const frames = [];
      for (let i = 0; i + 8 <= got; i += 8) {
        const frame = frameOf(buf.readBigUInt64LE(i));
        if (frame !== null) frames.push(frame);
      }
      mappings.push({ mapping: name, frames });
    }
  } finally {
    closeSync(fd);
  }
  return mappings;
}

/** Reads one 64-bit value per frame from /proc/kpageflags or /proc/kpagecount, a block at a time. */
function frameTable(path) {
  const fd = openSync(path, "r");
  const blocks = new Map();
  const PER_BLOCK = 512;
  return {
    get(frame) {
      const b = Math.floor(frame / PER_BLOCK);
      let buf = blocks.get(b);
      if (!buf) {
        buf = Buffer.alloc(PER_BLOCK * 8);
        readSync(fd, buf, 0, buf.length, b * PER_BLOCK * 8);
        blocks.set(b, buf);
      }
      return buf.readBigUInt64LE((frame % PER_BLOCK) * 8);
    },
    close: () => closeSync(fd),
  };
}

/**
 * Distinct resident pages of `processes` ([{ pid, name }]), as countPages
 * returns them plus `kib`. Throws when the frame numbers cannot be read (not
 * root), rather than count every page as one.
 */
export function distinctPages(processes) {
  const mappings = [];
  for (const { pid, name } of processes)
    for (const m of framesOfProcess(pid)) mappings.push({ process: name ?? String(pid), ...m });
  if (mappings.some((m) => m.frames.length) && mappings.every((m) => m.frames.every((f) => f === 0))) {
    throw new Error("page frame numbers read as 0: counting distinct pages needs root");
  }
  const flags = frameTable("/proc/kpageflags");
  const counts = frameTable("/proc/kpagecount");
  try {
    const r = countPages(mappings, {
      isZeroPage: (f) => (flags.get(f) & ZERO_PAGE_FLAG) !== 0n,
      mapCount: (f) => Number(counts.get(f)),
      mapsAfter: (frames) => {
        const maps = new Map();
        for (const { pid } of processes)
          for (const m of framesOfProcess(pid))
            for (const f of m.frames) if (frames.has(f)) maps.set(f, (maps.get(f) ?? 0) + 1);
        return maps;
      },
    });
    return { ...r, kib: (r.pages * PAGE_BYTES) / 1024 };
  } finally {
    flags.close();
    counts.close();
  }
}
