#!/usr/bin/env node
// A local stand-in for the Velbrook task service, for development and tests.
//
//   node tools/task-service/server.mjs
//
// Three servers, all on 127.0.0.1:
// - API (TASK_SERVICE_PORT, default 4310): the REST endpoints under /auth, /pm
//   and /workspaces, the Socket.IO real-time channel on /socket.io/, and a
//   control interface for tests under /__control/ (see `control` below).
// - web application (WEB_APP_PORT, default 4311): /downloads/latest.json and
//   the update packages from UPDATE_DIR (404 when unset), and a small page for
//   every /app link.
// - object storage (STORAGE_PORT, default 4312; HTTPS with STORAGE_CERT and
//   STORAGE_KEY, skipped without them): accepts the PUTs of presigned uploads.
// Access tokens expire after TOKEN_TTL seconds (default 3600).
//
// Tests import it: `const svc = await startTaskService({ apiPort: 0, webPort: 0 })`
// gives `svc.urls`, `svc.control` (the same operations as /__control/) and
// `svc.close()`.
//
// Control interface (JSON bodies, answers JSON):
//   POST /__control/push          {notification, to?}  to: user id or e-mail (default: every socket)
//   POST /__control/expire-tokens {user?, drop?}       expire access tokens; drop: also cut the
//                                                      real-time connections at transport level
//   POST /__control/drop-sockets  {user?}              cut the real-time connections at transport
//                                                      level (the tokens stay valid)
//   POST /__control/fail-next     {path | method+path, status, body?, count?, server?}
//                                                      the next matching call(s) answer with status/body;
//                                                      a path ending in "*" matches by prefix
//   POST /__control/refuse-refresh {refuse?}           refuse every refresh until reset (refuse: false ends it)
//   POST /__control/hold          {path | method+path, count?, stage?}
//                                                      the next matching API call(s) get no answer until
//                                                      release: stage "after" (default) handles the call
//                                                      first, "before" holds it unhandled
//   POST /__control/release                            answers (or, held before, handles) every held call
//   GET  /__control/requests                           the calls received on the three servers, in
//                                                      order: server, method, path with query,
//                                                      headers (authorization, content-type,
//                                                      x-client-source, origin), body (passwords
//                                                      redacted; storage: byte count), status
//   GET  /__control/tasks, GET /__control/sockets      the tasks created; the connected sockets
//   POST /__control/reset                              back to the initial state
// In-process only (the control interface goes with the API port):
// `control.goOffline()` closes the API port as a stopped service would
// (connections refused, real-time connections cut) while keeping every token
// and task; `control.goOnline()` opens it again.
//
// Writes (POST, PUT, PATCH) may carry an "Idempotency-Key" header: the first
// call with a key is handled and its answer (2xx or 4xx) remembered for the
// user; a repeat with the same key, method, path and body gets the same
// answer again, marked "Idempotent-Replayed: true", without being handled a
// second time; the same key with another request is refused with 422.
import { createRequire } from "node:module";
import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync, statSync, createReadStream } from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// socket.io is installed with the page's development dependencies.
const requireFromUi = createRequire(path.join(here, "../../ui/package.json"));
const { Server: SocketServer } = requireFromUi("socket.io");

export const DEMO_ACCOUNT = { email: "demo@velbrook.test", password: "velbrook-demo" };

const HOST = "127.0.0.1";
const MAX_BODY = 1 << 20;
const MAX_UPLOAD = 64 << 20;
const LOGGED_HEADERS = ["authorization", "content-type", "x-client-source", "origin"];
const ALLOWED_HEADERS = "Authorization, Content-Type, X-Client-Source, Idempotency-Key";
const MAX_IDEMPOTENCY_KEY = 255;
const PRIORITIES = new Set(["emergency", "urgent", "high", "normal", "low"]);

// ---- fixed data set -------------------------------------------------------

const USERS = [
  { id: "u-demo", email: DEMO_ACCOUNT.email, display_name: "Demo User", password: DEMO_ACCOUNT.password },
  { id: "u-ana", email: "ana@velbrook.test", display_name: "Ana Lima", password: DEMO_ACCOUNT.password },
  { id: "u-bo", email: "bo@velbrook.test", display_name: "", password: null },
];

const PERSONAL_LIST = { id: "L-personal", name: "My Tasks" };
const WORKSPACES = [{ id: "ws-1", name: "Velbrook Demo" }];
const SPACES = {
  "ws-1": [
    { id: "sp-eng", name: "Engineering" },
    { id: "sp-ops", name: "Operations" },
  ],
};
const list = (id, name, is_locked, my_access_level) => ({ id, name, is_locked, my_access_level });
const SPACE_DETAILS = {
  "sp-eng": {
    name: "Engineering",
    lists: [
      list("L-backlog", "Backlog", false, "member"),
      list("L-releases", "Releases", true, "manager"),
      list("L-roadmap", "Roadmap", false, "viewer"),
    ],
    folders: [
      {
        name: "Sprints",
        lists: [
          list("L-s12", "Sprint 12", false, "manager"),
          list("L-retro", "Retro notes", false, "commenter"),
        ],
      },
    ],
  },
  // no folders array at all, and a list without an access level
  "sp-ops": { name: "Operations", lists: [list("L-support", "Support", false, null)] },
};
const LABEL_GROUPS = [
  {
    group: { id: "g-type", name: "Type" },
    labels: [
      { id: "lb-bug", name: "Bug", color: "#ef4444" },
      { id: "lb-feature", name: "Feature", color: "#22c55e" },
    ],
  },
  { group: { id: "g-area", name: "Area" }, labels: [{ id: "lb-ui", name: "UI" }] },
];

function allLists() {
  const lists = new Map([
    [PERSONAL_LIST.id, { ...PERSONAL_LIST, is_locked: false, my_access_level: "manager" }],
  ]);
  for (const space of Object.values(SPACE_DETAILS)) {
    for (const l of space.lists ?? []) lists.set(l.id, l);
    for (const f of space.folders ?? []) for (const l of f.lists ?? []) lists.set(l.id, l);
  }
  return lists;
}
const LISTS = allLists();
const WRITABLE = new Set(["member", "manager"]);
const LABELS = new Map(LABEL_GROUPS.flatMap((g) => g.labels.map((l) => [l.id, l])));

// ---- helpers --------------------------------------------------------------

const token = () => randomBytes(24).toString("base64url");

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size > limit) {
        reject(new HttpError(413, "Request body too large"));
        req.destroy();
      } else chunks.push(c);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function corsHeaders(req) {
  return {
    "Access-Control-Allow-Origin": req.headers.origin || "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": ALLOWED_HEADERS,
    "Access-Control-Max-Age": "600",
    Vary: "Origin",
  };
}

function send(res, req, status, body, type = "application/json", headers = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, {
    ...corsHeaders(req),
    ...headers,
    "Content-Type": type,
    "Content-Length": Buffer.byteLength(text),
  });
  res.end(text);
}

const ok = (data) => ({ success: true, data });
const refusal = (error) => ({ success: false, error });

function parseJson(buf) {
  if (buf.length === 0) return {};
  try {
    return JSON.parse(buf.toString("utf8"));
  } catch {
    throw new HttpError(400, "Invalid JSON body");
  }
}

function requireObject(body) {
  if (body === null || typeof body !== "object" || Array.isArray(body)) {
    throw new HttpError(400, "Request body must be a JSON object");
  }
  return body;
}

function text(body, key, { optional = false } = {}) {
  const v = body[key];
  if (v === undefined && optional) return undefined;
  if (typeof v !== "string" || v.trim() === "") throw new HttpError(400, `${key} is required`);
  return v;
}

function headerSubset(headers) {
  const out = {};
  for (const name of LOGGED_HEADERS) if (headers[name] !== undefined) out[name] = headers[name];
  return out;
}

function isValidDate(s) {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(s)) return false;
  const d = new Date(`${s}T00:00:00Z`);
  return !Number.isNaN(d.getTime()) && d.toISOString().startsWith(s);
}

// ---- the service ----------------------------------------------------------

function envPort(name, fallback) {
  const v = process.env[name];
  if (v === undefined || v === "") return fallback;
  const n = Number(v);
  if (!Number.isInteger(n) || n < 0 || n > 65535)
    throw new Error(`${name} must be a port number, got "${v}"`);
  return n;
}

/**
 * Starts the three servers. Ports of 0 pick free ports. `storageCert` and
 * `storageKey` are PEM file paths; without both, no storage server runs.
 */
export async function startTaskService(options = {}) {
  const {
    apiPort = 4310,
    webPort = 4311,
    storagePort = 4312,
    tokenTtl = 3600,
    updateDir = null,
    storageCert = null,
    storageKey = null,
    storageHost = "storage.localhost",
  } = options;

  const state = {
    access: new Map(), // token -> {userId, expiresAt}
    refresh: new Map(), // token -> userId
    tasks: new Map(),
    uploads: new Map(), // key -> {taskId, sig, contentType, size, uploaded, bytes}
    requests: [],
    failRules: [],
    holdRules: [],
    held: [], // {entry, answer()}: calls that get no answer until release
    idempotent: new Map(), // "user key" -> {request, status, payload}
    refuseRefresh: false,
    nextTask: 1,
  };

  function reset() {
    state.access.clear();
    state.refresh.clear();
    state.tasks.clear();
    state.uploads.clear();
    state.requests.length = 0;
    state.failRules.length = 0;
    state.holdRules.length = 0;
    state.held.length = 0;
    state.idempotent.clear();
    state.refuseRefresh = false;
    state.nextTask = 1;
  }

  function issueTokens(userId) {
    const pair = { access_token: token(), refresh_token: token() };
    state.access.set(pair.access_token, { userId, expiresAt: Date.now() + tokenTtl * 1000 });
    state.refresh.set(pair.refresh_token, userId);
    return pair;
  }

  /** The user of a valid access token, or the refusal text. */
  function checkToken(value) {
    if (!value) return { error: "Authentication required" };
    const entry = state.access.get(value);
    if (!entry || entry.expiresAt <= Date.now()) return { error: "Invalid token" };
    return { user: USERS.find((u) => u.id === entry.userId) };
  }

  function userOf(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
    const { user, error } = checkToken(m?.[1]);
    if (!user) throw new HttpError(401, error === "Invalid token" ? "Invalid or expired token" : error);
    return user;
  }

  function findUser(ref) {
    return USERS.find((u) => u.id === ref || u.email === ref) ?? null;
  }

  /** Takes one use of the first rule of `rules` matching the call; null when none does. */
  function takeRule(rules, server, method, pathname) {
    const i = rules.findIndex(
      (r) =>
        (r.server === undefined || r.server === server) &&
        (r.method === undefined || r.method.toUpperCase() === method) &&
        (r.path.endsWith("*") ? pathname.startsWith(r.path.slice(0, -1)) : pathname === r.path),
    );
    if (i < 0) return null;
    const rule = rules[i];
    if (--rule.count <= 0) rules.splice(i, 1);
    return rule;
  }
  const takeFailure = (...call) => takeRule(state.failRules, ...call);

  function task(id, user) {
    const t = state.tasks.get(id);
    if (!t || t.created_by !== user.id) throw new HttpError(404, "Task not found");
    return t;
  }

  // --- REST routes ---
  const routes = [
    [
      "POST",
      /^\/auth\/login$/,
      async ({ body }) => {
        const b = requireObject(body);
        const user = USERS.find((u) => u.password && u.email === b.email && u.password === b.password);
        if (!user) return [401, refusal("Invalid email or password")];
        const { password: _omit, ...profile } = user;
        return [200, ok({ ...issueTokens(user.id), expires_in: tokenTtl, user: profile })];
      },
    ],
    [
      "POST",
      /^\/auth\/refresh$/,
      async ({ body }) => {
        const b = requireObject(body);
        const userId = typeof b.refresh_token === "string" ? state.refresh.get(b.refresh_token) : undefined;
        if (state.refuseRefresh || !userId) return [401, refusal("Invalid refresh token")];
        state.refresh.delete(b.refresh_token); // refresh tokens are single-use
        return [200, ok({ ...issueTokens(userId), expires_in: tokenTtl })];
      },
    ],
    ["GET", /^\/pm\/personal$/, async () => [200, ok({ list: PERSONAL_LIST })]],
    ["GET", /^\/workspaces$/, async () => [200, ok(WORKSPACES)]],
    [
      "GET",
      /^\/pm\/spaces$/,
      async ({ query }) => {
        const ws = query.get("workspace_id");
        if (!ws) throw new HttpError(400, "workspace_id is required");
        const spaces = SPACES[ws];
        if (!spaces) throw new HttpError(404, "Workspace not found");
        return [200, ok(spaces)];
      },
    ],
    [
      "GET",
      /^\/pm\/spaces\/([^/]+)$/,
      async ({ params }) => {
        const space = SPACE_DETAILS[params[0]];
        if (!space) throw new HttpError(404, "Space not found");
        return [200, ok(space)];
      },
    ],
    [
      "GET",
      /^\/pm\/lists\/([^/]+)\/assignable-users$/,
      async ({ params }) => {
        if (!LISTS.has(params[0])) throw new HttpError(404, "List not found");
        return [200, ok(USERS.map(({ id, display_name, email }) => ({ id, display_name, email })))];
      },
    ],
    [
      "GET",
      /^\/pm\/labels$/,
      async ({ query }) => {
        const listId = query.get("list_id");
        if (!listId || !LISTS.has(listId)) throw new HttpError(404, "List not found");
        return [200, ok(listId === PERSONAL_LIST.id ? {} : { groups: LABEL_GROUPS })];
      },
    ],
    [
      "POST",
      /^\/pm\/tasks$/,
      async ({ body, user }) => {
        const b = requireObject(body);
        const listId = text(b, "list_id");
        const target = LISTS.get(listId);
        if (!target) throw new HttpError(404, "List not found");
        if (target.is_locked) throw new HttpError(403, "This list is locked");
        if (target.my_access_level && !WRITABLE.has(target.my_access_level)) {
          throw new HttpError(403, "You cannot add tasks to this list");
        }
        const title = text(b, "title");
        if (b.description !== undefined && typeof b.description !== "string") {
          throw new HttpError(400, "description must be text");
        }
        if (b.priority !== undefined && !PRIORITIES.has(b.priority))
          throw new HttpError(400, "Unknown priority");
        if (b.work_date !== undefined && (typeof b.work_date !== "string" || !isValidDate(b.work_date))) {
          throw new HttpError(400, "work_date must be a date (YYYY-MM-DD)");
        }
        if (
          b.assignee_ids !== undefined &&
          (!Array.isArray(b.assignee_ids) || !b.assignee_ids.every((id) => USERS.some((u) => u.id === id)))
        ) {
          throw new HttpError(400, "Unknown assignee");
        }
        if (b.time_estimate !== undefined && !(Number.isInteger(b.time_estimate) && b.time_estimate >= 0)) {
          throw new HttpError(400, "time_estimate must be a whole number of minutes");
        }
        if (typeof b.start_timer !== "boolean") throw new HttpError(400, "start_timer must be true or false");
        const id = `t-${state.nextTask++}`;
        const created = {
          ...b,
          id,
          title,
          status: "open",
          focused: false,
          label_ids: [],
          time_entries: [],
          attachments: [],
          timer_running: b.start_timer,
          created_by: user.id,
        };
        state.tasks.set(id, created);
        return [201, ok({ id, list_id: listId, title })];
      },
    ],
    [
      "PATCH",
      /^\/pm\/tasks\/([^/]+)\/focus$/,
      async ({ params, body, user }) => {
        const t = task(params[0], user);
        const b = requireObject(body);
        if (typeof b.focused !== "boolean") throw new HttpError(400, "focused must be true or false");
        t.focused = b.focused;
        return [200, ok({ id: t.id, focused: t.focused })];
      },
    ],
    [
      "POST",
      /^\/pm\/tasks\/([^/]+)\/labels$/,
      async ({ params, body, user }) => {
        const t = task(params[0], user);
        const labelId = text(requireObject(body), "tag_id");
        if (!LABELS.has(labelId)) throw new HttpError(404, "Label not found");
        if (!t.label_ids.includes(labelId)) t.label_ids.push(labelId);
        return [200, ok(null)];
      },
    ],
    [
      "PUT",
      /^\/pm\/tasks\/([^/]+)$/,
      async ({ params, body, user }) => {
        const t = task(params[0], user);
        const status = text(requireObject(body), "status");
        t.status = status;
        if (status === "done") t.timer_running = false;
        return [200, ok({ id: t.id, status })];
      },
    ],
    [
      "POST",
      /^\/pm\/tasks\/([^/]+)\/time-entries$/,
      async ({ params, body, user }) => {
        const t = task(params[0], user);
        const b = requireObject(body);
        const startedAt = text(b, "started_at");
        if (
          !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/.test(startedAt) ||
          Number.isNaN(Date.parse(startedAt))
        ) {
          throw new HttpError(400, "started_at must be an ISO 8601 UTC time");
        }
        if (!(Number.isInteger(b.duration_seconds) && b.duration_seconds >= 0)) {
          throw new HttpError(400, "duration_seconds must be a whole number");
        }
        const entry = {
          started_at: startedAt,
          duration_seconds: b.duration_seconds,
          source: b.source ?? null,
        };
        t.time_entries.push(entry);
        return [201, ok(entry)];
      },
    ],
    [
      "POST",
      /^\/pm\/task-attachments\/presign$/,
      async ({ body, user }) => {
        const b = requireObject(body);
        const t = task(text(b, "task_id"), user);
        const filename = text(b, "filename");
        const contentType = text(b, "content_type");
        if (!(Number.isInteger(b.file_size) && b.file_size >= 0))
          throw new HttpError(400, "file_size must be a size");
        const safeName = filename.replace(/[^A-Za-z0-9._-]+/g, "_").slice(0, 100) || "file";
        const key = `tasks/${t.id}/${randomUUID()}/${safeName}`;
        const sig = token();
        state.uploads.set(key, {
          taskId: t.id,
          sig,
          contentType,
          size: b.file_size,
          uploaded: false,
          bytes: 0,
        });
        const upload_url = `https://${storageHost}:${storageUrlPort()}/${key}?sig=${sig}`;
        return [200, ok({ upload_url, key })];
      },
    ],
    [
      "POST",
      /^\/pm\/task-attachments\/confirm$/,
      async ({ body, user }) => {
        const b = requireObject(body);
        const t = task(text(b, "task_id"), user);
        const key = text(b, "object_key");
        const up = state.uploads.get(key);
        if (!up || up.taskId !== t.id) throw new HttpError(404, "Upload not found");
        if (!up.uploaded) throw new HttpError(409, "The file has not been uploaded");
        const attachment = {
          key,
          file_name: text(b, "file_name"),
          mime_type: text(b, "mime_type"),
          size: up.bytes,
        };
        t.attachments.push(attachment);
        return [201, ok(attachment)];
      },
    ],
  ];
  const PUBLIC = new Set(["/auth/login", "/auth/refresh"]);

  function record(server, req, url, body) {
    const entry = {
      server,
      method: req.method,
      path: url.pathname + url.search,
      headers: headerSubset(req.headers),
      body,
      status: null,
    };
    state.requests.push(entry);
    return entry;
  }

  async function handleApi(req, res) {
    const url = new URL(req.url, "http://api.local");
    if (req.method === "OPTIONS") {
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }
    if (url.pathname.startsWith("/__control/")) return handleControl(req, res, url);
    let raw;
    try {
      raw = await readBody(req, MAX_BODY);
    } catch (err) {
      return send(res, req, err.status ?? 400, refusal(err.message));
    }
    let logged = raw.length ? raw.toString("utf8") : undefined;
    try {
      logged = logged === undefined ? undefined : JSON.parse(logged);
    } catch {
      // kept as text
    }
    // passwords never reach the log
    if (logged && typeof logged === "object" && "password" in logged) logged = { ...logged, password: "[redacted]" };
    const entry = record("api", req, url, logged);
    const reply = (status, body, headers = {}) => {
      entry.status = status;
      send(res, req, status, body, "application/json", headers);
    };
    const failure = takeFailure("api", req.method, url.pathname);
    if (failure)
      return reply(failure.status, failure.body ?? refusal(`Simulated failure (${failure.status})`));

    const handle = () => handleRoute(req, url, raw);
    const hold = takeRule(state.holdRules, "api", req.method, url.pathname);
    if (!hold) return reply(...(await handle()));
    // Held: no answer until release. A call whose connection has gone by then
    // is never answered (and, held before being handled, never handled).
    const answer =
      hold.stage === "before"
        ? async () => reply(...(await handle()))
        : await handle().then((result) => async () => reply(...result));
    state.held.push({ entry, req, answer });
  }

  /** Handles one API call: [status, payload, extra headers]. */
  async function handleRoute(req, url, raw) {
    const route = routes.find(([m, re]) => m === req.method && re.test(url.pathname));
    if (!route) {
      const known = routes.some(([, re]) => re.test(url.pathname));
      return [known ? 405 : 404, refusal(known ? "Method not allowed" : "Not found")];
    }
    try {
      const params = route[1].exec(url.pathname).slice(1).map(decodeURIComponent);
      const user = PUBLIC.has(url.pathname) ? null : userOf(req);
      const run = async () => {
        const body = raw.length ? parseJson(raw) : {};
        return route[2]({ params, query: url.searchParams, body, user });
      };
      const key = req.headers["idempotency-key"];
      if (user && key !== undefined && req.method !== "GET") return await once(user, key, req, url, raw, run);
      return await run();
    } catch (err) {
      if (err instanceof HttpError) return [err.status, refusal(err.message)];
      console.error("task service:", err);
      return [500, refusal("Internal error")];
    }
  }

  /** A write with an idempotency key: handled the first time, the same answer replayed after. */
  async function once(user, key, req, url, raw, run) {
    if (typeof key !== "string" || key.length === 0 || key.length > MAX_IDEMPOTENCY_KEY) {
      throw new HttpError(400, "Idempotency-Key must be 1 to 255 characters");
    }
    const request = `${req.method} ${url.pathname}${url.search} ${raw.toString("utf8")}`;
    const slot = `${user.id} ${key}`;
    const known = state.idempotent.get(slot);
    if (known) {
      if (known.request !== request) throw new HttpError(422, "Idempotency-Key reused with a different request");
      if (known.status === null) throw new HttpError(409, "A request with this Idempotency-Key is in progress");
      return [known.status, known.payload, { "Idempotent-Replayed": "true" }];
    }
    const pending = { request, status: null, payload: null };
    state.idempotent.set(slot, pending);
    try {
      const [status, payload] = await run();
      // A server error is not an answer to keep: a repeat may be handled again.
      if (status >= 500) state.idempotent.delete(slot);
      else Object.assign(pending, { status, payload });
      return [status, payload];
    } catch (err) {
      if (err instanceof HttpError && err.status < 500) {
        Object.assign(pending, { status: err.status, payload: refusal(err.message) });
      } else {
        state.idempotent.delete(slot);
      }
      throw err;
    }
  }

  // --- control interface ---
  const control = {
    /** Sends `new_notification` to every connected socket, or to those of one user. */
    push(notification, to) {
      if (to === undefined || to === null) {
        io.emit("new_notification", notification);
        return { delivered: io.sockets.sockets.size };
      }
      const user = findUser(to);
      if (!user) throw new HttpError(404, "Unknown user");
      const room = `user:${user.id}`;
      const delivered = io.sockets.adapter.rooms.get(room)?.size ?? 0;
      io.to(room).emit("new_notification", notification);
      return { delivered };
    },
    expireTokens({ user: ref, drop = false } = {}) {
      const user = ref === undefined ? null : findUser(ref);
      if (ref !== undefined && !user) throw new HttpError(404, "Unknown user");
      let expired = 0;
      for (const entry of state.access.values()) {
        if (!user || entry.userId === user.id) {
          entry.expiresAt = 0;
          expired++;
        }
      }
      return { expired, dropped: drop ? control.dropSockets({ user: ref }).dropped : 0 };
    },
    dropSockets({ user: ref } = {}) {
      const user = ref === undefined ? null : findUser(ref);
      if (ref !== undefined && !user) throw new HttpError(404, "Unknown user");
      let dropped = 0;
      for (const s of io.sockets.sockets.values()) {
        if (!user || s.data.userId === user.id) {
          s.conn.close(); // a transport loss: the client reconnects by itself
          dropped++;
        }
      }
      return { dropped };
    },
    failNext(rule) {
      if (!rule || typeof rule.path !== "string" || !Number.isInteger(rule.status)) {
        throw new HttpError(400, "fail-next needs a path and a status");
      }
      const count = Number.isInteger(rule.count) && rule.count > 0 ? rule.count : 1;
      state.failRules.push({ ...rule, count });
      return { pending: state.failRules.length };
    },
    refuseRefresh(refuse = true) {
      state.refuseRefresh = refuse;
      return { refuse };
    },
    hold(rule) {
      if (!rule || typeof rule.path !== "string") throw new HttpError(400, "hold needs a path");
      if (rule.stage !== undefined && rule.stage !== "before" && rule.stage !== "after") {
        throw new HttpError(400, 'stage is "before" or "after"');
      }
      const count = Number.isInteger(rule.count) && rule.count > 0 ? rule.count : 1;
      state.holdRules.push({ ...rule, count });
      return { pending: state.holdRules.length };
    },
    /** The calls held now, in arrival order, as the request log shows them. */
    held: () => state.held.map(({ entry }) => ({ ...entry })),
    async release() {
      const held = state.held.splice(0);
      for (const { req, answer } of held) if (!req.socket.destroyed) await answer();
      return { released: held.length };
    },
    async goOffline() {
      for (const s of io.sockets.sockets.values()) s.conn.close();
      const closed = new Promise((r) => apiServer.close(() => r()));
      apiServer.closeAllConnections();
      await closed;
      return {};
    },
    async goOnline() {
      await listen(apiServer, ports.api);
      return {};
    },
    requests: () => state.requests.map((r) => ({ ...r })),
    tasks: () => [...state.tasks.values()].map((t) => structuredClone(t)),
    sockets: () => [...io.sockets.sockets.values()].map((s) => ({ id: s.id, userId: s.data.userId })),
    reset() {
      reset();
      for (const s of io.sockets.sockets.values()) s.disconnect(true);
      return {};
    },
  };

  async function handleControl(req, res, url) {
    try {
      const raw = await readBody(req, MAX_BODY);
      const b = raw.length ? parseJson(raw) : {};
      const op = `${req.method} ${url.pathname.slice("/__control/".length)}`;
      let result;
      switch (op) {
        case "POST push":
          result = control.push(b.notification, b.to);
          break;
        case "POST expire-tokens":
          result = control.expireTokens(b);
          break;
        case "POST drop-sockets":
          result = control.dropSockets(b);
          break;
        case "POST fail-next":
          result = control.failNext(b);
          break;
        case "POST refuse-refresh":
          result = control.refuseRefresh(b.refuse !== false);
          break;
        case "POST hold":
          result = control.hold(b);
          break;
        case "POST release":
          result = await control.release();
          break;
        case "GET requests":
          result = control.requests();
          break;
        case "GET tasks":
          result = control.tasks();
          break;
        case "GET sockets":
          result = control.sockets();
          break;
        case "POST reset":
          result = control.reset();
          break;
        default:
          throw new HttpError(404, `Unknown control operation: ${op}`);
      }
      send(res, req, 200, result);
    } catch (err) {
      send(res, req, err.status ?? 500, { error: err.message });
    }
  }

  // --- web application origin ---
  function handleWeb(req, res) {
    const url = new URL(req.url, "http://web.local");
    const entry = record("web", req, url, undefined);
    const reply = (status, body, type = "text/plain") => {
      entry.status = status;
      send(res, req, status, body, type);
    };
    if (req.method !== "GET" && req.method !== "HEAD") return reply(405, "Method not allowed");
    if (url.pathname === "/app" || url.pathname.startsWith("/app/")) {
      const html = `<!doctype html><meta charset="utf-8"><title>Velbrook</title><p>Velbrook web app: ${escapeHtml(
        url.pathname + url.search,
      )}</p>`;
      return reply(200, html, "text/html; charset=utf-8");
    }
    if (url.pathname.startsWith("/downloads/") && updateDir) {
      const name = decodeURIComponent(url.pathname.slice("/downloads/".length));
      const root = path.resolve(updateDir);
      const file = path.resolve(root, name);
      if (name && file.startsWith(root + path.sep)) {
        try {
          const st = statSync(file);
          if (st.isFile()) {
            entry.status = 200;
            const type = file.endsWith(".json") ? "application/json" : "application/octet-stream";
            res.writeHead(200, { "Content-Type": type, "Content-Length": st.size });
            if (req.method === "HEAD") return res.end();
            createReadStream(file).pipe(res);
            return;
          }
        } catch {
          // not there: 404 below
        }
      }
    }
    reply(404, "Not found");
  }

  // --- object storage ---
  async function handleStorage(req, res) {
    const url = new URL(req.url, "https://storage.local");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { ...corsHeaders(req), "Access-Control-Allow-Methods": "PUT" });
      return res.end();
    }
    const entry = record("storage", req, url, undefined);
    const reply = (status, body) => {
      entry.status = status;
      send(res, req, status, body, "text/plain");
    };
    let bytes;
    try {
      bytes = await readBody(req, MAX_UPLOAD);
    } catch (err) {
      return reply(err.status ?? 400, err.message);
    }
    entry.body = { bytes: bytes.length };
    const failure = takeFailure("storage", req.method, url.pathname);
    if (failure)
      return reply(failure.status, typeof failure.body === "string" ? failure.body : "Simulated failure");
    if (req.method !== "PUT") return reply(405, "Method not allowed");
    const key = decodeURIComponent(url.pathname.slice(1));
    const up = state.uploads.get(key);
    if (!up || url.searchParams.get("sig") !== up.sig) return reply(403, "Signature does not match");
    up.uploaded = true;
    up.bytes = bytes.length;
    up.receivedType = req.headers["content-type"] ?? null;
    reply(200, "");
  }

  function escapeHtml(s) {
    return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  }

  // --- servers ---
  const wrap = (fn) => (req, res) =>
    Promise.resolve(fn(req, res)).catch((err) => {
      console.error("task service:", err);
      if (!res.headersSent) send(res, req, 500, refusal("Internal error"));
    });
  const apiServer = http.createServer(wrap(handleApi));
  const io = new SocketServer(apiServer, { path: "/socket.io/", cors: { origin: true } });
  io.use((socket, next) => {
    const { user, error } = checkToken(socket.handshake.auth?.token);
    if (!user) return next(new Error(error));
    socket.data.userId = user.id;
    next();
  });
  io.on("connection", (socket) => socket.join(`user:${socket.data.userId}`));

  const webServer = http.createServer(wrap(handleWeb));
  let storageServer = null;
  if (storageCert && storageKey) {
    storageServer = https.createServer(
      { cert: readFileSync(storageCert), key: readFileSync(storageKey) },
      wrap(handleStorage),
    );
  }

  const listen = (server, port) =>
    new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, HOST, () => resolve(server.address().port));
    });
  const servers = [apiServer, webServer, storageServer].filter(Boolean);
  let ports;
  try {
    ports = {
      api: await listen(apiServer, apiPort),
      web: await listen(webServer, webPort),
      storage: storageServer ? await listen(storageServer, storagePort) : null,
    };
  } catch (err) {
    await Promise.all(servers.map((s) => new Promise((r) => (s.listening ? s.close(() => r()) : r()))));
    throw err;
  }
  function storageUrlPort() {
    return ports.storage ?? storagePort;
  }

  return {
    urls: {
      api: `http://${HOST}:${ports.api}`,
      web: `http://${HOST}:${ports.web}`,
      storage: ports.storage ? `https://${storageHost}:${ports.storage}` : null,
    },
    ports,
    control,
    async close() {
      const closing = [new Promise((r) => io.close(() => r()))]; // closes the API server too
      for (const s of [webServer, storageServer].filter(Boolean))
        closing.push(new Promise((r) => s.close(() => r())));
      for (const s of servers) s.closeAllConnections();
      await Promise.all(closing);
    },
  };
}

function envSeconds(name, fallback) {
  const v = process.env[name];
  if (v === undefined || v === "") return fallback;
  const n = Number(v);
  if (!Number.isFinite(n) || n <= 0)
    throw new Error(`${name} must be a positive number of seconds, got "${v}"`);
  return n;
}

async function main() {
  const svc = await startTaskService({
    apiPort: envPort("TASK_SERVICE_PORT", 4310),
    webPort: envPort("WEB_APP_PORT", 4311),
    storagePort: envPort("STORAGE_PORT", 4312),
    tokenTtl: envSeconds("TOKEN_TTL", 3600),
    updateDir: process.env.UPDATE_DIR || null,
    storageCert: process.env.STORAGE_CERT || null,
    storageKey: process.env.STORAGE_KEY || null,
  });
  console.log("Velbrook local task service");
  console.log(`  API:      ${svc.urls.api} (real-time channel on /socket.io/, controls on /__control/)`);
  console.log(
    `  web app:  ${svc.urls.web}${process.env.UPDATE_DIR ? ` (updates from ${process.env.UPDATE_DIR})` : ""}`,
  );
  console.log(`  storage:  ${svc.urls.storage ?? "off (set STORAGE_CERT and STORAGE_KEY)"}`);
  console.log(`  demo account: ${DEMO_ACCOUNT.email} / ${DEMO_ACCOUNT.password}`);
  const stop = () => svc.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main().catch((err) => {
    console.error(`task service: ${err.message}`);
    process.exit(1);
  });
}
