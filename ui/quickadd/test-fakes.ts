// Stand-ins for the quick-add stores' collaborators in unit tests: a task
// service client that records every call in order and answers from
// replaceable handlers, a session, a recents store file and image previews.
import { computed, signal } from "@preact/signals";
import type { TaskClient } from "../session/client";
import type { Envelope, LoginData, SessionRecord, SessionState, SessionStore } from "../session/session";
import type { StoreHandle } from "../session/stores";
import type { Json } from "../bridge/commands";
import { createQuickAdd, type QuickAdd } from "./app";
import type { Previews } from "./attachments";
import type { KeptFiles } from "./kept";
import type { Notice } from "./outbox";
import { pageQueueLock } from "../session/lock";

type Ops = Omit<TaskClient, "apiFetch" | "apiRequest">;
export type OpName = keyof Ops;

export interface Call {
  op: OpName;
  args: unknown[];
}

export interface FakeClient extends TaskClient {
  calls: Call[];
  /** Replaces the handler of one operation. */
  on<K extends OpName>(op: K, fn: Ops[K]): void;
  callsOf(op: OpName): unknown[][];
  ops(): OpName[];
}

export function fakeClient(): FakeClient {
  const calls: Call[] = [];
  let taskCount = 0;
  const handlers: Ops = {
    reachable: async () => true,
    getPersonal: async () => ({ list: { id: "personal", name: "Inbox" } }),
    listWorkspaces: async () => [{ id: "w1" }],
    listSpaces: async () => [{ id: "s1" }],
    getSpace: async () => ({ name: "Space", lists: [{ id: "l1", name: "List 1" }] }),
    listAssignableUsers: async () => [{ id: "me", display_name: "Me", email: "me@example.com" }],
    listLabels: async () => ({ groups: [] }),
    createTask: async () => ({ id: `task-${++taskCount}` }),
    setTaskFocus: async () => {},
    addTaskLabel: async () => {},
    setTaskStatus: async () => {},
    createTimeEntry: async () => {},
    presignAttachment: async (_task, file) => ({
      upload_url: `https://bucket.localhost/${file.name}`,
      key: `key/${file.name}`,
    }),
    confirmAttachment: async () => {},
  };
  const client = {
    calls,
    on(op: OpName, fn: unknown) {
      (handlers as unknown as Record<string, unknown>)[op] = fn;
    },
    callsOf: (op: OpName) => calls.filter((c) => c.op === op).map((c) => c.args),
    ops: () => calls.map((c) => c.op),
    apiFetch: () => Promise.reject(new Error("not used")),
    apiRequest: () => Promise.reject(new Error("not used")),
  } as unknown as FakeClient;
  for (const op of Object.keys(handlers) as OpName[]) {
    (client as unknown as Record<string, unknown>)[op] = (...args: unknown[]) => {
      calls.push({ op, args });
      return (handlers[op] as (...a: unknown[]) => Promise<unknown>)(...args);
    };
  }
  return client;
}

/**
 * A session store over a pretend stored session: `hydrate` adopts `stored` when
 * it holds both tokens, `setAuth` fails with the text `failSetAuth` while it is set.
 */
export function fakeSession(record: Partial<SessionRecord> = {}) {
  const state = signal<SessionState>({
    accessToken: "access",
    refreshToken: "refresh",
    userEmail: "me@example.com",
    displayName: "Me",
    userId: "me",
    isAuthenticated: true,
    hydrated: true,
    unsaved: false,
    ...record,
  });
  const ctl = { stored: null as SessionRecord | null, failSetAuth: null as string | null, hydrations: 0 };
  const store: SessionStore = {
    state,
    isAuthenticated: computed(() => state.value.isAuthenticated),
    hydrated: computed(() => state.value.hydrated),
    snapshot: () => state.peek(),
    async hydrate() {
      ctl.hydrations += 1;
      const stored = ctl.stored;
      if (stored?.accessToken && stored.refreshToken) {
        state.value = { ...state.peek(), ...stored, isAuthenticated: true, hydrated: true };
      } else {
        state.value = { ...state.peek(), hydrated: true };
      }
    },
    async setAuth(rec) {
      if (ctl.failSetAuth !== null) throw ctl.failSetAuth;
      ctl.stored = { ...rec };
      state.value = { ...state.peek(), ...rec, isAuthenticated: true };
    },
    async keepForRun(rec) {
      state.value = { ...state.peek(), ...rec, isAuthenticated: true, unsaved: true };
    },
    async updateTokens(accessToken, refreshToken) {
      state.value = { ...state.peek(), accessToken, refreshToken };
    },
    renew: () => Promise.reject(new Error("not used")),
    async logout() {
      ctl.stored = null;
      state.value = {
        ...state.peek(),
        accessToken: null,
        refreshToken: null,
        userEmail: null,
        displayName: null,
        userId: null,
        isAuthenticated: false,
      };
    },
  };
  return {
    ...store,
    ctl,
    set(patch: Partial<SessionState>) {
      state.value = { ...state.peek(), ...patch };
    },
  };
}

/** An in-memory recents.json; `failing` makes every operation reject. */
export function fakeStore(initial: Record<string, Json> = {}) {
  const data: Record<string, Json> = { ...initial };
  const ctl = { data, saves: 0, failing: false };
  const guard = async () => {
    if (ctl.failing) throw "store unavailable";
  };
  const handle: StoreHandle = {
    path: "recents.json",
    // a copy, as the native store answers
    get: async (key) => (
      await guard(),
      key in data ? (JSON.parse(JSON.stringify(data[key])) as Json) : undefined
    ),
    set: async (key, value) => {
      await guard();
      data[key] = JSON.parse(JSON.stringify(value));
    },
    delete: async (key) => {
      await guard();
      delete data[key];
    },
    clear: async () => {
      await guard();
      for (const k of Object.keys(data)) delete data[k];
    },
    save: async () => {
      await guard();
      ctl.saves += 1;
    },
  };
  return { ctl, open: async () => handle };
}

/** Kept copies in memory, with a total limit like the native one. */
export function fakeKeptFiles(limit = 1 << 20) {
  const copies = new Map<string, { bytes: Uint8Array; name: string; type: string }>();
  let n = 0;
  const kept: KeptFiles = {
    async keep(file) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const total = [...copies.values()].reduce((sum, c) => sum + c.bytes.length, bytes.length);
      if (total > limit) throw "Files waiting for upload are limited to 1 MB in all";
      const keptId = (n++).toString(16).padStart(32, "0");
      copies.set(keptId, { bytes, name: file.name, type: file.type });
      return { keptId, name: file.name, type: file.type, size: bytes.length };
    },
    async read(k) {
      const copy = copies.get(k.keptId);
      if (!copy) throw "the copy of this attachment is gone";
      return new File([copy.bytes as Uint8Array<ArrayBuffer>], k.name, { type: k.type });
    },
    discard(keptId) {
      copies.delete(keptId);
    },
    list: async () => [...copies.keys()],
  };
  return { kept, copies };
}

export function fakePreviews() {
  const live = new Set<string>();
  let n = 0;
  const previews: Previews = {
    create: (file) => {
      const url = `blob:${file.name}#${n++}`;
      live.add(url);
      return url;
    },
    release: (url) => {
      live.delete(url);
    },
  };
  return { previews, live };
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export interface Harness {
  qa: QuickAdd;
  client: FakeClient;
  session: ReturnType<typeof fakeSession>;
  recents: ReturnType<typeof fakeStore>["ctl"];
  previews: ReturnType<typeof fakePreviews>["live"];
  /** Every window.hide asked for. */
  hides: number[];
  /** Every PUT sent to storage. */
  puts: Array<{ url: string; contentType: string; bytes: Uint8Array }>;
  /** Status the storage answers for a URL (200 unless set). */
  storageStatus: Map<string, number | Error>;
  loginReplies: Array<Envelope<LoginData> | Error>;
  logins: Array<[string, string]>;
  /** outbox.json in memory. */
  outbox: ReturnType<typeof fakeStore>["ctl"];
  copies: ReturnType<typeof fakeKeptFiles>["copies"];
  notices: Notice[];
  /** Every count shown in the tray. */
  waiting: number[];
}

export function harness(
  options: {
    session?: Partial<SessionRecord>;
    recents?: Record<string, Json>;
    outbox?: Record<string, Json>;
    /** Whether the service honours idempotency keys (the local one does). */
    idempotencyKeys?: boolean;
  } = {},
): Harness {
  const client = fakeClient();
  const session = fakeSession(options.session);
  const store = fakeStore(options.recents);
  const { previews, live } = fakePreviews();
  const hides: number[] = [];
  const puts: Harness["puts"] = [];
  const storageStatus = new Map<string, number | Error>();
  const loginReplies: Harness["loginReplies"] = [];
  const logins: Harness["logins"] = [];
  const outbox = fakeStore(options.outbox);
  const { kept, copies } = fakeKeptFiles();
  const notices: Notice[] = [];
  const waiting: number[] = [];
  const qa = createQuickAdd({
    session,
    client,
    login: async (email, password) => {
      logins.push([email, password]);
      const r = loginReplies.shift() ?? new Error("no scripted reply");
      if (r instanceof Error) throw r;
      return r;
    },
    openRecents: store.open,
    hideWindow: async () => {
      hides.push(Date.now());
    },
    put: async (url, contentType, bytes) => {
      puts.push({ url, contentType, bytes });
      const status = storageStatus.get(url) ?? 200;
      if (status instanceof Error) throw status;
      return status;
    },
    previews,
    openOutbox: outbox.open,
    kept,
    notify: async (n) => notices.push(n),
    showWaiting: async (count) => waiting.push(count),
    webOrigin: () => "https://web.test",
    idempotencyKeys: () => options.idempotencyKeys ?? true,
    lock: pageQueueLock(),
  });
  return {
    qa,
    client,
    session,
    recents: store.ctl,
    previews: live,
    hides,
    puts,
    storageStatus,
    loginReplies,
    logins,
    outbox: outbox.ctl,
    copies,
    notices,
    waiting,
  };
}
