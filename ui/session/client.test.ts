import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge, installFakeBridge, removeFakeBridge } from "../tests/fake-bridge";
import { reply, stubFetch, type FakeFetch } from "../tests/fake-fetch";
import { createTaskClient, DeadlineError, NetworkError, ServiceError, type TaskClient } from "./client";
import { CANNOT_REACH_SERVICE, createSessionStore, type SessionStore } from "./session";

const API = "http://api.test";
let session: SessionStore;
let client: TaskClient;
let net: FakeFetch;

async function signedIn(tokens: { access_token?: string; refresh_token?: string }, idempotencyKeys = true) {
  installFakeBridge({ config: { apiOrigin: API, idempotencyKeys }, credentials: tokens });
  session = createSessionStore();
  await session.hydrate();
  client = createTaskClient(session);
  net = stubFetch();
}

afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

describe("apiFetch: renewal on 401", () => {
  beforeEach(() => signedIn({ access_token: "a1", refresh_token: "r1" }));

  it("refreshes once and repeats the request with the new token", async () => {
    net.queue(
      reply(401, { success: false, error: "Token expired" }),
      reply(200, { success: true, data: { access_token: "a2", refresh_token: "r2" } }),
      reply(200, { success: true, data: { list: { id: "L1" } } }),
    );
    await expect(client.getPersonal()).resolves.toEqual({ list: { id: "L1" } });
    expect(net.requests.map((r) => [r.method, r.url, r.headers.authorization])).toEqual([
      ["GET", `${API}/pm/personal`, "Bearer a1"],
      ["POST", `${API}/auth/refresh`, undefined],
      ["GET", `${API}/pm/personal`, "Bearer a2"],
    ]);
    expect(net.requests[1]!.body).toBe('{"refresh_token":"r1"}');
    expect(fakeBridge().credentials).toEqual({ access_token: "a2", refresh_token: "r2" });
    expect(session.snapshot().isAuthenticated).toBe(true);
  });

  it("a second 401 fails the request, keeps the new tokens and does not sign out", async () => {
    net.queue(
      reply(401, {}),
      reply(200, { success: true, data: { access_token: "a2", refresh_token: "r2" } }),
      reply(401, { success: false, error: "Still not allowed" }),
    );
    await expect(client.listWorkspaces()).rejects.toThrow("Still not allowed");
    expect(net.requests).toHaveLength(3);
    expect(fakeBridge().credentials).toEqual({ access_token: "a2", refresh_token: "r2" });
    expect(session.snapshot()).toMatchObject({ isAuthenticated: true, accessToken: "a2" });
  });

  it.each([
    ["refused", reply(401, { success: false, error: "Invalid refresh token" })],
    ["without data", reply(200, { success: true })],
  ])("a refresh reply %s signs out and fails with the first reply", async (_name, refreshReply) => {
    net.queue(reply(401, { success: false, error: "Token expired" }), refreshReply);
    await expect(client.getPersonal()).rejects.toThrow("Token expired");
    expect(session.snapshot().isAuthenticated).toBe(false);
    expect(fakeBridge().credentials).toEqual({});
  });

  it("a request that cannot reach the service fails with the application's message, not the engine's", async () => {
    net.queue(new TypeError("Load failed"));
    await expect(client.getPersonal()).rejects.toThrow(CANNOT_REACH_SERVICE);
  });

  it("a refresh that cannot reach the service fails the request without signing out", async () => {
    net.queue(reply(401, {}), new TypeError("Load failed"));
    await expect(client.getPersonal()).rejects.toThrow(CANNOT_REACH_SERVICE);
    expect(session.snapshot().isAuthenticated).toBe(true);
    expect(fakeBridge().credentials).toEqual({ access_token: "a1", refresh_token: "r1" });
  });

  it("a renewed pair that cannot be stored is used for the run and marked unsaved", async () => {
    fakeBridge().failures["credentials.set"] = "keyring locked";
    net.queue(
      reply(401, {}),
      reply(200, { success: true, data: { access_token: "a2", refresh_token: "r2" } }),
      reply(200, { success: true, data: { list: { id: "L1" } } }),
    );
    await expect(client.getPersonal()).resolves.toEqual({ list: { id: "L1" } });
    expect(net.requests[2]!.headers.authorization).toBe("Bearer a2");
    expect(session.snapshot()).toMatchObject({ accessToken: "a2", refreshToken: "r2", unsaved: true });
    // both writes tried: what the storage could not take, the shell keeps for the run
    expect(
      fakeBridge()
        .callsOf("credentials.set")
        .map((c) => c.args),
    ).toEqual([
      { key: "access_token", value: "a2" },
      { key: "refresh_token", value: "r2" },
    ]);
    expect(session.snapshot().isAuthenticated).toBe(true);
  });
});

/**
 * The service's token rules: one access token is good at a time (none at
 * first: the stored one has expired), and a refresh token works once.
 */
function rotatingService(fake: FakeFetch) {
  let generation = 1;
  let access: string | null = null;
  const unspent = new Set(["r1"]);
  const refreshes: string[] = [];
  fake.route((req) => {
    if (req.url === `${API}/auth/refresh`) {
      const used = (JSON.parse(req.body!) as { refresh_token: string }).refresh_token;
      refreshes.push(used);
      if (!unspent.delete(used)) return reply(401, { success: false, error: "Invalid refresh token" });
      generation += 1;
      access = `a${generation}`;
      unspent.add(`r${generation}`);
      return reply(200, { success: true, data: { access_token: access, refresh_token: `r${generation}` } });
    }
    if (req.headers.authorization !== `Bearer ${access}`) {
      return reply(401, { success: false, error: "Invalid or expired token" });
    }
    return reply(200, { success: true, data: [] });
  });
  return { refreshes };
}

describe("one renewal for both windows, refresh tokens working once", () => {
  let main: SessionStore;
  let panel: SessionStore;
  beforeEach(async () => {
    installFakeBridge({
      config: { apiOrigin: API },
      credentials: { access_token: "a1", refresh_token: "r1" },
    });
    main = createSessionStore();
    panel = createSessionStore();
    await Promise.all([main.hydrate(), panel.hydrate()]);
    net = stubFetch();
  });
  const renewedPair = { isAuthenticated: true, accessToken: "a2", refreshToken: "r2", unsaved: false };

  it("overlapping 401s in both windows cost one refresh, and both go on with the new pair", async () => {
    const service = rotatingService(net);
    const panelClient = createTaskClient(panel);
    await Promise.all([
      panelClient.listAssignableUsers("L1"),
      panelClient.listLabels("L1"),
      createTaskClient(main).getPersonal(),
    ]);
    expect(service.refreshes).toEqual(["r1"]);
    expect(main.snapshot()).toMatchObject(renewedPair);
    expect(panel.snapshot()).toMatchObject(renewedPair);
    expect(fakeBridge().credentials).toEqual({ access_token: "a2", refresh_token: "r2" });
  });

  it("a window that meets the expiry later takes the pair the other one stored", async () => {
    const service = rotatingService(net);
    await createTaskClient(panel).getPersonal();
    await createTaskClient(main).getPersonal(); // still holding a1 and the spent r1
    expect(service.refreshes).toEqual(["r1"]);
    expect(main.snapshot()).toMatchObject(renewedPair);
  });

  it("without a shared lock, a refused refresh takes the pair stored meanwhile instead of signing out", async () => {
    const alone = createSessionStore({
      lock: (_name, task) => task(),
      refresh: async () => {
        fakeBridge().credentials = { access_token: "a2", refresh_token: "r2" }; // the other window won
        return { success: false, error: "Invalid refresh token" };
      },
    });
    await alone.hydrate();
    await expect(alone.renew("a1")).resolves.toBe(true);
    expect(alone.snapshot()).toMatchObject(renewedPair);
  });
});

describe("apiFetch without a session", () => {
  beforeEach(() => signedIn({}));

  it("signs out at once on a 401 when no refresh token is held", async () => {
    net.queue(reply(401, "not json"));
    await expect(client.getPersonal()).rejects.toThrow("Request failed (401)");
    expect(net.requests).toHaveLength(1);
    expect(fakeBridge().callsOf("credentials.delete")).toHaveLength(2);
    expect(fakeBridge().callsOf("store.clear")).toHaveLength(1);
  });

  it("sends the default headers without Authorization, on GET too", async () => {
    net.queue(reply(200, { success: true, data: [] }));
    await client.listWorkspaces();
    expect(net.requests[0]!.headers).toEqual({
      "content-type": "application/json",
      "x-client-source": "companion",
    });
  });

  it("merges extra headers over the defaults", async () => {
    net.queue(reply(200, ""));
    await client.apiFetch("/x", { headers: { "content-type": "text/plain", "X-Extra": "1" } });
    expect(net.requests[0]!.headers).toEqual({
      "content-type": "text/plain",
      "x-client-source": "companion",
      "x-extra": "1",
    });
  });
});

describe("apiRequest: envelope rules", () => {
  beforeEach(() => signedIn({ access_token: "a1", refresh_token: "r1" }));

  it.each([
    ["200, body not JSON", reply(200, "<html>ok</html>"), "Request failed (200)"],
    [
      "200, success false with a message",
      reply(200, { success: false, error: "List is locked" }),
      "List is locked",
    ],
    [
      "200, success false without a message",
      reply(200, { success: false, error: "" }),
      "Request failed (200)",
    ],
    [
      "500 with a message",
      reply(500, { success: false, error: "Database unavailable" }),
      "Database unavailable",
    ],
    ["503 with success true", reply(503, { success: true, data: 1 }), "Request failed (503)"],
    ["404, JSON array", reply(404, [1]), "Request failed (404)"],
  ])("%s fails with the right message", async (_name, r, message) => {
    net.queue(r);
    const err = await client.apiRequest("/pm/x").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(message);
  });

  it("yields data, absent or null included, on success", async () => {
    net.queue(reply(201, { success: true, data: { id: "t1" } }), reply(200, { success: true }));
    await expect(client.apiRequest("/a")).resolves.toEqual({ id: "t1" });
    await expect(client.setTaskFocus("t1", true)).resolves.toBeUndefined();
  });
});

describe("endpoint operations", () => {
  beforeEach(async () => {
    await signedIn({ access_token: "a1", refresh_token: "r1" });
    net.route(() => reply(200, { success: true, data: { id: "t9" } }));
  });

  const file = { name: "shot 1.png", type: "image/png", size: 2048 };
  const untyped = { name: "notes", type: "", size: 3 };
  const cases: [string, (c: TaskClient) => Promise<unknown>, string, string, string | undefined][] = [
    ["getPersonal", (c) => c.getPersonal(), "GET", "/pm/personal", undefined],
    ["listWorkspaces", (c) => c.listWorkspaces(), "GET", "/workspaces", undefined],
    [
      "listSpaces (query encoded)",
      (c) => c.listSpaces("R&D team"),
      "GET",
      "/pm/spaces?workspace_id=R%26D%20team",
      undefined,
    ],
    ["getSpace (path as given)", (c) => c.getSpace("sp 1&2"), "GET", "/pm/spaces/sp 1&2", undefined],
    [
      "listAssignableUsers",
      (c) => c.listAssignableUsers("L1"),
      "GET",
      "/pm/lists/L1/assignable-users",
      undefined,
    ],
    ["listLabels", (c) => c.listLabels("L 1"), "GET", "/pm/labels?list_id=L%201", undefined],
    [
      "createTask, minimal",
      (c) =>
        c.createTask({
          list_id: "L1",
          title: "  Call Bo  ",
          description: " ",
          assignee_ids: [],
          start_timer: false,
        }),
      "POST",
      "/pm/tasks",
      '{"list_id":"L1","title":"Call Bo","start_timer":false}',
    ],
    [
      "createTask, full (field order kept)",
      (c) =>
        c.createTask({
          start_timer: true,
          time_estimate: 90,
          assignee_ids: ["u1", "u2"],
          work_date: "2026-03-01",
          priority: "high",
          description: " Ring first ",
          title: "Call Bo",
          list_id: "L1",
        }),
      "POST",
      "/pm/tasks",
      '{"list_id":"L1","title":"Call Bo","description":"Ring first","priority":"high","work_date":"2026-03-01",' +
        '"assignee_ids":["u1","u2"],"time_estimate":90,"start_timer":true}',
    ],
    [
      "createTask, zero estimate kept",
      (c) => c.createTask({ list_id: "L", title: "t", time_estimate: 0, start_timer: false }),
      "POST",
      "/pm/tasks",
      '{"list_id":"L","title":"t","time_estimate":0,"start_timer":false}',
    ],
    ["setTaskFocus", (c) => c.setTaskFocus("t1", true), "PATCH", "/pm/tasks/t1/focus", '{"focused":true}'],
    ["addTaskLabel", (c) => c.addTaskLabel("t1", "lab2"), "POST", "/pm/tasks/t1/labels", '{"tag_id":"lab2"}'],
    ["setTaskStatus", (c) => c.setTaskStatus("t1", "done"), "PUT", "/pm/tasks/t1", '{"status":"done"}'],
    [
      "createTimeEntry",
      (c) => c.createTimeEntry("t1", 5400, new Date(Date.UTC(2026, 2, 1, 8, 30, 0, 5))),
      "POST",
      "/pm/tasks/t1/time-entries",
      '{"started_at":"2026-03-01T08:30:00.005Z","duration_seconds":5400,"source":"manual"}',
    ],
    [
      "presignAttachment",
      (c) => c.presignAttachment("t1", file),
      "POST",
      "/pm/task-attachments/presign",
      '{"task_id":"t1","filename":"shot 1.png","content_type":"image/png","file_size":2048}',
    ],
    [
      "confirmAttachment, no media type",
      (c) => c.confirmAttachment("t1", "k/notes", untyped),
      "POST",
      "/pm/task-attachments/confirm",
      '{"task_id":"t1","object_key":"k/notes","file_name":"notes","mime_type":"application/octet-stream"}',
    ],
  ];

  it.each(cases)("%s", async (_name, call, method, path, body) => {
    await call(client);
    expect(net.requests).toHaveLength(1);
    const [req] = net.requests;
    expect([req!.method, req!.url, req!.body]).toEqual([method, API + path, body]);
    expect(req!.headers).toMatchObject({ authorization: "Bearer a1", "x-client-source": "companion" });
  });

  it("refuses a time entry that is not a whole number of seconds, without a request", async () => {
    await expect(client.createTimeEntry("t1", 1.5, new Date())).rejects.toThrow(/whole/);
    expect(net.requests).toHaveLength(0);
  });
});

describe.each([true, false])("every write with idempotencyKeys %s", (idempotencyKeys) => {
  beforeEach(async () => {
    await signedIn({ access_token: "a1", refresh_token: "r1" }, idempotencyKeys);
    net.route(() => reply(200, { success: true, data: { id: "t1", upload_url: "u", key: "k" } }));
  });

  it(
    idempotencyKeys ? "carries its key as a header" : "carries only the headers the service allows",
    async () => {
      const file = { name: "a.txt", type: "text/plain", size: 1 };
      const writes: [string, (key: { idempotencyKey: string }) => Promise<unknown>][] = [
        ["k", (w) => client.createTask({ list_id: "L", title: "x", start_timer: false }, w)],
        ["k:focus", (w) => client.setTaskFocus("t1", true, w)],
        ["k:label:b", (w) => client.addTaskLabel("t1", "b", w)],
        ["k:status", (w) => client.setTaskStatus("t1", "done", w)],
        ["k:time-entry", (w) => client.createTimeEntry("t1", 60, new Date(0), w)],
        ["k:file:1:presign", (w) => client.presignAttachment("t1", file, w)],
        ["k:file:1:confirm", (w) => client.confirmAttachment("t1", "k", file, w)],
      ];
      for (const [key, write] of writes) await write({ idempotencyKey: key });
      expect(net.requests.map((r) => r.headers)).toEqual(
        writes.map(([key]) => ({
          authorization: "Bearer a1",
          "content-type": "application/json",
          "x-client-source": "companion",
          ...(idempotencyKeys ? { "idempotency-key": key } : {}),
        })),
      );
    },
  );
});

describe("failures a caller can tell apart", () => {
  beforeEach(() => signedIn({ access_token: "a1", refresh_token: "r1" }));

  it("no answer at all is a NetworkError, a refusal a ServiceError with its status", async () => {
    net.queue(new TypeError("Load failed"), reply(403, { success: false, error: "This list is locked" }));
    const network = await client.getPersonal().catch((e: unknown) => e);
    expect(network).toBeInstanceOf(NetworkError);
    expect((network as Error).message).toBe(CANNOT_REACH_SERVICE);
    const refused = await client.getPersonal().catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ServiceError);
    expect([(refused as ServiceError).status, (refused as Error).message]).toEqual([
      403,
      "This list is locked",
    ]);
  });

  it("a request unanswered within the bound fails with a DeadlineError and is aborted", async () => {
    vi.useFakeTimers();
    try {
      let aborted = false;
      vi.stubGlobal(
        "fetch",
        vi.fn(
          (_url: string, init: RequestInit) =>
            new Promise((_, reject) =>
              init.signal?.addEventListener("abort", () => {
                aborted = true;
                reject(new DOMException("aborted", "AbortError"));
              }),
            ),
        ),
      );
      const bounded = createTaskClient(session, { deadlineMs: 30_000 });
      const pending = bounded
        .createTask({ list_id: "L", title: "x", start_timer: false })
        .catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(30_000);
      const err = await pending;
      expect(err).toBeInstanceOf(DeadlineError);
      expect((err as Error).message).toBe("The service did not answer within 30 seconds");
      expect(aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reachable: any answer counts, no answer does not", async () => {
    net.queue(reply(404, "not here"), new TypeError("Load failed"));
    expect(await client.reachable()).toBe(true);
    expect(await client.reachable()).toBe(false);
    expect(net.requests.map((r) => r.url)).toEqual([`${API}/`, `${API}/`]);
  });
});
