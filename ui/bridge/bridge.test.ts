import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, openChannel, windowLabel } from "./bridge";

afterEach(() => {
  delete window.__VELBROOK__;
});

function install(invokeImpl: (cmd: string, args: unknown) => Promise<unknown>) {
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const channels = new Map<number, (m: unknown) => void>();
  window.__VELBROOK__ = {
    label: "quickadd",
    config: {
      productName: "Velbrook Companion",
      version: "0.1.17",
      identifier: "x",
      apiOrigin: "http://api",
      webOrigin: "http://web",
      storageDomain: "s",
      idempotencyKeys: true,
      platform: "linux",
    },
    invoke: invokeImpl,
    listen(event, cb) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(cb);
      return () => set.delete(cb);
    },
    channel(cb) {
      const id = channels.size + 1;
      channels.set(id, cb);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
  };
  return { listeners, channels };
}

describe("bridge", () => {
  it("passes commands through and keeps native rejections as strings", async () => {
    const calls: unknown[] = [];
    install(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "app.version") return "0.1.17";
      throw "Command nope not found";
    });
    expect(windowLabel()).toBe("quickadd");
    await expect(invoke("app.version", {})).resolves.toBe("0.1.17");
    await expect(invoke("process.exit", { code: 0 })).rejects.toBe("Command nope not found");
    expect(calls).toEqual([
      ["app.version", {}],
      ["process.exit", { code: 0 }],
    ]);
  });

  it("delivers events and channel messages until they are closed", () => {
    const { listeners, channels } = install(async () => null);
    const seen = vi.fn();
    const stop = listen("quickadd:show", seen);
    listeners.get("quickadd:show")!.forEach((cb) => cb({ event: "quickadd:show", payload: null }));
    stop();
    listeners.get("quickadd:show")!.forEach((cb) => cb({ event: "quickadd:show", payload: null }));
    expect(seen).toHaveBeenCalledTimes(1);

    const got: unknown[] = [];
    const ch = openChannel<number>((m) => got.push(m));
    channels.get(ch.id)!(7);
    ch.close();
    expect(channels.has(ch.id)).toBe(false);
    expect(got).toEqual([7]);
  });
});
