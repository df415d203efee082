// The local task service itself: what the page relies on.
import { expect, test } from "./support/fixtures";

test("answers preflights and calls from the application's origin", async ({ request, service }) => {
  const pre = await request.fetch(`${service.urls.api}/pm/tasks`, {
    method: "OPTIONS",
    headers: { Origin: "velbrook://localhost", "Access-Control-Request-Method": "POST" },
  });
  expect(pre.status()).toBe(204);
  expect(pre.headers()["access-control-allow-origin"]).toBe("velbrook://localhost");
  expect(pre.headers()["access-control-allow-headers"]).toBe(
    "Authorization, Content-Type, X-Client-Source, Idempotency-Key",
  );
});

test("checks tokens, expires them and renews them once", async ({ request, service }) => {
  const pair = await service.login();
  const auth = (t: string) => ({ Authorization: `Bearer ${t}` });
  expect((await request.get(`${service.urls.api}/pm/personal`)).status()).toBe(401);
  expect(
    await (await request.get(`${service.urls.api}/pm/personal`, { headers: auth(pair.access_token) })).json(),
  ).toEqual({
    success: true,
    data: { list: { id: "L-personal", name: "My Tasks" } },
  });
  service.control.expireTokens();
  expect(
    (await request.get(`${service.urls.api}/workspaces`, { headers: auth(pair.access_token) })).status(),
  ).toBe(401);
  const renewed = await request.post(`${service.urls.api}/auth/refresh`, {
    data: { refresh_token: pair.refresh_token },
  });
  expect(renewed.status()).toBe(200);
  const again = await request.post(`${service.urls.api}/auth/refresh`, {
    data: { refresh_token: pair.refresh_token },
  });
  expect(await again.json()).toEqual({ success: false, error: "Invalid refresh token" });
  const fresh = (await renewed.json()).data.access_token;
  expect((await request.get(`${service.urls.api}/workspaces`, { headers: auth(fresh) })).status()).toBe(200);
});

test("fails the next matching call on request and logs calls without passwords", async ({
  request,
  service,
}) => {
  service.control.failNext({ method: "GET", path: "/workspaces", status: 503, body: "down" });
  const pair = await service.login();
  const headers = { Authorization: `Bearer ${pair.access_token}` };
  const first = await request.get(`${service.urls.api}/workspaces`, { headers });
  expect([first.status(), await first.text()]).toEqual([503, "down"]);
  expect((await request.get(`${service.urls.api}/workspaces`, { headers })).status()).toBe(200);
  const log = service.control.requests();
  expect(log.map((r) => `${r.method} ${r.path} ${r.status}`)).toEqual([
    "POST /auth/login 200",
    "GET /workspaces 503",
    "GET /workspaces 200",
  ]);
  expect(log[0]!.body).toEqual({ email: "demo@velbrook.test", password: "[redacted]" });
});

test("creates tasks only in writable lists and takes presigned uploads", async ({ request, service }) => {
  test.skip(!service.urls.storage, "no test certificates");
  const pair = await service.login();
  const headers = { Authorization: `Bearer ${pair.access_token}` };
  const api = service.urls.api;
  const locked = await request.post(`${api}/pm/tasks`, {
    headers,
    data: { list_id: "L-releases", title: "x", start_timer: false },
  });
  expect(await locked.json()).toEqual({ success: false, error: "This list is locked" });
  const created = await request.post(`${api}/pm/tasks`, {
    headers,
    data: { list_id: "L-backlog", title: "x", start_timer: false },
  });
  const taskId = (await created.json()).data.id;
  const presign = await request.post(`${api}/pm/task-attachments/presign`, {
    headers,
    data: { task_id: taskId, filename: "a.txt", content_type: "text/plain", file_size: 3 },
  });
  const { upload_url, key } = (await presign.json()).data;
  expect(upload_url).toMatch(
    new RegExp(`^https://storage\\.localhost:${new URL(service.urls.storage!).port}/`),
  );
  const confirmEarly = await request.post(`${api}/pm/task-attachments/confirm`, {
    headers,
    data: { task_id: taskId, object_key: key, file_name: "a.txt", mime_type: "text/plain" },
  });
  expect(confirmEarly.status()).toBe(409);
  // storage.localhost resolves to the loopback address through the 127.0.0.1 URL
  const direct = upload_url.replace("storage.localhost", "127.0.0.1");
  const put = await request.put(direct, {
    data: "abc",
    headers: { "Content-Type": "text/plain" },
    ignoreHTTPSErrors: true,
  });
  expect(put.status()).toBe(200);
  const forged = await request.put(direct.replace(/sig=[^&]+/, "sig=forged"), {
    data: "x",
    ignoreHTTPSErrors: true,
  });
  expect(forged.status()).toBe(403);
  const confirm = await request.post(`${api}/pm/task-attachments/confirm`, {
    headers,
    data: { task_id: taskId, object_key: key, file_name: "a.txt", mime_type: "text/plain" },
  });
  expect(confirm.status()).toBe(201);
  expect(service.control.tasks()[0]!.attachments).toEqual([
    { key, file_name: "a.txt", mime_type: "text/plain", size: 3 },
  ]);
});

test("handles a write with an idempotency key once and replays its answer", async ({ request, service }) => {
  const pair = await service.login();
  const api = service.urls.api;
  const post = (key: string, title: string) =>
    request.post(`${api}/pm/tasks`, {
      headers: { Authorization: `Bearer ${pair.access_token}`, "Idempotency-Key": key },
      data: { list_id: "L-backlog", title, start_timer: false },
    });
  const first = await post("k-1", "Once");
  const again = await post("k-1", "Once");
  expect([first.status(), again.status()]).toEqual([201, 201]);
  expect(await again.json()).toEqual(await first.json());
  expect(again.headers()["idempotent-replayed"]).toBe("true");
  expect(first.headers()["idempotent-replayed"]).toBeUndefined();
  expect((await post("k-1", "Another title")).status()).toBe(422);
  expect((await post("k-2", "Once")).status()).toBe(201);
  expect(service.control.tasks().map((t) => t.title)).toEqual(["Once", "Once"]);
  // A refusal is an answer too; a simulated server error is not kept.
  const locked = (key: string) =>
    request.post(`${api}/pm/tasks`, {
      headers: { Authorization: `Bearer ${pair.access_token}`, "Idempotency-Key": key },
      data: { list_id: "L-releases", title: "x", start_timer: false },
    });
  expect((await locked("k-3")).status()).toBe(403);
  expect((await locked("k-3")).headers()["idempotent-replayed"]).toBe("true");
  service.control.failNext({ method: "POST", path: "/pm/tasks", status: 503 });
  expect((await post("k-4", "Later")).status()).toBe(503);
  expect((await post("k-4", "Later")).status()).toBe(201);
});

test("holds a call handled or unhandled until release, and goes offline keeping its state", async ({
  request,
  service,
}) => {
  const pair = await service.login();
  const api = service.urls.api;
  const headers = { Authorization: `Bearer ${pair.access_token}` };
  const create = (title: string) =>
    request.post(`${api}/pm/tasks`, { headers, data: { list_id: "L-backlog", title, start_timer: false } });
  service.control.hold({ method: "POST", path: "/pm/tasks" });
  const held = create("Held after");
  await expect.poll(() => service.control.held().length).toBe(1);
  expect(service.control.tasks().map((t) => t.title)).toEqual(["Held after"]);
  service.control.hold({ method: "POST", path: "/pm/tasks", stage: "before" });
  const unhandled = create("Held before");
  await expect.poll(() => service.control.held().length).toBe(2);
  expect(service.control.tasks()).toHaveLength(1);
  expect(await service.control.release()).toEqual({ released: 2 });
  expect([(await held).status(), (await unhandled).status()]).toEqual([201, 201]);
  expect(service.control.tasks()).toHaveLength(2);

  await service.control.goOffline();
  await expect(request.get(`${api}/pm/personal`, { headers })).rejects.toThrow(/ECONNREFUSED/);
  await service.control.goOnline();
  expect((await request.get(`${api}/pm/personal`, { headers })).status()).toBe(200);
});
