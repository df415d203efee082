import assert from "node:assert/strict";
import { test } from "node:test";
import { targets } from "./report.mjs";
import {
  busyTicks,
  cgroupTicks,
  foreignCores,
  isKernelThread,
  judge,
  memoryUnclean,
  processTicks,
  reclaimedPages,
  timeUnclean,
} from "./verdict.mjs";

test("a verdict is given only on a clean measurement", () => {
  assert.deepEqual(judge(true, "by 1 MiB"), { verdict: "met", why: "" });
  assert.deepEqual(judge(false, "by 1 MiB"), { verdict: "missed", why: "by 1 MiB" });
  // unclean: no verdict either way, with each reason once
  assert.deepEqual(judge(true, "", ["busy", "busy", "", "shared"]), { verdict: "no verdict", why: "busy; shared" });
  assert.equal(judge(false, "x", ["busy"]).verdict, "no verdict");
});

test("what makes a figure unclean", () => {
  assert.deepEqual(memoryUnclean({ sharers: [], reclaimedPages: 0 }), []);
  assert.deepEqual(memoryUnclean({ sharers: [{ name: "WebKitWebProcess" }, { name: "chromium" }, { name: "WebKitWebProcess" }] }), [
    "3 other processes use the same libraries (WebKitWebProcess, chromium)",
  ]);
  assert.deepEqual(memoryUnclean({ reclaimedPages: 12 }), ["the kernel reclaimed 12 pages meanwhile"]);
  // a program that came and went between the page count and the listing shows in the pages
  const sample = (outsideByMapping) => ({ outsideByMapping });
  assert.deepEqual(memoryUnclean({ samples: [sample({ "libc.so.6": 300, "[anon]": 2 })] }), []);
  assert.deepEqual(memoryUnclean({ samples: [sample({}), sample({ "libwebkit2gtk-4.1.so.0.19.9": 40, "chromium": 2 })] }), [
    "other processes mapped 42 pages of the same libraries",
  ]);
  assert.deepEqual(timeUnclean({ foreignCores: 0.05 }, 2), []);
  assert.deepEqual(timeUnclean({ foreignCores: 1.5 }, 2), ["other programs kept 1.50 of 2 processors busy"]);
});

test("processors used by others: the machine's busy ticks less the benchmark's", () => {
  const before = { at: 0, allTicks: 1000, ourTicks: 300 };
  // 10 s: the machine used 900 ticks (9 s of processor), the benchmark 400 of them
  assert.equal(foreignCores(before, { at: 10000, allTicks: 1900, ourTicks: 700 }), 0.5);
  assert.equal(foreignCores(before, { at: 10000, allTicks: 1400, ourTicks: 800 }), 0);
  assert.equal(foreignCores(before, { at: 0, allTicks: 1900, ourTicks: 300 }), 0);
});

test("the kernel's counters are read as documented", () => {
  // user nice system idle iowait irq softirq steal guest guest_nice
  assert.equal(busyTicks("cpu  100 2 30 5000 70 4 5 6 0 0\ncpu0 1 1 1 1 1 1 1 1 0 0\n"), 147);
  assert.throws(() => busyTicks("intr 1 2 3"), /unreadable/);
  // a command name with spaces and a parenthesis does not shift the fields
  const stat = "42 (Web Content) x) S 1 42 42 0 -1 4194304 10 0 0 0 700 80 9 1 20 0 1 0 5 0 0";
  assert.equal(processTicks(stat), 790);

  assert.equal(reclaimedPages("pgsteal_kswapd 10\npgsteal_direct 5\npgsteal_anon 15\npgsteal_file 0\npgscan_kswapd 99\n"), 15);
});

// A run's results with every section, clean unless changed.
function results(change = {}) {
  const mem = (kib, extra = {}) => ({ kib: kib - 20 * 1024, uss: 0, distinct: { kib, pages: kib / 4 }, sharers: [], ...extra });
  return {
    cores: 2,
    errors: {},
    conditions: {},
    memory: { settled: mem(190 * 1024), idle: mem(189 * 1024), after: mem(190 * 1024), latencies: [3, 4, 5], pushed: 1000 },
    floor: mem(182 * 1024),
    chromium: { distinctKiB: [400 * 1024, 380 * 1024, 420 * 1024], pssKiB: [370 * 1024, 350 * 1024, 390 * 1024], startMs: [1800, 1900, 2000], sharers: [[], [], []], distinct: [{}, {}, {}] },
    start: [{ bothReady: 700 }, { bothReady: 720 }, { errors: ["a failed start"] }],
    panel: { focused: [10, 12, 14], clockUncertainty: 0.5, typing: { text: "abc", trials: 2, lost: [0, 0] } },
    quickadd: [20, 22, 25],
    size: { script: { raw: 97352, brotli: 28015 } },
    ...change,
  };
}
const verdicts = (r) => Object.fromEntries(targets(r).map((t) => [t.what.split(",")[0], [t.verdict, t.why]]));

test("every target of a clean run is met or missed", () => {
  const v = verdicts(results());
  assert.deepEqual(v["memory"], ["met", ""]); // 190 / 400 (the median run)
  assert.deepEqual(v["memory over two bare web views"], ["met", ""]); // +8 MiB
  assert.deepEqual(v["growth after 1"], ["met", ""]);
  assert.deepEqual(v["start to both pages ready"], ["met", ""]); // 720 / 1900: the failed start is left out
  assert.deepEqual(v["shortcut → panel shown"], ["met", ""]);
  assert.deepEqual(v["page scripts"], ["missed", "Brotli by 1 B"]);
});

test("a contaminated run gives no memory verdict; a busy one no time verdict", () => {
  const sharer = { pid: 9, name: "WebKitWebProcess", library: "libwebkit2gtk-4.1" };
  const r = results({ conditions: { panel: { foreignCores: 1.2, reclaimedPages: 0 } } });
  r.floor.sharers = [sharer];
  const v = verdicts(r);
  assert.deepEqual(v["memory over two bare web views"], ["no verdict", "1 other processes use the same libraries (WebKitWebProcess)"]);
  assert.equal(v["memory"][0], "met"); // the floor is not part of that figure
  assert.deepEqual(v["shortcut → panel shown"], ["no verdict", "panel: other programs kept 1.20 of 2 processors busy"]);
  assert.equal(v["quick add: Enter → \"Added ✓\""][0], "met");
  // figures that do not depend on the machine keep their verdict
  assert.equal(v["characters typed right after the shortcut"][0], "met");
});

test("a failed section takes only its own targets", () => {
  const r = results({ errors: { chromium: "the browser did not start" }, chromium: undefined });
  const v = verdicts(r);
  assert.deepEqual(v["memory"], ["no verdict", "the chromium section failed: the browser did not start"]);
  assert.equal(v["start to both pages ready"][0], "no verdict");
  assert.equal(v["memory over two bare web views"][0], "met");
  // a section whose every start failed has no figure to judge
  const none = verdicts(results({ start: [{ errors: ["x"] }] }));
  assert.deepEqual(none["start to both pages ready"], ["no verdict", "no figure was taken"]);
});

test("what the run did itself is nobody else's: its control group's time, the kernel's threads apart", () => {
  // the run's group (ended processes too) and the kernel's threads, read as documented
  assert.equal(cgroupTicks("usage_usec 12345678\nuser_usec 10000000\nsystem_usec 2345678\n"), 1234.5678);
  assert.throws(() => cgroupTicks("user_usec 1\n"), /unreadable/);
  const stat = "42 (Web Content) x) S 1 42 42 0 -1 4194304 10 0 0 0 700 80 9 1 20 0 1 0 5 0 0";
  assert.equal(isKernelThread(stat), false);
  assert.equal(isKernelThread("35 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0 0 0 12 340 0 0 20 0 1 0 9 0 0"), true);
  // 10 s: the machine used 900 ticks, the run's group 400, the kernel's threads 50: others 450
  const before = { at: 0, allTicks: 1000, ourTicks: 300, kernelTicks: 20 };
  assert.equal(foreignCores(before, { at: 10000, allTicks: 1900, ourTicks: 700, kernelTicks: 70 }), 0.45);
  assert.equal(foreignCores(before, { at: 10000, allTicks: 1450, ourTicks: 700, kernelTicks: 70 }), 0);
});
