// The shell as a user's desktop sees it: both windows from the configuration,
// each page in its role, the command surface answering from the page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, launchApp, run, startBus } from "./lib/harness.mjs";

/** Command line and environment of each process whose parent is `pid`. */
function childProcesses(pid) {
  const read = (d, f) => readFileSync(`/proc/${d}/${f}`, "utf8").split("\0").filter(Boolean);
  return readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .flatMap((d) => {
      try {
        const stat = readFileSync(`/proc/${d}/stat`, "utf8");
        if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) !== pid) return [];
        return [{ pid: Number(d), cmdline: read(d, "cmdline"), environ: read(d, "environ") }];
      } catch {
        return []; // ended meanwhile
      }
    });
}

describe("application shell", () => {
  let bus, app;
  before(async () => {
    bus = await startBus();
    app = await launchApp({ bus });
    await app.pageReady("main");
    await app.pageReady("quickadd");
  });
  after(async () => {
    await app?.stop();
    await bus?.stop();
  });

  it("creates both configured windows: main shown and decorated, quickadd hidden, undecorated and transparent", async () => {
    const [main, qa] = await app.windows();
    assert.equal(main.label, "main");
    assert.equal(main.title, "Velbrook");
    assert.deepEqual([main.width, main.height, main.visible, main.decorated, main.resizable], [380, 540, true, true, false]);
    assert.deepEqual([main.skipTaskbar, main.rgba], [false, false]);
    assert.equal(qa.label, "quickadd");
    assert.equal(qa.title, "Quick Add Task");
    assert.deepEqual([qa.width, qa.height, qa.visible, qa.decorated, qa.resizable], [560, 560, false, false, false]);
    assert.deepEqual([qa.skipTaskbar, qa.skipPager, qa.rgba], [true, true, true]);
  });

  it("shows main centred on the screen, as the X server reports it", async () => {
    const { stdout } = await run("xwininfo", ["-name", "Velbrook"]);
    const x = Number(/Absolute upper-left X:\s+(\d+)/.exec(stdout)[1]);
    const y = Number(/Absolute upper-left Y:\s+(\d+)/.exec(stdout)[1]);
    const w = Number(/Width:\s+(\d+)/.exec(stdout)[1]);
    const { stdout: root } = await run("xwininfo", ["-root"]);
    const rw = Number(/Width:\s+(\d+)/.exec(root)[1]);
    assert.equal(w, 380);
    assert.ok(Math.abs(x + w / 2 - rw / 2) <= 2, `x=${x} not centred in ${rw}`);
    assert.ok(y > 0);
    assert.match(stdout, /Map State: IsViewable/);
  });

  it("gives each page its window label and role before any page script runs", async () => {
    assert.equal(await app.eval("main", "return window.__VELBROOK__.label"), "main");
    assert.equal(await app.eval("quickadd", "return window.__VELBROOK__.label"), "quickadd");
    assert.equal(await app.eval("quickadd", "return document.body.classList.contains('qa-window')"), true);
    assert.equal(await app.eval("main", "return document.body.classList.contains('qa-window')"), false);
    assert.equal(await app.eval("main", "return document.title"), "Velbrook");
    assert.equal(await app.eval("main", "return location.origin"), "velbrook://localhost");
  });

  it("answers page calls with results or the exact error texts", async () => {
    assert.deepEqual(await app.invoke("main", "app.version"), { ok: true, value: "0.1.17" });
    assert.deepEqual(await app.invoke("quickadd", "show_quick_add"), { ok: false, error: "Command show_quick_add not found" });
    assert.deepEqual(await app.invoke("main", "window.close"), { ok: false, error: "Command window.close not allowed by ACL" });
    assert.deepEqual(await app.invoke("main", "window.theme"), {
      ok: false,
      error: "Command window.theme is granted but not implemented",
    });
    assert.deepEqual(await app.invoke("main", "send_notification", { title: "t", body: "b" }), {
      ok: false,
      error: "command send_notification missing required key url",
    });
    assert.deepEqual(await app.invoke("main", "set_quick_add_shortcut", { accelerator: 5 }), {
      ok: false,
      error: "invalid args `accelerator` for command `set_quick_add_shortcut`: invalid type: integer `5`, expected a string",
    });
    const opener = await app.invoke("main", "opener.open_url", { url: "https://example.com" });
    assert.equal(opener.ok, false);
  });

  it("serves the page shell for unknown paths of its own origin", async () => {
    const html = await app.eval("main", "return await (await fetch('/settings')).text()");
    assert.match(html, /<div id="root"><\/div>/);
  });

  it("refuses links that would open a new browsing context", async () => {
    const stillHere = await app.eval(
      "main",
      `const a = document.createElement('a'); a.href = 'https://example.com/'; a.target = '_blank';
       document.body.appendChild(a); a.click(); a.remove();
       await new Promise(r => setTimeout(r, 200));
       return location.href`,
    );
    assert.equal(stillHere, "velbrook://localhost/index.html");
  });

  it("starts its web process with the JIT compilers and the DMA-BUF renderer off", async () => {
    const web = childProcesses(app.child.pid).filter((p) => p.cmdline[0]?.endsWith("/WebKitWebProcess"));
    assert.equal(web.length, 1, "one web process serves both windows");
    for (const setting of ["JSC_useJIT=false", "WEBKIT_DISABLE_DMABUF_RENDERER=1"]) {
      assert.ok(web[0].environ.includes(setting), setting);
    }
  });

  it("keeps the graphics driver out of the shell; the web process has its own GL display", async () => {
    // Mesa's EGL driver (and the LLVM it links) is only mapped where a GL display was opened.
    const driver = (pid) => readFileSync(`/proc/${pid}/maps`, "utf8").includes("libEGL_mesa");
    const web = childProcesses(app.child.pid).find((p) => p.cmdline[0]?.endsWith("/WebKitWebProcess"));
    assert.ok(web, "the web process runs");
    assert.equal(driver(web.pid), true, "the web process draws through its EGL display");
    assert.equal(driver(app.child.pid), false, "the shell opened a GL display");
  });

  it("keeps website data in memory: nothing of WebKit's on disk", async () => {
    // The pages keep what lasts in the store files and the credential storage.
    const id = JSON.parse(readFileSync(join(ROOT, "config", "app.json"), "utf8")).identifier;
    const data = join(app.home.XDG_DATA_HOME, id);
    assert.deepEqual(existsSync(data) ? readdirSync(data).filter((f) => !f.endsWith(".json")) : [], []);
    assert.equal(existsSync(join(app.home.XDG_CACHE_HOME, id)), false);
  });

  it("ends with status 0 on SIGTERM", async () => {
    const e = await app.stop();
    assert.deepEqual(e, { code: 0, signal: null });
  });
});
