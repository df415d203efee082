// The desktop the application is measured on: the local task service on the
// ports the local build talks to, a private session bus with an unlocked
// keyring, a tray and a notification service, and a home in which the demo
// user has signed in once (tokens in the keyring, user fields in auth.json).
import { spawn } from "node:child_process";
import { freshHome, launchApp, run, startBus, startKeyring, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { signInByKeyboard } from "../../tests/e2e/lib/person.mjs";
import { startNotificationServer, startTray } from "../../tests/fakes/fakes.mjs";
import { DEMO_ACCOUNT, startTaskService } from "../../tools/task-service/server.mjs";
import { MAIN_CONNECTED } from "./probes.mjs";

export async function startDesktop() {
  const stops = [];
  const stopAll = async () => {
    for (const stop of stops.reverse()) await stop().catch(() => {});
  };
  try {
    const svc = await startTaskService({ apiPort: 4310, webPort: 4311, storagePort: 0 }).catch((e) => {
      if (e.code !== "EADDRINUSE") throw e;
      throw new Error(`port ${e.port} is in use: the local build talks to the task service on 4310 and 4311; stop what uses them (the tests, tools/run.sh) and run again`);
    });
    stops.push(() => svc.close());
    const bus = await startBus();
    stops.push(() => bus.stop());
    const home = freshHome();
    const keyring = await startKeyring(bus, home);
    stops.push(() => keyring.stop());
    const tray = await startTray(bus);
    stops.push(() => tray.stop());
    const notifications = await startNotificationServer(bus);
    stops.push(() => notifications.stop());
    // "Another application" the person is working in when they press the shortcut.
    const other = spawn("xmessage", ["-geometry", "700x500+0+0", "another application"], { stdio: "ignore" });
    stops.push(async () => other.kill());
    const otherId = await waitFor(
      async () => (await run("xdotool", ["search", "--name", "^xmessage$"]).catch(() => ({ stdout: "" }))).stdout.trim().split("\n")[0],
      { what: "the other application's window" },
    );

    // Sign in once, as a person would; every later start finds the session.
    const first = await launchApp({ bus, home });
    // A first start on a busy machine can take long: wait for the screen itself.
    await waitFor(() => first.eval("main", "return !!document.querySelector('input[type=email]')"), { what: "the sign-in screen", timeout: 60000 });
    await signInByKeyboard(first, DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    await waitFor(() => first.eval("main", `return ${MAIN_CONNECTED}`), { what: "the first sign-in", timeout: 20000 });
    await first.stop();

    return {
      svc,
      bus,
      home,
      tray,
      notifications,
      otherId,
      /** Starts the application for the signed-in user. */
      launch: (env = {}) => launchApp({ bus, home, env }),
      /** Gives the keyboard focus to the other application. */
      focusOther: () => run("xdotool", ["windowfocus", "--sync", otherId]),
      stop: stopAll,
    };
  } catch (e) {
    await stopAll();
    throw e;
  }
}
