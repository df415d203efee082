import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLiveRegions, type LiveRegions } from "../a11y/live";
import type { DownloadEvent, UpdateRecord } from "../bridge/commands";
import { createSessionStore, type SessionStore } from "../session/session";
import {
  fakeBridge,
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeOptions,
} from "../tests/fake-bridge";
import { acceleratorWords } from "./accelerator";
import { SettingsScreen, UNSAVED_SESSION } from "./SettingsScreen";

const UPDATE: UpdateRecord = {
  rid: 5,
  currentVersion: "0.1.17",
  version: "0.2.0",
  date: null,
  body: "Faster sync",
  rawJson: {},
  installer: "self",
  installNote: null,
};

let session: SessionStore;
let live: LiveRegions = createLiveRegions();
let stopChannel: ReturnType<typeof vi.fn>;

async function show(given: FakeBridgeOptions = {}, user = { userEmail: "ann@x.test", displayName: "Ann" }) {
  // the refusals start once the session is in place
  installFakeBridge({ ...given, failures: {} });
  session = createSessionStore();
  await session.setAuth({ accessToken: "a1", refreshToken: "r1", userId: 1, ...user });
  Object.assign(fakeBridge().failures, given.failures);
  stopChannel = vi.fn();
  live = createLiveRegions();
  render(<SettingsScreen session={session} live={live} stopChannel={stopChannel as () => void} />);
  // the checks made when shown
  await waitFor(() => expect(fakeBridge().callsOf("updater.check")).toHaveLength(1));
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
});

const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const row = (n: number) => document.querySelectorAll(".settings-row")[n] as HTMLElement;
const shortcutButton = () => row(1).querySelector(".shortcut-btn") as HTMLElement;
const key = (code: string, mods: Partial<KeyboardEventInit> = {}, k = "") =>
  act(() => {
    fireEvent.keyDown(document.body, { code, key: k, ...mods });
  });

describe("settings screen", () => {
  it("names the command to bind where the desktop registers no shortcut, and offers no recorder", async () => {
    await show({
      results: { quick_add_shortcut_status: { available: false, command: "velbrook-desktop --quick-add" } },
    });
    expect(row(1).textContent).toBe(
      "Quick-add shortcutThis desktop does not let Velbrook register a shortcut. Bind velbrook-desktop --quick-add to a key in your desktop's keyboard settings.",
    );
    expect(shortcutButton()).toBeNull();
    await key("KeyK", { ctrlKey: true });
    expect(fakeBridge().callsOf("set_quick_add_shortcut")).toHaveLength(0);
  });

  it("shows the key the desktop reports where the desktop binds it, also after a change", async () => {
    const status = (trigger: string) => ({
      available: true,
      command: "velbrook-desktop --quick-add",
      accelerator: null,
      trigger,
    });
    await show({
      stores: { "settings.json": { quick_add_shortcut: "CommandOrControl+Shift+T" } },
      results: { quick_add_shortcut_status: status("Super+Y") },
    });
    // The desktop's user picked another key than the one asked for.
    expect(shortcutButton().textContent).toBe("Super+Y");
    expect(shortcutButton().getAttribute("aria-label")).toBe("Quick-add shortcut: Super+Y");
    fakeBridge().results.quick_add_shortcut_status = status("Alt+Space");
    act(() => shortcutButton().click());
    await key("Space", { altKey: true }, " ");
    await waitFor(() => expect(shortcutButton().textContent).toBe("Alt+Space"));
    expect(
      fakeBridge()
        .callsOf("set_quick_add_shortcut")
        .map((c) => c.args),
    ).toEqual([{ accelerator: "Alt+Space" }]);
  });

  it("shows the shortcut in effect where the saved one was refused at start-up", async () => {
    await show({
      stores: { "settings.json": { quick_add_shortcut: "Shift+K" } },
      results: {
        quick_add_shortcut_status: {
          available: true,
          command: "velbrook-desktop --quick-add",
          accelerator: "CommandOrControl+Shift+T",
          trigger: null,
        },
      },
    });
    expect(shortcutButton().textContent).toBe("⌘⇧T");
  });

  it("says so when a renewed session could not be stored", async () => {
    await show();
    expect(screen.queryByRole("alert")).toBeNull();
    fakeBridge().failures["credentials.set"] = "keyring unavailable";
    await act(() => session.updateTokens("a2", "r2"));
    expect(screen.getByRole("alert").textContent).toBe(UNSAVED_SESSION);
    delete fakeBridge().failures["credentials.set"];
    await act(() => session.updateTokens("a3", "r3"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows status, user, settings, version and the two actions", async () => {
    await show({ stores: { "settings.json": { quick_add_shortcut: "Ctrl+Option+Space" } } });
    expect(q("h1")!.textContent).toBe("Velbrook");
    screen.getByText("Desktop notifications companion");
    expect(q(".status-badge")!.className).toBe("status-badge disconnected");
    expect(q(".status-badge")!.textContent).toBe("Disconnected");
    expect(q(".status-badge .status-dot")).not.toBeNull();
    expect(q(".user-info")!.textContent).toBe("Signed in as Ann");
    expect(q(".user-info strong")!.textContent).toBe("Ann");
    const rows = [...document.querySelectorAll(".settings-row")].map((r) => r.firstElementChild!.textContent);
    expect(rows).toEqual(["Launch on startup", "Quick-add shortcut", "Version 0.1.17"]);
    const toggle = screen.getByRole("switch", { name: "Launch on startup" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(shortcutButton().textContent).toBe("⌃⌥Space");
    expect(shortcutButton().title).toBe("Click, then press your desired key combination (Esc to cancel)");
    expect(button("Check").className).toBe("shortcut-btn");
    expect(button("Minimize to Menu Bar").className).toBe("btn btn-primary");
    expect(button("Sign Out").className).toBe("btn btn-danger");
    expect(document.querySelectorAll(".card > .spacer")).toHaveLength(3);
  });

  it("follows socket-status announcements", async () => {
    await show();
    act(() => void window.dispatchEvent(new CustomEvent("socket-status", { detail: "connected" })));
    expect(q(".status-badge")!.className).toBe("status-badge connected");
    expect(q(".status-badge")!.textContent).toBe("Connected");
    act(() => void window.dispatchEvent(new CustomEvent("socket-status", { detail: "disconnected" })));
    expect(q(".status-badge")!.textContent).toBe("Disconnected");
  });

  it("shows a connection made before the screen started listening", async () => {
    installFakeBridge();
    session = createSessionStore();
    await session.setAuth({
      accessToken: "a",
      refreshToken: "r",
      userId: 1,
      userEmail: "a@x",
      displayName: "A",
    });
    render(
      <SettingsScreen
        session={session}
        live={live}
        stopChannel={() => {}}
        channelStatus={() => "connected"}
      />,
    );
    await waitFor(() => expect(q(".status-badge")!.textContent).toBe("Connected"));
  });

  it("shows the e-mail address when the display name is empty", async () => {
    await show({}, { userEmail: "bo@x.test", displayName: "" });
    expect(q(".user-info")!.textContent).toBe("Signed in as bo@x.test");
  });

  it("falls back quietly when the shell cannot answer", async () => {
    await show({
      failures: { "app.version": "x", "store.load": "x", "autostart.is_enabled": "x", "updater.check": "x" },
    });
    expect(shortcutButton().textContent).toBe("⌘⇧T");
    expect(row(2).querySelector("span")!.textContent).toBe("Version");
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");
    expect(q(".update-box")).toBeNull();
  });

  it("turns launch at login on and off, and keeps the toggle when the call fails", async () => {
    await show();
    const toggle = screen.getByRole("switch");
    await act(() => void fireEvent.click(toggle));
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(toggle.className).toBe("toggle active");
    expect(fakeBridge().autostart).toBe(true);

    fakeBridge().failures["autostart.disable"] = "cannot write autostart entry";
    await act(() => void fireEvent.click(toggle));
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        "Auto-launch toggle failed:",
        "cannot write autostart entry",
      ),
    );
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  describe("shortcut recording", () => {
    beforeEach(async () => {
      await show();
      await act(() => void fireEvent.click(shortcutButton()));
      expect(shortcutButton().textContent).toBe("Press keys…");
      expect(shortcutButton().className).toBe("shortcut-btn recording");
    });
    const sent = () =>
      fakeBridge()
        .callsOf("set_quick_add_shortcut")
        .map((c) => c.args.accelerator);

    it("ignores a modifier alone and keys outside the set, and goes on recording", async () => {
      await key("ShiftLeft", { shiftKey: true }, "Shift");
      await key("MetaLeft", { metaKey: true }, "Meta");
      await key("Enter", { metaKey: true }, "Enter");
      expect(sent()).toEqual([]);
      expect(shortcutButton().textContent).toBe("Press keys…");
    });

    it("shows why the native side refuses a key that would take typing, until the next recording", async () => {
      const why = '"Shift+K" would take ordinary typing in every program';
      fakeBridge().failures.set_quick_add_shortcut = why;
      await key("KeyK", { shiftKey: true }, "K");
      await waitFor(() => expect(q("#shortcut-error")?.textContent).toBe(why));
      expect(sent()).toEqual(["Shift+K"]);
      expect(shortcutButton().textContent).toBe("⌘⇧T");
      expect(shortcutButton().getAttribute("aria-describedby")).toBe("shortcut-error");
      expect(live.polite.value.text).toBe(why);
      await act(() => void fireEvent.click(shortcutButton()));
      expect(q("#shortcut-error")).toBeNull();
    });

    it.each([
      ["KeyK", { altKey: true, shiftKey: true }, "Alt+Shift+K", "⌥⇧K"],
      ["F5", { ctrlKey: true, metaKey: true }, "CommandOrControl+Control+F5", "⌘⌃F5"],
    ])("%s records %s", async (code, mods, accelerator, shown) => {
      await key(code, mods);
      await waitFor(() => expect(shortcutButton().textContent).toBe(shown));
      expect(sent()).toEqual([accelerator]);
      expect(shortcutButton().className).toBe("shortcut-btn");
      // named by its row and read as words
      const words = `Quick-add shortcut: ${acceleratorWords(accelerator, "macos")}`;
      expect(shortcutButton().getAttribute("aria-label")).toBe(words);
      expect(live.polite.value.text).toBe(words);
    });

    it("Escape ends recording without a change", async () => {
      await key("Escape", { metaKey: true }, "Escape");
      expect(shortcutButton().textContent).toBe("⌘⇧T");
      expect(sent()).toEqual([]);
    });

    it("a second click ends recording without a change", async () => {
      await act(() => void fireEvent.click(shortcutButton()));
      expect(shortcutButton().textContent).toBe("⌘⇧T");
    });

    it("a refused shortcut keeps the old one and ends recording", async () => {
      fakeBridge().failures.set_quick_add_shortcut = "shortcut already in use";
      await key("KeyY", { metaKey: true });
      await waitFor(() => expect(shortcutButton().textContent).toBe("⌘⇧T"));
      expect(console.error).toHaveBeenCalledWith("Failed to set shortcut:", "shortcut already in use");
    });

    it("suppresses the default action of presses while recording", async () => {
      const e = new KeyboardEvent("keydown", { code: "Tab", key: "Tab", bubbles: true, cancelable: true });
      await act(() => void document.body.dispatchEvent(e));
      expect(e.defaultPrevented).toBe(true);
    });
  });

  describe("updates", () => {
    it("a manual check that finds nothing reads Up to date, and can check again", async () => {
      await show();
      await act(() => void fireEvent.click(button("Check")));
      await waitFor(() => button("Up to date"));
      await act(() => void fireEvent.click(button("Up to date")));
      await waitFor(() => expect(fakeBridge().callsOf("updater.check")).toHaveLength(3));
    });

    it("shows Checking… while a manual check runs", async () => {
      await show();
      let answer!: (v: null) => void;
      fakeBridge().handlers["updater.check"] = () => new Promise((r) => (answer = r));
      await act(() => void fireEvent.click(button("Check")));
      expect(button("Checking…").getAttribute("aria-disabled")).toBe("true");
      expect(live.polite.value.text).toBe("Checking for updates…");
      await act(() => void fireEvent.click(button("Checking…")));
      expect(fakeBridge().callsOf("updater.check")).toHaveLength(2);
      await act(() => answer(null));
      await waitFor(() => button("Up to date"));
      expect(live.polite.value.text).toBe("Up to date");
    });

    it("a failed manual check shows the error box; Try again checks again", async () => {
      await show();
      fakeBridge().failures["updater.check"] = "Could not fetch a valid release JSON from the remote";
      await act(() => void fireEvent.click(button("Check")));
      await waitFor(() =>
        expect(q(".update-box.update-box-error .update-notes")!.textContent).toBe("Update check failed"),
      );
      expect(live.assertive.value.text).toBe("Update check failed");
      delete fakeBridge().failures["updater.check"];
      await act(() => void fireEvent.click(button("Try again")));
      await waitFor(() => button("Up to date"));
      expect(q(".update-box")).toBeNull();
    });

    it("an update found when shown is offered and installed with progress", async () => {
      await show({ results: { "updater.check": UPDATE as never } });
      expect(q(".update-tag")!.textContent).toBe("Update available");
      expect(screen.queryByRole("button", { name: "Check" })).toBeNull();
      expect(q(".update-box-head")!.textContent).toBe("A new version is readyv0.2.0");
      expect(q(".update-ver")!.textContent).toBe("v0.2.0");
      expect(q(".update-box .update-notes")!.textContent).toBe("Faster sync");

      let finish!: () => void;
      let channelId = 0;
      fakeBridge().handlers["updater.download_and_install"] = (args) => {
        channelId = args.onEvent as number;
        return new Promise<void>((r) => (finish = r));
      };
      await act(() => void fireEvent.click(button("Install & restart")));
      expect(fakeBridge().callsOf("updater.download_and_install")[0]!.args.rid).toBe(5);
      const bar = () => q(".update-progress .update-progress-bar")!;
      const text = () => q(".update-box .update-notes")!.textContent;
      expect([bar().style.width, text()]).toEqual(["100%", "Installing… the app will restart."]);

      const seen: [string, string | null][] = [];
      const events: DownloadEvent[] = [
        { event: "Started", data: { contentLength: 1000 } },
        { event: "Progress", data: { chunkLength: 333 } },
        { event: "Progress", data: { chunkLength: 333 } },
        { event: "Progress", data: { chunkLength: 334 } },
      ];
      for (const e of events) {
        act(() => fakeBridge().sendToChannel(channelId, e));
        seen.push([bar().style.width, text()]);
      }
      expect(seen).toEqual([
        ["0%", "Downloading… 0%"],
        ["33%", "Downloading… 33%"],
        ["67%", "Downloading… 67%"],
        ["100%", "Installing… the app will restart."],
      ]);
      expect(q(".update-tag")!.textContent).toBe("Update available");
      await act(() => finish());
      await waitFor(() => expect(fakeBridge().callsOf("process.restart")).toHaveLength(1));
    });

    it.each<[UpdateRecord["installer"], string]>([
      ["package-manager", "Install it with your system's package manager."],
      [
        "none",
        "This copy was not installed by a Velbrook installer, so it cannot update itself. Install the new version by hand.",
      ],
    ])("an update that %s installs is announced without an install button", async (installer, hint) => {
      await show({
        results: { "updater.check": { ...UPDATE, installer, installNote: "why" } as never },
      });
      expect(q(".update-tag")!.textContent).toBe("Update available");
      expect(q(".update-box-head")!.textContent).toBe("A new version is readyv0.2.0");
      expect(q(".update-box .update-notes")!.textContent).toBe("Faster sync");
      expect(q(".update-box .update-install-hint")!.textContent).toBe(hint);
      expect(screen.queryByRole("button", { name: "Install & restart" })).toBeNull();
    });

    it("a failed install shows Update failed with Try again", async () => {
      await show({
        results: { "updater.check": UPDATE as never },
        failures: { "updater.download_and_install": "The signature verification failed" },
      });
      await act(() => void fireEvent.click(button("Install & restart")));
      await waitFor(() => expect(q(".update-box-error .update-notes")!.textContent).toBe("Update failed"));
      expect(fakeBridge().callsOf("process.restart")).toHaveLength(0);
      button("Try again");
      button("Check");
    });
  });

  it("Minimize to Menu Bar hides the window", async () => {
    await show();
    await act(() => void fireEvent.click(button("Minimize to Menu Bar")));
    await waitFor(() =>
      expect(fakeBridge().callsOf("window.hide")).toEqual([{ cmd: "window.hide", args: {} }]),
    );
  });

  it("Sign Out stops the channel, then signs out", async () => {
    await show();
    await act(() => void fireEvent.click(button("Sign Out")));
    expect(stopChannel).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(session.snapshot().isAuthenticated).toBe(false));
    expect(fakeBridge().credentials).toEqual({});
  });
});

describe("settings screen on Linux", () => {
  beforeEach(() => show({ config: { platform: "linux" } }));

  it("names shortcuts and the tray in Linux words", () => {
    expect(shortcutButton().textContent).toBe("Ctrl+Shift+T");
    expect(shortcutButton().getAttribute("aria-label")).toBe("Quick-add shortcut: Control Shift T");
    expect(button("Minimize to Tray").className).toBe("btn btn-primary");
  });

  it("records the logo key, which sets no modifier flag, as Super", async () => {
    await act(() => void fireEvent.click(shortcutButton()));
    await key("OSLeft", {}, "Super");
    await key("KeyK", { shiftKey: true }, "K");
    await waitFor(() => expect(shortcutButton().textContent).toBe("Super+Shift+K"));
    expect(
      fakeBridge()
        .callsOf("set_quick_add_shortcut")
        .map((c) => c.args.accelerator),
    ).toEqual(["Super+Shift+K"]);

    // once released, it is no longer held
    await act(() => void fireEvent.click(shortcutButton()));
    await act(() => void fireEvent.keyUp(document.body, { code: "OSLeft", key: "Super" }));
    await key("KeyJ", { ctrlKey: true, altKey: true }, "j");
    await waitFor(() => expect(shortcutButton().textContent).toBe("Ctrl+Alt+J"));
    expect(fakeBridge().callsOf("set_quick_add_shortcut").at(-1)!.args.accelerator).toBe("Control+Alt+J");
  });
});
