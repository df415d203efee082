// Cold start to both pages drawn (median of N runs) and the memory of all
// processes (PSS, from /proc/*/smaps_rollup) once both pages are loaded.
//   node bench/startup.mjs [runs]      (needs a display: run under xvfb-run)
import { readFileSync, readdirSync } from "node:fs";
import { launchApp, startBus, waitFor } from "../tests/e2e/lib/harness.mjs";

const runs = Number(process.argv[2] ?? 5);

function children(pid) {
  const out = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(d), ...children(Number(d)));
    } catch {
      /* gone */
    }
  }
  return out;
}

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const times = [];
const pss = [];
for (let i = 0; i < runs; i++) {
  const bus = await startBus();
  const t0 = performance.now();
  const app = await launchApp({ bus });
  const drawn = (label) =>
    app.eval(label, "return document.getElementById('root')?.childElementCount > 0 && document.readyState === 'complete'");
  await waitFor(async () => (await drawn("main")) && (await drawn("quickadd")), { interval: 10, timeout: 30000 });
  times.push(performance.now() - t0);
  await new Promise((r) => setTimeout(r, 1500)); // let both pages settle
  const pids = [app.child.pid, ...children(app.child.pid)];
  pss.push(pids.reduce((sum, p) => sum + pssKiB(p), 0));
  await app.stop();
  await bus.stop();
}
const sorted = [...times].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
console.log(`cold start to both pages drawn: median ${median.toFixed(0)} ms over ${runs} runs (${times.map((t) => t.toFixed(0)).join(", ")})`);
console.log(`total PSS with both pages loaded: median ${(pss.sort((a, b) => a - b)[Math.floor(pss.length / 2)] / 1024).toFixed(1)} MiB (${pss.map((k) => (k / 1024).toFixed(1)).join(", ")})`);
