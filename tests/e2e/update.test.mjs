// Self-update on the two ways the README installs the program.
// - A per-user install (`cmake --install build --prefix ~/.local`): an update
//   published by the service is found from the settings screen, downloaded,
//   verified against the configured key, installed over the program's folder,
//   and the application restarts into the new version.
// - A system-wide install owned by root, run by a normal user: the update is
//   announced, nothing is downloaded, and the screen says that the package
//   manager installs it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  BUILD_DIR,
  ROOT,
  freshHome,
  launchApp,
  run,
  startBus,
  startKeyring,
  unprivilegedUser,
  waitFor,
} from "./lib/harness.mjs";
import { byText, click, signInByKeyboard } from "./lib/person.mjs";
import { startTaskService, DEMO_ACCOUNT } from "../../tools/task-service/server.mjs";

const TEST_KEY = join(ROOT, "tests", "fixtures", "updater", "test.key");
const MARKER = "velbrook-desktop.install";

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

/** `cmake --install` of this build into `prefix`, as the README says. */
const install = (prefix) => run("cmake", ["--install", BUILD_DIR, "--prefix", prefix, "--strip"]);

const webRequests = (svc) => svc.control.requests().filter((r) => r.server === "web").map((r) => `${r.method} ${r.path}`);

describe("self-update of a per-user install", () => {
  let svc, bus, home, keyring, app, updateDir, marker;
  before(async () => {
    updateDir = mkdtempSync(join(tmpdir(), "vl-updates-"));
    marker = join(updateDir, "restarted");
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0, updateDir });
    bus = await startBus();
    home = freshHome();
    await install(join(home.HOME, ".local"));
    keyring = await startKeyring(bus, home);
    // Started as the desktop entry starts it: the command in ~/.local/bin.
    app = await launchApp({ bus, home, binary: join(home.HOME, ".local", "bin", "velbrook-desktop"), args: ["--settings"] });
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
    assert.equal(readFileSync(marker, "utf8").trim(), "0.1.18 --settings");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    // The new program in the program's folder, still marked as ours; nothing left beside it.
    const folder = join(home.HOME, ".local", "lib", "velbrook-desktop");
    assert.deepEqual(readdirSync(folder).sort(), ["velbrook-desktop", MARKER]);
    assert.match(readFileSync(join(folder, "velbrook-desktop"), "utf8"), /0\.1\.18/);
    assert.match(readFileSync(join(folder, MARKER), "utf8"), /^updates=self$/m);
    assert.deepEqual(readdirSync(join(home.HOME, ".local", "lib")), ["velbrook-desktop"]);
    assert.ok(webRequests(svc).includes("GET /downloads/velbrook-desktop-0.1.18.tar.gz"), webRequests(svc).join(", "));
  });
});

describe("a root-owned install run by a normal user", () => {
  let svc, bus, home, keyring, app, prefix, user;
  before(async () => {
    user = await unprivilegedUser();
    const updateDir = mkdtempSync(join(tmpdir(), "vl-updates-"));
    await publish(updateDir, "http://127.0.0.1:4311", join(updateDir, "restarted"));
    svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0, updateDir });
    // As an administrator installs it: /usr/local-like, owned by root, readable by all.
    const root = mkdtempSync(join(tmpdir(), "vl-system-"));
    chmodSync(root, 0o755);
    prefix = join(root, "usr");
    await install(prefix);
    // The user's home, display access and session bus.
    home = freshHome();
    if (process.env.XAUTHORITY) copyFileSync(process.env.XAUTHORITY, join(home.HOME, ".Xauthority"));
    await run("chown", ["-R", `${user.uid}:${user.gid}`, home.HOME]);
    bus = await startBus({ user });
    keyring = await startKeyring(bus, home, { user });
    app = await launchApp({
      bus,
      home,
      user,
      binary: join(prefix, "bin", "velbrook-desktop"),
      env: process.env.XAUTHORITY ? { XAUTHORITY: join(home.HOME, ".Xauthority") } : {},
    });
  });
  after(async () => {
    await app?.stop();
    await keyring?.stop();
    await bus?.stop();
    await svc?.close();
  });

  it("announces the update, downloads nothing and says the package manager installs it", async () => {
    await signInByKeyboard(app, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    const hint = await waitFor(() => app.eval("main", "return document.querySelector('.update-install-hint')?.textContent"), {
      what: "the update box",
    });
    assert.equal(hint, "Install it with your system's package manager.");
    assert.equal(await app.eval("main", "return document.querySelector('.update-ver')?.textContent"), "v0.1.18");
    assert.equal(await app.eval("main", "return !!document.querySelector('.update-box .btn')"), false);
    await app.stop();
    // Both the start-up update and the screen's check asked; neither downloaded.
    const requests = webRequests(svc);
    assert.equal(requests.filter((r) => r === "GET /downloads/latest.json").length, 2, requests.join(", "));
    assert.ok(!requests.some((r) => r.includes(".tar.gz")), requests.join(", "));
    assert.deepEqual(readdirSync(join(prefix, "lib", "velbrook-desktop")).sort(), ["velbrook-desktop", MARKER, "velbrook-fetch"]);
  });
});
