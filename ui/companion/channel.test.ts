import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Socket } from "socket.io-client";
import { fakeBridge, installFakeBridge, removeFakeBridge } from "../tests/fake-bridge";
import { reply, stubFetch, type FakeFetch } from "../tests/fake-fetch";
import { createSessionStore, type SessionStore } from "../session/session";
import { createChannel, forwardConnects, SOCKET_STATUS_EVENT, type Channel } from "./channel";
import type { NotificationRequest } from "./relay";

// Stands in for a socket.io-client Socket: the test plays the service's side.
class FakeSocket {
  connected = false;
  connects = 0;
  handlers = new Map<string, ((...args: unknown[]) => void)[]>();
  constructor(
    public url: string,
    public options: Record<string, unknown>,
    public auth: { token: string },
  ) {}
  on(event: string, fn: (...args: unknown[]) => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), fn]);
    return this;
  }
  fire(event: string, ...args: unknown[]) {
    for (const fn of this.handlers.get(event) ?? []) fn(...args);
  }
  accept() {
    this.connected = true;
    this.fire("connect");
  }
  refuse(message: string) {
    this.connected = false;
    this.fire("connect_error", new Error(message));
  }
  connect() {
    this.connects += 1;
    return this;
  }
  disconnect() {
    if (this.connected) {
      this.connected = false;
      this.fire("disconnect", "io client disconnect");
    }
    return this;
  }
}

let session: SessionStore;
let ch: Channel;
let sockets: FakeSocket[];
let sent: NotificationRequest[];
let statuses: string[];
let net: FakeFetch;
const onStatus = (e: Event) => statuses.push((e as CustomEvent<string>).detail);

async function setup(tokens: { access_token?: string; refresh_token?: string }) {
  installFakeBridge({ credentials: tokens });
  session = createSessionStore();
  await session.hydrate();
  sockets = [];
  sent = [];
  statuses = [];
  net = stubFetch();
  window.addEventListener("socket-status", onStatus);
  ch = createChannel({
    session,
    connect: (url, options) => {
      const s = new FakeSocket(url, options as Record<string, unknown>, options.auth as { token: string });
      sockets.push(s);
      return s as unknown as Socket;
    },
    notify: async (r) => void sent.push(r),
    apiOrigin: () => "http://api.test",
    webOrigin: () => "https://web.test",
  });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  window.removeEventListener("socket-status", onStatus);
  removeFakeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("channel lifecycle", () => {
  beforeEach(() => setup({}));

  it("follows the sign-in state with at most one connection", async () => {
    const dispose = ch.follow();
    expect(sockets).toHaveLength(0);

    await session.setAuth({
      accessToken: "a1",
      refreshToken: "r1",
      userEmail: "a@x",
      displayName: null,
      userId: 1,
    });
    expect(sockets).toHaveLength(1);
    expect(sockets[0]!.url).toBe("http://api.test");
    expect(sockets[0]!.options).toMatchObject({
      path: "/socket.io/",
      auth: { token: "a1" },
      transports: ["websocket", "polling"],
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 30000,
      randomizationFactor: 0.5,
      timeout: 20000,
    });
    sockets[0]!.accept();

    await session.updateTokens("a2", "r2");
    expect(sockets).toHaveLength(1);

    await session.logout();
    expect(sockets[0]!.connected).toBe(false);
    expect(ch.current()).toBeNull();
    expect(statuses).toContain("connected");
    expect(statuses.at(-1)).toBe("disconnected");
    expect(console.log).toHaveBeenCalledWith("[socket] connected");
    expect(console.log).toHaveBeenCalledWith("[socket] disconnected:", "io client disconnect");

    await session.setAuth({
      accessToken: "a3",
      refreshToken: "r3",
      userEmail: null,
      displayName: null,
      userId: 1,
    });
    expect(sockets).toHaveLength(2);
    expect(sockets[1]!.auth).toEqual({ token: "a3" });
    dispose();
    expect(ch.current()).toBeNull();
  });

  it("start needs a token, returns a connected socket unchanged and replaces a dead one", async () => {
    expect(() => ch.start()).toThrow("No access token");
    await session.updateTokens("a1", "r1");
    const first = ch.start();
    expect(ch.start()).not.toBe(first); // not connected yet: replaced
    expect(sockets).toHaveLength(2);
    sockets[1]!.accept();
    expect(ch.start()).toBe(sockets[1]);
    expect(sockets).toHaveLength(2);
  });

  it("stop twice announces twice and fails in neither call", () => {
    ch.stop();
    ch.stop();
    expect(statuses).toEqual(["disconnected", "disconnected"]);
  });
});

describe("renewal when the service refuses the token", () => {
  beforeEach(async () => {
    await setup({ access_token: "a1", refresh_token: "r1" });
    ch.follow();
  });

  it("renews with the refresh token and connects the same socket again", async () => {
    net.queue(reply(200, { success: true, data: { access_token: "a2", refresh_token: "r2" } }));
    sockets[0]!.refuse("Invalid token");
    await settle();
    expect(net.requests[0]!.body).toBe('{"refresh_token":"r1"}');
    expect(fakeBridge().credentials).toEqual({ access_token: "a2", refresh_token: "r2" });
    expect(sockets).toHaveLength(1);
    expect(sockets[0]!.auth).toEqual({ token: "a2" });
    expect(sockets[0]!.connects).toBe(1);
    expect(session.snapshot().isAuthenticated).toBe(true);
    expect(console.warn).toHaveBeenCalledWith("[socket] connect error:", "Invalid token");
  });

  it("takes the pair another window stored instead of refreshing with a spent token", async () => {
    fakeBridge().credentials = { access_token: "a2", refresh_token: "r2" };
    sockets[0]!.refuse("Invalid token");
    await settle();
    expect(net.requests).toHaveLength(0);
    expect(sockets[0]!.auth).toEqual({ token: "a2" });
    expect(sockets[0]!.connects).toBe(1);
    expect(session.snapshot()).toMatchObject({ isAuthenticated: true, refreshToken: "r2" });
  });

  it("reconnects with a renewed pair that the keyring cannot store, and says it is unsaved", async () => {
    fakeBridge().failures["credentials.set"] = "keyring unavailable";
    net.queue(reply(200, { success: true, data: { access_token: "a2", refresh_token: "r2" } }));
    sockets[0]!.refuse("Invalid token");
    await settle();
    expect(sockets[0]!.auth).toEqual({ token: "a2" });
    expect(sockets[0]!.connects).toBe(1);
    expect(session.snapshot()).toMatchObject({ isAuthenticated: true, accessToken: "a2", unsaved: true });
  });

  it("signs out when the refresh is refused", async () => {
    net.queue(reply(401, { success: false, error: "Invalid refresh token" }));
    sockets[0]!.refuse("Authentication required");
    await settle();
    expect(session.snapshot().isAuthenticated).toBe(false);
    expect(sockets[0]!.connects).toBe(0);
  });

  it.each([
    ["one error", 0, false],
    ["four errors", 3, true],
  ])("an unreachable refresh after %s signs out: %s", async (_n, networkErrors, signsOut) => {
    for (let i = 0; i < networkErrors; i++) sockets[0]!.refuse("websocket error");
    expect(net.requests).toHaveLength(0);
    net.queue(new TypeError("Load failed"));
    sockets[0]!.refuse("Invalid token");
    await settle();
    expect(ch.errorCount()).toBe(networkErrors + 1);
    expect(session.snapshot().isAuthenticated).toBe(!signsOut);
    expect(sockets[0]!.connects).toBe(0);
  });

  it("a successful connection resets the error counter", () => {
    sockets[0]!.refuse("timeout");
    sockets[0]!.refuse("timeout");
    sockets[0]!.accept();
    expect(ch.errorCount()).toBe(0);
  });

  it("a connection stopped during the renewal is not reopened", async () => {
    net.queue(reply(200, { success: true, data: { access_token: "a2", refresh_token: "r2" } }));
    sockets[0]!.refuse("Invalid token");
    ch.stop();
    await settle();
    expect(sockets[0]!.connects).toBe(0);
  });
});

describe("sign-out without a refresh token", () => {
  it("signs out at once", async () => {
    await setup({ access_token: "a1" });
    await session.updateTokens("a1", "");
    ch.start();
    sockets[0]!.refuse("Invalid token");
    await settle();
    expect(fakeBridge().callsOf("credentials.delete")).toHaveLength(2);
    expect(net.requests).toHaveLength(0);
  });
});

describe("relay", () => {
  it("sends every titled record, in order and without de-duplication", async () => {
    await setup({ access_token: "a1", refresh_token: "r1" });
    ch.follow();
    const record = {
      id: "n1",
      type: "dm_received",
      title: "Ann",
      body: "",
      metadata: { workspace_id: "w1" },
    };
    sockets[0]!.accept();
    sockets[0]!.fire("new_notification", record);
    sockets[0]!.fire("new_notification", { id: "n2", body: "no title" });
    sockets[0]!.fire("new_notification", record);
    const expected = {
      title: "Ann",
      body: "Direct Message",
      url: "https://web.test/app/workspace/w1?open_inbox=n1",
    };
    expect(sent).toEqual([expected, expected]);
  });
});

describe("forwardConnects", () => {
  it("tells the quick-add page on every connect, and on nothing else", () => {
    const told = vi.fn(async () => null);
    const stop = forwardConnects(told);
    const announce = (detail: string) =>
      window.dispatchEvent(new CustomEvent(SOCKET_STATUS_EVENT, { detail }));
    announce("connected");
    announce("disconnected");
    announce("connected");
    stop();
    announce("connected");
    expect(told).toHaveBeenCalledTimes(2);
  });
});
