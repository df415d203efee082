// The outbox: tasks entered while the service could not be reached, kept in
// outbox.json until the service is back, then sent oldest first, one at a
// time, by the same submission code as the panel's. An entry leaves the file
// only once the service has done all of it; what the service has done so far
// is written down after every step. Every write goes under the entry's
// idempotency key, so an entry sent again after a crash (the service did it,
// the file did not learn of it) is still done once.
//
// Where the service does not honour those keys (`idempotencyKeys` off), a
// create is never sent twice blindly: the entry is marked as sending in the
// file before its create goes out, and one whose create may have arrived (no
// answer within the bound, a connection that broke while the service still
// answers, a mark left by a run that ended while sending) is held: set aside
// for the user with a notification that the task may already exist.
//
// The quick-add page sends it: that page lives as long as the application.
// A Web Lock keeps it to one sender at a time across both windows.
import { signal, type ReadonlySignal } from "@preact/signals";
import type { Json } from "../bridge/commands";
import { NetworkError, ServiceError, type TaskClient } from "../session/client";
import type { Lock } from "../session/lock";
import type { SessionRecord } from "../session/session";
import type { StoreHandle } from "../session/stores";
import type { KeptFile, KeptFiles } from "./kept";
import type { ListRef } from "./lists";
import { entryJson, readEntry, titleOf, type AsideEntry, type OutboxEntry } from "./outbox-entry";
import { ASIDE_KEY, QUEUED_KEY } from "./outbox-loader";
import type { Recents } from "./recents";
import { userIdText } from "./form";
import {
  MSG_NO_TASK_ID,
  newSubmission,
  progressOf,
  sendAttempt,
  StepError,
  type AttemptRequest,
} from "./submission";
import { UploadError, uploadAttachment, type StoragePut } from "./uploads";

export const SENDER_LOCK = "velbrook-outbox";
const MSG_DAMAGED_QUEUE = "The queue of outbox.json is not a list";
export const MSG_MAY_EXIST =
  "It may already be on the service: its request went out and no answer came back. Check the list before entering it again";
/** How long after a round that left tasks waiting the next one starts by itself. */
export const RETRY_MS = 60_000;

export type OutboxClient = Pick<
  TaskClient,
  | "reachable"
  | "createTask"
  | "setTaskFocus"
  | "addTaskLabel"
  | "setTaskStatus"
  | "createTimeEntry"
  | "presignAttachment"
  | "confirmAttachment"
>;

export interface Notice {
  title: string;
  body: string;
  url: string;
}

export interface OutboxDeps {
  open: () => Promise<StoreHandle>;
  client: OutboxClient;
  session: { snapshot(): SessionRecord };
  /** Makes the personal list known (for entries queued before it was). */
  resolvePersonal: () => Promise<ListRef>;
  personalListId: () => string | null;
  recents: Pick<Recents, "recordRecentList">;
  kept: KeptFiles;
  put: StoragePut;
  notify: (notice: Notice) => Promise<unknown>;
  /** Shows the count of waiting tasks in the tray menu. */
  showWaiting: (count: number) => Promise<unknown>;
  webOrigin: () => string;
  /** Whether the service handles a write sent again under its key once. */
  idempotencyKeys: () => boolean;
  lock: Lock;
  now?: () => number;
}

/** What the form hands over when it queues a task. */
export type QueueRequest = Omit<OutboxEntry, "queuedAt" | "files" | "sending"> & {
  files: (File | KeptFile)[];
};

type Outcome = "added" | "stop" | "later" | "aside";

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === "string" ? err : "";
}

/**
 * Whether a failure is the service's final word: it refused (a 4xx answer
 * other than "not signed in", "too early" or "too many") and would refuse
 * again. Server errors and missing answers are worth another try.
 */
function refusedForGood(cause: unknown): boolean {
  if (cause instanceof ServiceError || cause instanceof UploadError) {
    return cause.status >= 400 && cause.status < 500 && ![401, 408, 425, 429].includes(cause.status);
  }
  return cause instanceof Error && cause.message === MSG_NO_TASK_ID;
}

/** The web application's page of the list the tasks went to, or its start page. */
export function listLink(webOrigin: string, listIds: readonly string[]): string {
  const unique = [...new Set(listIds)];
  return unique.length === 1 ? `${webOrigin}/app/list/${encodeURIComponent(unique[0]!)}` : `${webOrigin}/app`;
}

export function batchNotice(webOrigin: string, added: { title: string; listId: string }[]): Notice {
  const n = added.length;
  return {
    title: `${n} queued ${n === 1 ? "task" : "tasks"} added`,
    body: added.map((a) => `“${a.title}”`).join(", "),
    url: listLink(
      webOrigin,
      added.map((a) => a.listId),
    ),
  };
}

export function createOutbox(deps: OutboxDeps) {
  const { client, session, kept } = deps;
  const now = deps.now ?? Date.now;
  const waiting = signal(0);
  let sending = false;
  let retry: ReturnType<typeof setTimeout> | null = null;
  /** Changes of the file, one at a time: read, change, write, save. */
  let changes: Promise<unknown> = Promise.resolve();

  interface Content {
    queued: unknown[];
    aside: Json[];
    /** A queue that is not a list: it is set aside whole at the next change. */
    damaged?: Json;
  }

  async function read(store: StoreHandle): Promise<Content> {
    const queued = await store.get(QUEUED_KEY);
    const aside = await store.get(ASIDE_KEY);
    return {
      queued: Array.isArray(queued) ? queued : [],
      aside: Array.isArray(aside) ? aside : aside === undefined ? [] : [aside],
      ...(queued !== undefined && !Array.isArray(queued) ? { damaged: queued } : {}),
    };
  }

  /** Applies `change` to the file's content and saves it before resolving. */
  function change<T>(fn: (content: Content) => T): Promise<T> {
    const run = changes.then(async () => {
      const store = await deps.open();
      const content = await read(store);
      if (content.damaged !== undefined) content.aside.push(asideEntry(content.damaged, MSG_DAMAGED_QUEUE));
      const result = fn(content);
      await store.set(QUEUED_KEY, content.queued as Json[]);
      if (content.aside.length > 0) await store.set(ASIDE_KEY, content.aside);
      await store.save();
      publish(content.queued.length);
      return result;
    });
    changes = run.catch(() => {});
    return run;
  }

  function publish(count: number): void {
    if (count === waiting.peek()) return;
    waiting.value = count;
    deps.showWaiting(count).catch(() => {});
  }

  const keyOf = (raw: unknown) =>
    raw !== null && typeof raw === "object" ? (raw as { key?: unknown }).key : undefined;

  /** Replaces the stored entry `key` (or removes it with null). */
  const replace = (key: string, next: OutboxEntry | null) =>
    change((c) => {
      const i = c.queued.findIndex((raw) => keyOf(raw) === key);
      if (i < 0) return;
      if (next) c.queued[i] = entryJson(next);
      else c.queued.splice(i, 1);
    });

  const asideEntry = (raw: unknown, reason: string): Json =>
    ({ entry: (raw ?? null) as Json, reason, at: now() }) satisfies AsideEntry as unknown as Json;

  /** Moves an entry out of the queue with its reason and says so once. */
  async function setAside(raw: unknown, reason: string, say = sayAside): Promise<void> {
    await change((c) => {
      const i = c.queued.indexOf(raw);
      const at = i >= 0 ? i : c.queued.findIndex((r) => keyOf(r) !== undefined && keyOf(r) === keyOf(raw));
      if (at >= 0) c.queued.splice(at, 1);
      c.aside.push(asideEntry(raw, reason));
    });
    await say(raw, reason);
  }

  async function sayAside(raw: unknown, reason: string): Promise<void> {
    const title = titleOf(raw);
    console.warn("[outbox] set aside:", title ?? "(untitled)", "—", reason);
    await deps
      .notify({
        title: title ? `Could not add “${title}”` : "Could not add a queued task",
        body: reason,
        url: listLink(deps.webOrigin(), []),
      })
      .catch(() => {});
  }

  /** Holds an entry whose create may have arrived: the user checks before entering it again. */
  function hold(entry: OutboxEntry): Promise<void> {
    return setAside(entryJson(entry), MSG_MAY_EXIST, async (_raw, reason) => {
      const title = entry.task.title;
      console.warn("[outbox] held:", title, "—", reason);
      await deps
        .notify({
          title: `“${title}” may already be added`,
          body: reason,
          url: listLink(deps.webOrigin(), entry.target ? [entry.target.id] : []),
        })
        .catch(() => {});
    });
  }

  /** Whether a create that failed may have reached the service all the same. */
  async function mayHaveArrived(cause: unknown): Promise<boolean> {
    if (cause instanceof ServiceError) return false; // answered
    return !(cause instanceof NetworkError) || (await client.reachable());
  }

  /** Puts a task into the outbox; resolves once it is on disk. Fails past the limit of kept files. */
  async function queue(request: QueueRequest): Promise<void> {
    const files: KeptFile[] = [];
    const copied: string[] = [];
    try {
      for (const file of request.files) {
        if (!(file instanceof File)) {
          files.push(file);
          continue;
        }
        const copy = await kept.keep(file);
        copied.push(copy.keptId);
        files.push(copy);
      }
    } catch (err) {
      for (const id of copied) kept.discard(id);
      throw err;
    }
    const entry: OutboxEntry = { ...request, queuedAt: now(), files, sending: false };
    await change((c) => {
      c.queued.push(entryJson(entry));
    });
  }

  /** Sends one entry as far as it goes. */
  async function sendEntry(entry: OutboxEntry): Promise<Outcome> {
    const sub = newSubmission(entry.key, entry.progress);
    let current = entry;
    const save = async (patch: Partial<OutboxEntry>) => {
      const next = { ...current, ...patch };
      await replace(entry.key, next);
      current = next;
    };
    try {
      const target = entry.target ?? (await deps.resolvePersonal());
      const request: AttemptRequest = {
        target,
        task: entry.task,
        focus: entry.focus,
        labels: entry.labels,
        complete: entry.complete,
        loggedSeconds: entry.loggedSeconds,
        loggedAt: entry.loggedAt,
        files: [],
      };
      // Without keys, the file learns that the create is going out before it does.
      if (!sub.created && !deps.idempotencyKeys()) await save({ sending: true });
      await sendAttempt(sub, request, {
        client,
        recents: deps.recents,
        personalListId: deps.personalListId,
        now,
        onProgress: (s) => save({ target, progress: progressOf(s), sending: false }),
      });
      for (const file of entry.files) {
        if (sub.taskId === null) throw new ServiceError("The service did not say which task it created", 400);
        let bytes: File;
        try {
          bytes = await kept.read(file);
        } catch (err) {
          throw new ServiceError(`The copy of “${file.name}” is gone (${messageOf(err)})`, 410);
        }
        await uploadAttachment(client, deps.put, sub.taskId, bytes, `${entry.key}:file:${file.keptId}`);
        await save({ files: current.files.filter((f) => f.keptId !== file.keptId) });
        kept.discard(file.keptId);
      }
      await replace(entry.key, null);
      added.push({ title: entry.task.title, listId: target.id });
      return "added";
    } catch (err) {
      const cause = err instanceof StepError ? err.cause : err;
      if (current.sending) {
        if (await mayHaveArrived(cause)) {
          await hold(current);
          return "aside";
        }
        await save({ sending: false });
      }
      if (cause instanceof NetworkError) return "stop";
      if (cause instanceof ServiceError && cause.status === 401) return "stop"; // signed out: wait for a sign-in
      if (!refusedForGood(cause)) {
        console.warn("[outbox] will try again:", entry.task.title, "—", messageOf(err));
        return "later";
      }
      await setAside(entryJson(current), messageOf(err) || "The service refused it");
      return "aside";
    }
  }

  let added: { title: string; listId: string }[] = [];

  /** One round: every waiting entry, oldest first, until the service cannot be reached. */
  async function round(): Promise<void> {
    added = [];
    const tried = new Set<string>();
    let stopped = false;
    while (!stopped) {
      const me = session.snapshot();
      if (!me.accessToken) break;
      const { queued, damaged } = await read(await deps.open());
      if (damaged !== undefined) {
        await change(() => {}); // sets it aside
        await sayAside(damaged, MSG_DAMAGED_QUEUE);
      }
      publish(queued.length);
      let next: OutboxEntry | null = null;
      for (const raw of queued) {
        const read = readEntry(raw);
        if ("reason" in read) {
          await setAside(raw, read.reason);
          continue;
        }
        const mine = read.entry.userId === null || read.entry.userId === userIdText(me.userId);
        if (mine && read.entry.sending) {
          // a run ended while its create was out without a key
          await hold(read.entry);
          continue;
        }
        if (mine && !tried.has(read.entry.key)) {
          next = read.entry;
          break;
        }
      }
      if (!next) break;
      tried.add(next.key);
      stopped = (await sendEntry(next)) === "stop";
    }
    if (added.length > 0) await deps.notify(batchNotice(deps.webOrigin(), added)).catch(() => {});
  }

  /** Sends what waits, unless a round is under way; plans another round while tasks still wait. */
  async function send(): Promise<void> {
    if (sending) return;
    sending = true;
    if (retry !== null) clearTimeout(retry);
    retry = null;
    try {
      await deps.lock(SENDER_LOCK, round);
    } catch (err) {
      console.warn("[outbox] sending stopped:", messageOf(err));
    } finally {
      sending = false;
      if (waiting.peek() > 0) retry = setTimeout(() => void send(), RETRY_MS);
    }
  }

  /** Shows the count, removes copies no entry needs any more (none is a draft's at start), then sends. */
  async function start(): Promise<void> {
    try {
      const { queued, aside } = await read(await deps.open());
      publish(queued.length);
      const needed = new Set(
        [...queued, ...aside.map((a) => (a as { entry?: unknown } | null)?.entry)].flatMap((raw) => {
          const files =
            raw !== null && typeof raw === "object" ? (raw as { files?: unknown }).files : undefined;
          return Array.isArray(files) ? files.map((f) => (f as { keptId?: unknown } | null)?.keptId) : [];
        }),
      );
      for (const id of await kept.list()) if (!needed.has(id)) kept.discard(id);
    } catch (err) {
      console.warn("[outbox] cannot read the outbox:", messageOf(err));
    }
    await send();
  }

  function stop(): void {
    if (retry !== null) clearTimeout(retry);
    retry = null;
  }

  return {
    waiting: waiting as ReadonlySignal<number>,
    queue,
    send,
    start,
    stop,
  };
}

export type Outbox = ReturnType<typeof createOutbox>;
