// The panel under a window manager without a compositor (openbox), as many
// Linux desktops run: its see-through corners would be drawn black, so it is
// drawn opaque, card filling the window; once a compositor starts it goes
// back to its see-through shape.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BUILD_DIR, freshHome, launchApp, run, startBus, startKeyring, startTwoMonitors, waitFor } from "./lib/harness.mjs";
import { geometry, key, screenshot, type, windowId } from "./lib/person.mjs";
import { DEMO_ACCOUNT, startTaskService } from "../../tools/task-service/server.mjs";

const CARD = "srgb(26,29,39)"; // --bg-card
const CLEAR = "srgb(0,0,0)"; // see-through, as read from what the window draws (premultiplied, alpha dropped)
const SHOTS = mkdtempSync(join(tmpdir(), "vl-desktop-"));

/** The colours found in a rectangle of a screenshot, by count. */
async function colours(file, [x, y, w, h]) {
  const { stdout } = await run("convert", [file, "+repage", "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-format", "%c", "histogram:info:-"]);
  return stdout
    .trim()
    .split("\n")
    .map((line) => {
      // "count: (r,g,b) #hex name", and the name is not always srgb(...) ("black")
      const channels = /:\s*\(([^)]*)\)/.exec(line)?.[1].replace(/\s/g, "");
      return channels ? `srgb${channels.split(",").length === 4 ? "a" : ""}(${channels})` : line.trim();
    });
}

/** A desktop without a compositor on the current display: openbox, a bus, a keyring, the task service. */
async function startDesktop() {
  const svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 });
  const bus = await startBus();
  const home = freshHome();
  const keyring = await startKeyring(bus, home);
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: { ...process.env, HOME: home.HOME } });
  await waitFor(async () => (await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])).stdout.includes("window id"), {
    what: "openbox",
  });
  return {
    bus,
    home,
    async stop() {
      wm.kill();
      await keyring.stop();
      await bus.stop();
      await svc.close();
    },
  };
}

describe("the panel without a compositor", () => {
  let desktop, compositor, app;
  const panelVisible = async () => (await app.window("quickadd")).visible;
  const opaque = () => app.eval("quickadd", "return document.body.classList.contains('qa-opaque')");
  /**
   * A screenshot of the panel once it has stopped changing: of the screen
   * where it is, or with `drawn` of what the application draws in it alone.
   */
  async function stillShot(name, { drawn = false } = {}) {
    let shot, last;
    await waitFor(
      async () => {
        shot = join(SHOTS, name);
        if (drawn) await run("import", ["-window", await windowId("Quick Add Task"), shot]);
        else await screenshot(shot, "Quick Add Task");
        const now = (await run("convert", [shot, "-format", "%#", "info:"])).stdout;
        const same = now === last;
        last = now;
        return same;
      },
      { what: "a still panel" },
    );
    return shot;
  }

  before(async () => {
    desktop = await startDesktop();
    app = await launchApp(desktop);
    // The panel's page listens from its first drawing of the card on.
    await waitFor(() => app.eval("quickadd", "return !!document.querySelector('.qa')"), { what: "the panel's page" });
  });
  after(async () => {
    compositor?.kill();
    await app?.stop();
    await desktop?.stop();
    rmSync(SHOTS, { recursive: true, force: true });
  });

  it("draws an opaque card over the whole window", async () => {
    await key("ctrl+shift+t");
    await waitFor(panelVisible, { what: "the panel" });
    await waitFor(opaque, { what: "the opaque panel" });
    const shot = await stillShot("signed-out.png");
    for (const corner of [[0, 0, 4, 4], [556, 556, 4, 4], [0, 556, 4, 4], [556, 0, 4, 4]])
      assert.deepEqual(await colours(shot, corner), [CARD], `corner ${corner}`);
  });

  it("names its windows as the desktop entry does, so that task bars match them to it", async () => {
    const entry = readFileSync(join(BUILD_DIR, "dev.velbrook.companion.desktop"), "utf8");
    const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
    assert.equal(wmClass, "dev.velbrook.companion");
    for (const title of ["Velbrook", "Quick Add Task"]) {
      const { stdout } = await run("xprop", ["-id", await windowId(title), "WM_CLASS"]);
      assert.equal(stdout.trim(), `WM_CLASS(STRING) = "${wmClass}", "${wmClass}"`, title);
    }
  });

  it("gives its windows the application's icon, found from the build folder too", async () => {
    for (const title of ["Velbrook", "Quick Add Task"]) {
      const { stdout } = await run("xprop", ["-id", await windowId(title), "_NET_WM_ICON"]);
      const sizes = [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
      assert.ok(sizes.includes("32x32"), `${title}: ${stdout.slice(0, 80)}`);
    }
  });

  it("goes back to the see-through panel when a compositor starts", async () => {
    compositor = spawn("xcompmgr", [], { stdio: "ignore" });
    await waitFor(async () => !(await opaque()), { what: "the see-through panel" });
  });

  it("leaves nothing of the old card in the window once the card shrinks", async () => {
    // First from the opaque card to the see-through one, then from the
    // sign-in card to the shorter task form, signing in on the panel.
    const has = (selector) => app.eval("quickadd", `return !!document.querySelector('${selector}')`);
    await waitFor(() => has(".qa-signin-form"), { what: "the sign-in card" });
    // What the window draws holds no colour at all below the card: the
    // shadow, black, has none, and nothing else is drawn there.
    const below = async (name) => {
      const bottom = await app.eval("quickadd", "return Math.ceil(document.querySelector('.qa').getBoundingClientRect().bottom)");
      return { bottom, colours: await colours(await stillShot(name, { drawn: true }), [0, bottom, 560, 560 - bottom]) };
    };
    const signedOut = await below("signed-out-see-through.png");
    assert.deepEqual(signedOut.colours, [CLEAR], `rows ${signedOut.bottom}-559 signed out`);

    await app.eval("quickadd", "document.querySelector('.qa-signin-input').focus(); return true");
    await type(DEMO_ACCOUNT.email);
    await key("Tab");
    await type(DEMO_ACCOUNT.password);
    await key("Return");
    await waitFor(async () => !(await has(".qa-signin-form")), { what: "the task form" });
    const signedIn = await below("signed-in.png");
    assert.ok(signedIn.bottom < signedOut.bottom, `task form ends at ${signedIn.bottom}, sign-in card at ${signedOut.bottom}`);
    assert.deepEqual(signedIn.colours, [CLEAR], `rows ${signedIn.bottom}-559 signed in`);
  });
});

describe("two monitors", () => {
  const WIDTH = 640; // each monitor: 640 x 800, side by side
  let screen, outerDisplay, desktop, app;
  const panelVisible = async () => (await app.window("quickadd")).visible;
  /** Waits for the panel to reach `expected`, then compares (a failure shows where it is). */
  async function panelAt(expected) {
    const at = async () => {
      const { x, y } = await geometry("Quick Add Task");
      return { x, y };
    };
    await waitFor(async () => isDeepStrictEqual(await at(), expected), { what: "the panel's place" }).catch(() => {});
    assert.deepEqual(await at(), expected);
  }

  before(async () => {
    screen = await startTwoMonitors({ width: WIDTH, height: 800 });
    // Everything below (xdotool, xwininfo, openbox, the application) runs on this screen.
    outerDisplay = process.env.DISPLAY;
    process.env.DISPLAY = screen.display;
    desktop = await startDesktop();
    // The user is working on the second monitor when the application starts.
    await run("xdotool", ["mousemove", "900", "400"]);
    app = await launchApp(desktop);
    await waitFor(() => app.eval("quickadd", "return !!document.querySelector('.qa')"), { what: "the panel's page" });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await screen?.stop();
    process.env.DISPLAY = outerDisplay;
  });

  it("opens the companion window on the pointer's monitor", async () => {
    const main = await waitFor(async () => (await app.window("main"))?.visible && geometry("Velbrook"), {
      what: "the companion window",
    });
    assert.ok(main.x >= WIDTH && main.x + main.width <= 2 * WIDTH, `companion window at ${JSON.stringify(main)}`);
  });

  it("shows the panel on the pointer's monitor, where it last was on the monitor it was on", async () => {
    await key("ctrl+shift+t");
    await waitFor(panelVisible, { what: "the panel" });
    // The first time: centred on the second monitor.
    await panelAt({ x: WIDTH + (WIDTH - 560) / 2, y: (800 - 560) / 2 });

    // The user moves it, it hides, and they call it up again from the first monitor.
    await run("xdotool", ["windowmove", "--sync", await windowId("Quick Add Task"), `${WIDTH + 10}`, "200"]);
    await key("Escape");
    await waitFor(async () => !(await panelVisible()), { what: "the panel to hide" });
    await run("xdotool", ["mousemove", "100", "100"]);
    await key("ctrl+shift+t");
    await waitFor(panelVisible, { what: "the panel again" });
    await panelAt({ x: 10, y: 200 });

    // Called up from the second monitor while it is up on the first: it moves there.
    await run("xdotool", ["mousemove", "1200", "700"]);
    await key("ctrl+shift+t");
    await panelAt({ x: WIDTH + 10, y: 200 });
  });
});
