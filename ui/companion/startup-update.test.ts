import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateRecord } from "../bridge/commands";
import {
  fakeBridge,
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeOptions,
} from "../tests/fake-bridge";
import { runStartupUpdate } from "./startup-update";

const UPDATE: UpdateRecord = {
  rid: 7,
  currentVersion: "0.1.17",
  version: "0.1.18",
  date: null,
  body: "Fixes",
  rawJson: {},
  installer: "self",
  installNote: null,
};

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

const commands = () =>
  fakeBridge()
    .calls.map((c) => c.cmd)
    .filter((c) => c !== "window.is_visible");

describe("start-up update", () => {
  it.each<[string, FakeBridgeOptions, string[], unknown]>([
    ["no update", { results: { "updater.check": null } }, ["updater.check"], null],
    [
      "an update while the panel is visible",
      { results: { "updater.check": UPDATE as never }, visible: { quickadd: true } },
      ["updater.check"],
      null,
    ],
    [
      "an update with the panel hidden",
      { results: { "updater.check": UPDATE as never }, visible: { quickadd: false } },
      ["updater.check", "updater.download_and_install", "process.restart"],
      null,
    ],
    [
      "an update and no panel window",
      {
        results: { "updater.check": UPDATE as never },
        failures: { "window.is_visible": "window not found: quickadd" },
      },
      ["updater.check", "updater.download_and_install", "process.restart"],
      null,
    ],
    [
      "a failing check",
      { failures: { "updater.check": "Could not fetch a valid release JSON from the remote" } },
      ["updater.check"],
      "Could not fetch a valid release JSON from the remote",
    ],
    [
      "a failing install",
      {
        results: { "updater.check": UPDATE as never },
        failures: { "updater.download_and_install": "The signature verification failed" },
      },
      ["updater.check", "updater.download_and_install"],
      "The signature verification failed",
    ],
  ])("%s", async (_name, given, expected, logged) => {
    installFakeBridge(given);
    await runStartupUpdate();
    expect(commands()).toEqual(expected);
    if (logged === null) expect(console.error).not.toHaveBeenCalled();
    else expect(console.error).toHaveBeenCalledWith("Auto-update failed:", logged);
  });

  it.each<[UpdateRecord["installer"], string]>([
    ["package-manager", "/usr/lib/velbrook-desktop is managed by the system's package manager"],
    ["none", "Refusing to update /home/ann/Downloads: it was not laid out by a Velbrook installer"],
  ])("an update this copy cannot install (%s) is not downloaded", async (installer, installNote) => {
    installFakeBridge({ results: { "updater.check": { ...UPDATE, installer, installNote } as never } });
    await runStartupUpdate();
    expect(commands()).toEqual(["updater.check"]);
    expect(console.info).toHaveBeenCalledWith("Auto-update skipped:", installNote);
    expect(console.error).not.toHaveBeenCalled();
  });

  it("asks about the quick-add window and installs the checked update with a channel", async () => {
    installFakeBridge({ results: { "updater.check": UPDATE as never } });
    await runStartupUpdate();
    expect(fakeBridge().callsOf("window.is_visible")[0]!.args).toEqual({ label: "quickadd" });
    const install = fakeBridge().callsOf("updater.download_and_install")[0]!.args;
    expect(install.rid).toBe(7);
    expect(typeof install.onEvent).toBe("number");
  });
});
