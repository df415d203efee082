// Builds the page once per run into a private directory (so runs never race
// with someone else's `vite build` on ui/dist) and prepares the test
// certificates of the storage server. Workers find both through the env.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export default async function globalSetup(): Promise<() => void> {
  const outDir = mkdtempSync(path.join(tmpdir(), "velbrook-page-"));
  await build({
    root: ui,
    configFile: path.join(ui, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  process.env.VELBROOK_TEST_DIST = outDir;
  try {
    const certs = execFileSync("bash", [path.join(ui, "../tools/test-certs.sh")], {
      encoding: "utf8",
    }).trim();
    process.env.VELBROOK_TEST_CERTS = certs;
  } catch {
    // no openssl: the storage server stays off
  }
  return () => rmSync(outDir, { recursive: true, force: true });
}
