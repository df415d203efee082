// An update published by the service is found from the settings screen,
// downloaded, verified against the configured key, installed over the
// program's folder, and the application restarts into the new version.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { APP_BINARY, ROOT, freshHome, launchApp, run, startBus, startKeyring, waitFor } from "./lib/harness.mjs";
import { byText, click, signInByKeyboard } from "./lib/person.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const TEST_KEY = join(ROOT, "tests", "fixtures", "updater", "test.key");

/** A signed package whose program only records how it was started. */
async function publish(updateDir, webOrigin, marker) {
  const work = mkdtempSync(join(tmpdir(), "vl-pkg-"));
  const top = join(work, "velbrook-desktop-0.1.18");
  mkdirSync(top);
  const program = join(top, "velbrook-desktop");
  writeFileSync(program, `#!/bin/sh\necho "0.1.18 $*" > "${marker}"\n`);
  chmodSync(program, 0o755);
  const pkg = join(updateDir, "velbrook-desktop-0.1.18.tar.gz");
  await run("tar", ["-czf", pkg, "-C", work, "velbrook-desktop-0.1.18"]);
  await run("minisign", ["-S", "-s", TEST_KEY, "-m", pkg, "-x", `${pkg}.minisig`]);
  const signature = readFileSync(`${pkg}.minisig`).toString("base64");
  const entry = { url: `${webOrigin}/downloads/velbrook-desktop-0.1.18.tar.gz`, signature };
  writeFileSync(
    join(updateDir, "latest.json"),
    JSON.stringify({ version: "v0.1.18", notes: "Faster quick-add", pub_date: "2026-12-15T10:00:00Z", platforms: { "linux-x86_64-deb": entry } }),
  );
}

describe("self-update from the settings screen", () => {
  let svc, bus, home, keyring, app, installDir, updateDir, marker;
  before(async () => {
    updateDir = mkdtempSync(join(tmpdir(), "vl-updates-"));
    installDir = join(mkdtempSync(join(tmpdir(), "vl-install-")), "velbrook");
    mkdirSync(installDir);
    copyFileSync(APP_BINARY, join(installDir, "velbrook-desktop"));
    chmodSync(join(installDir, "velbrook-desktop"), 0o755);
    marker = join(updateDir, "restarted");
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0, updateDir });
    bus = await startBus();
    home = freshHome();
    keyring = await startKeyring(bus, home);
    app = await launchApp({ bus, home, binary: join(installDir, "velbrook-desktop"), args: ["--from-test"] });
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("finds the published version, installs it and restarts into it with the same arguments", async () => {
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => app.eval("main", "return !!document.querySelector('.user-info')"), { what: "the settings screen" });
    await publish(updateDir, "http://127.0.0.1:4311", marker);

    await click(app, "main", byText("button.shortcut-btn", "Check"), "Velbrook");
    await waitFor(() => app.eval("main", "return document.querySelector('.update-ver')?.textContent === 'v0.1.18'"), {
      what: "the update box",
    });
    assert.equal(await app.eval("main", "return document.querySelector('.update-tag')?.textContent"), "Update available");
    assert.equal(await app.eval("main", "return document.querySelector('.update-notes')?.textContent"), "Faster quick-add");

    await click(app, "main", byText("button.btn-primary", "Install & restart"), "Velbrook");
    await waitFor(() => existsSync(marker), { what: "the new version to start", timeout: 30000 });
    assert.equal(readFileSync(marker, "utf8").trim(), "0.1.18 --from-test");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.deepEqual(readdirSync(installDir), ["velbrook-desktop"]);
    assert.match(readFileSync(join(installDir, "velbrook-desktop"), "utf8"), /0\.1\.18/);
    const downloads = svc.control.requests().filter((r) => r.server === "web").map((r) => `${r.method} ${r.path}`);
    assert.ok(downloads.includes("GET /downloads/velbrook-desktop-0.1.18.tar.gz"), downloads.join(", "));
  });
});
