// Quick-add shortcut latency: from the key press reaching the X server to the
// panel window being mapped, over N presses (median and p95). The panel is
// hidden again between presses.
//   node bench/quickadd_shortcut.mjs [presses]   (needs a display: run under xvfb-run)
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { ROOT, launchApp, run, startBus } from "../tests/e2e/lib/harness.mjs";

const presses = Number(process.argv[2] ?? 20);

const probe = join(mkdtempSync(join(tmpdir(), "vl-bench-")), "shortcut_map_probe");
const flags = (await run("pkg-config", ["--cflags", "--libs", "x11", "xtst"])).stdout.trim().split(/\s+/);
await run("cc", ["-O2", "-o", probe, join(ROOT, "bench", "shortcut_map_probe.c"), ...flags]);

const bus = await startBus();
const app = await launchApp({ bus });
await app.pageReady("quickadd");
const qa = await app.window("quickadd");

const child = spawn(probe, [String(qa.xid)], { stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
const next = async () => (await lines.next()).value;

const samples = [];
if ((await next()) !== "ready") throw new Error("probe did not start");
for (let i = 0; i < presses; i++) {
  child.stdin.write("go\n");
  samples.push(Number(await next()) / 1000);
  await app.invoke("quickadd", "window.hide");
  if ((await next()) !== "ready") throw new Error("panel was not hidden");
}
child.stdin.end();
await app.stop();
await bus.stop();

samples.sort((a, b) => a - b);
const at = (q) => samples[Math.min(samples.length - 1, Math.ceil(q * samples.length) - 1)];
console.log(
  `quick-add shortcut press -> panel mapped, ${presses} presses: median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, min ${samples[0].toFixed(2)} ms, max ${samples.at(-1).toFixed(2)} ms`,
);
