// Reads one test runner's report and prints "passed failed".
//   node tools/count-results.mjs vitest|playwright|node-test FILE
import { existsSync, readFileSync } from "node:fs";

const [kind, file] = process.argv.slice(2);
let passed = 0;
let failed = 0;
if (!existsSync(file)) {
  failed = 1;
} else if (kind === "vitest") {
  try {
    const r = JSON.parse(readFileSync(file, "utf8"));
    passed = r.numPassedTests ?? 0;
    failed = (r.numFailedTests ?? 0) + (r.success === false && !r.numFailedTests ? 1 : 0);
  } catch {
    failed = 1;
  }
} else if (kind === "playwright") {
  // the JSON reporter's document follows the list reporter's output
  const text = readFileSync(file, "utf8");
  const start = text.indexOf("\n{");
  try {
    const r = JSON.parse(text.slice(start >= 0 ? start : 0));
    passed = r.stats?.expected ?? 0;
    failed = (r.stats?.unexpected ?? 0) + (r.stats?.flaky ?? 0) + (r.errors?.length ?? 0);
  } catch {
    failed = 1;
  }
} else if (kind === "node-test") {
  const text = readFileSync(file, "utf8");
  const p = [...text.matchAll(/^# pass (\d+)/gm)].map((m) => Number(m[1]));
  // a test cancelled because its suite's set-up failed did not pass either
  const f = [...text.matchAll(/^# (?:fail|cancelled) (\d+)/gm)].map((m) => Number(m[1]));
  passed = p.reduce((a, b) => a + b, 0);
  failed = f.reduce((a, b) => a + b, 0) + (p.length === 0 ? 1 : 0);
}
console.log(`${passed} ${failed}`);
