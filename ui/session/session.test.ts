import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  fakeBridge,
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeOptions,
} from "../tests/fake-bridge";
import { reply, stubFetch } from "../tests/fake-fetch";
import { createSessionStore, isSuccess, login, refreshSession } from "./session";

afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

const NO_USER = { userEmail: null, displayName: null, userId: null };

describe("hydrate", () => {
  const cases: {
    name: string;
    given: FakeBridgeOptions;
    signedIn: boolean;
    fields?: Record<string, unknown>;
  }[] = [
    { name: "first start: nothing stored", given: {}, signedIn: false },
    {
      name: "both tokens, no user fields",
      given: { credentials: { access_token: "a1", refresh_token: "r1" } },
      signedIn: true,
      fields: { accessToken: "a1", refreshToken: "r1", ...NO_USER },
    },
    {
      name: "both tokens and the user fields",
      given: {
        credentials: { access_token: "a1", refresh_token: "r1" },
        stores: { "auth.json": { userEmail: "ann@x.test", displayName: null, userId: 42 } },
      },
      signedIn: true,
      fields: { userEmail: "ann@x.test", displayName: null, userId: 42 },
    },
    {
      name: "only the access token",
      given: { credentials: { access_token: "a1" }, stores: { "auth.json": { userEmail: "ann@x.test" } } },
      signedIn: false,
    },
    {
      name: "an empty refresh token",
      given: { credentials: { access_token: "a1", refresh_token: "" } },
      signedIn: false,
    },
  ];

  it.each(cases)("$name", async ({ given, signedIn, fields }) => {
    installFakeBridge(given);
    const s = createSessionStore();
    expect(s.snapshot()).toMatchObject({ hydrated: false, isAuthenticated: false });
    await s.hydrate();
    expect(s.snapshot()).toMatchObject({ hydrated: true, isAuthenticated: signedIn });
    if (fields) expect(s.snapshot()).toMatchObject(fields);
    else expect(s.snapshot()).toMatchObject({ accessToken: null, refreshToken: null, ...NO_USER });
  });

  it("moves tokens from an older auth.json into the credential storage", async () => {
    installFakeBridge({
      stores: { "auth.json": { accessToken: "old-a", refreshToken: "old-r", userEmail: "ann@x.test" } },
    });
    const s = createSessionStore();
    await s.hydrate();
    expect(s.snapshot()).toMatchObject({
      isAuthenticated: true,
      accessToken: "old-a",
      refreshToken: "old-r",
    });
    expect(fakeBridge().credentials).toEqual({ access_token: "old-a", refresh_token: "old-r" });
    expect(fakeBridge().stores["auth.json"]).toEqual({ userEmail: "ann@x.test" });
  });

  it("prefers the credential storage and leaves old file tokens alone when it holds one", async () => {
    installFakeBridge({
      credentials: { access_token: "new-a" },
      stores: { "auth.json": { accessToken: "old-a", refreshToken: "old-r" } },
    });
    const s = createSessionStore();
    await s.hydrate();
    expect(s.snapshot().isAuthenticated).toBe(false);
    expect(fakeBridge().credentials).toEqual({ access_token: "new-a" });
  });

  it("never fails: an unavailable keyring leaves the page as it was, hydrated", async () => {
    installFakeBridge({ credentials: { access_token: "a1", refresh_token: "r1" } });
    const s = createSessionStore();
    await s.hydrate();
    fakeBridge().failures["credentials.get"] = "keyring locked";
    await expect(s.hydrate()).resolves.toBeUndefined();
    expect(s.snapshot()).toMatchObject({ hydrated: true, isAuthenticated: true, accessToken: "a1" });

    const fresh = createSessionStore();
    await fresh.hydrate();
    expect(fresh.snapshot()).toMatchObject({ hydrated: true, isAuthenticated: false });
  });

  it("sends every read before the first answer: one round of calls to the shell", async () => {
    installFakeBridge({
      credentials: { access_token: "a1", refresh_token: "r1" },
      stores: { "auth.json": { userEmail: "ann@x.test", userId: 42 } },
    });
    // The shell answers nothing until every call so far has been sent.
    const bridge = window.__VELBROOK__!;
    const answer = bridge.invoke.bind(bridge);
    const sent: string[] = [];
    let release!: () => void;
    const answered = new Promise<void>((resolve) => (release = resolve));
    bridge.invoke = async (cmd, args) => {
      sent.push(cmd);
      await answered;
      return answer(cmd, args);
    };
    const s = createSessionStore();
    const done = s.hydrate();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sent.sort()).toEqual([
      "credentials.get",
      "credentials.get",
      "store.get",
      "store.get",
      "store.get",
    ]);
    release();
    await done;
    expect(sent).toHaveLength(5);
    expect(s.snapshot()).toMatchObject({ isAuthenticated: true, userEmail: "ann@x.test", userId: 42 });
  });

  it("opens auth.json once per page", async () => {
    installFakeBridge({ credentials: { access_token: "a1", refresh_token: "r1" } });
    const s = createSessionStore();
    await s.hydrate();
    await s.hydrate();
    await s.logout();
    expect(fakeBridge().callsOf("store.load")).toHaveLength(1);
  });
});

describe("setAuth, updateTokens, logout", () => {
  beforeEach(() => installFakeBridge());
  const record = {
    accessToken: "a1",
    refreshToken: "r1",
    userEmail: "ann@x.test",
    displayName: "Ann",
    userId: "u-7",
  };

  it("setAuth stores tokens as secrets and the user fields in auth.json, in order", async () => {
    const s = createSessionStore();
    await s.setAuth(record);
    const writes = fakeBridge()
      .calls.filter((c) => c.cmd === "credentials.set" || c.cmd === "store.set")
      .map((c) => c.args.key);
    expect(writes).toEqual(["access_token", "refresh_token", "userEmail", "displayName", "userId"]);
    expect(fakeBridge().credentials).toEqual({ access_token: "a1", refresh_token: "r1" });
    expect(fakeBridge().stores["auth.json"]).toEqual({
      userEmail: "ann@x.test",
      displayName: "Ann",
      userId: "u-7",
    });
    expect(s.snapshot()).toMatchObject({ ...record, isAuthenticated: true });
  });

  it("setAuth passes a storage failure on and leaves the state unchanged", async () => {
    const s = createSessionStore();
    fakeBridge().failures["store.set"] = "disk full";
    await expect(s.setAuth(record)).rejects.toBe("disk full");
    expect(s.snapshot()).toMatchObject({ isAuthenticated: false, accessToken: null });
  });

  it("updateTokens replaces only the tokens", async () => {
    const s = createSessionStore();
    await s.setAuth(record);
    await s.updateTokens("a2", "r2");
    expect(s.snapshot()).toMatchObject({
      ...record,
      accessToken: "a2",
      refreshToken: "r2",
      isAuthenticated: true,
    });
    expect(fakeBridge().credentials).toEqual({ access_token: "a2", refresh_token: "r2" });
  });

  it("logout empties auth.json and the credential storage; a later hydrate finds nothing", async () => {
    const s = createSessionStore();
    await s.hydrate();
    await s.setAuth(record);
    await s.logout();
    expect(fakeBridge().stores["auth.json"]).toEqual({});
    expect(fakeBridge().credentials).toEqual({});
    expect(s.snapshot()).toMatchObject({
      accessToken: null,
      refreshToken: null,
      ...NO_USER,
      isAuthenticated: false,
    });
    expect(s.snapshot().hydrated).toBe(true);

    const next = createSessionStore();
    await next.hydrate();
    expect(next.snapshot().isAuthenticated).toBe(false);
  });

  it("logout that cannot clear the keyring fails and keeps the session in memory", async () => {
    const s = createSessionStore();
    await s.setAuth(record);
    fakeBridge().failures["credentials.delete"] = "keyring locked";
    await expect(s.logout()).rejects.toBe("keyring locked");
    expect(s.snapshot().isAuthenticated).toBe(true);
    expect(fakeBridge().stores["auth.json"]).toEqual({});
  });
});

describe("login and refreshSession", () => {
  beforeEach(() => installFakeBridge({ config: { apiOrigin: "http://api.test" } }));

  it("posts the texts as given with only a Content-Type header", async () => {
    const f = stubFetch();
    f.queue(
      reply(200, { success: true, data: { access_token: "a" } }),
      reply(200, { success: true, data: {} }),
    );
    await login(" ann@x.test ", "pw ");
    await refreshSession("r1");
    expect(f.requests).toEqual([
      {
        url: "http://api.test/auth/login",
        method: "POST",
        headers: { "content-type": "application/json" },
        body: '{"email":" ann@x.test ","password":"pw "}',
      },
      {
        url: "http://api.test/auth/refresh",
        method: "POST",
        headers: { "content-type": "application/json" },
        body: '{"refresh_token":"r1"}',
      },
    ]);
  });

  it("yields the envelope of a refused sign-in, whatever the status", async () => {
    stubFetch().queue(reply(401, { success: false, error: "Invalid email or password" }));
    const r = await login("a@x.test", "bad");
    expect(r).toEqual({ success: false, error: "Invalid email or password" });
    expect(isSuccess(r)).toBe(false);
  });

  it("fails when the reply is not JSON", async () => {
    stubFetch().queue(reply(502, "<html>bad gateway</html>"));
    await expect(login("a@x.test", "pw")).rejects.toThrow();
  });

  it.each([
    [{ success: true, data: { x: 1 } }, true],
    [{ success: true }, false],
    [{ success: true, data: null }, false],
    [{ success: false, data: { x: 1 } }, false],
  ])("isSuccess(%j) is %s", (envelope, ok) => {
    expect(isSuccess(envelope)).toBe(ok);
  });
});
