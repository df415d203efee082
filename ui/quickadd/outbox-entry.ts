// A task waiting in outbox.json for the service to be back: everything the
// form asked for at the moment of Enter, the copies of its files and what the
// service has already done for it. The file may have been damaged or edited
// by hand: every entry is checked before it is sent, and one that cannot be
// sent says why.
import type { Json } from "../bridge/commands";
import type { Priority, TaskCreationRecord } from "../session/client";
import type { KeptFile } from "./kept";
import type { ListRef } from "./lists";
import type { ChosenLabel, Progress } from "./submission";

export interface OutboxEntry {
  /** The entry's identity and the base of the idempotency keys of its writes. */
  key: string;
  queuedAt: number;
  /** Who queued it (the signed-in user's id as text), or null when unknown. */
  userId: string | null;
  /** The list; null: the user's personal list, resolved when sent. */
  target: ListRef | null;
  task: Omit<TaskCreationRecord, "list_id">;
  focus: boolean;
  labels: ChosenLabel[];
  complete: boolean;
  loggedSeconds: number | null;
  /** When the time was logged (the moment of Enter). */
  loggedAt: number;
  /** The files still to upload. */
  files: KeptFile[];
  progress: Progress;
  /**
   * Its create went out without an idempotency key and no answer has been
   * written down yet: found at start, the task may be on the service already.
   */
  sending: boolean;
}

export interface AsideEntry {
  /** The entry as it was found. */
  entry: Json;
  reason: string;
  at: number;
}

const PRIORITIES: readonly string[] = ["emergency", "urgent", "high", "normal", "low"];
const KEPT_ID = /^[0-9a-f]{32}$/;

type Obj = Record<string, unknown>;

class Invalid extends Error {}

const isObject = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

function obj(v: unknown, what: string): Obj {
  if (!isObject(v)) throw new Invalid(`${what} is not an object`);
  return v;
}
function text(o: Obj, key: string, what = key): string {
  const v = o[key];
  if (typeof v !== "string" || v === "") throw new Invalid(`${what} is missing or not text`);
  return v;
}
function optional<T>(o: Obj, key: string, check: (v: unknown) => v is T, what: string): T | null {
  const v = o[key];
  if (v === undefined || v === null) return null;
  if (!check(v)) throw new Invalid(`${key} is not ${what}`);
  return v;
}
function flag(o: Obj, key: string): boolean {
  const v = o[key] ?? false;
  if (typeof v !== "boolean") throw new Invalid(`${key} is not true or false`);
  return v;
}
function count(o: Obj, key: string): number {
  const v = o[key];
  if (typeof v !== "number" || !Number.isSafeInteger(v) || v < 0)
    throw new Invalid(`${key} is not a whole number`);
  return v;
}
const isText = (v: unknown): v is string => typeof v === "string";
const isTexts = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);
const isMinutes = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const isPriority = (v: unknown): v is Priority => typeof v === "string" && PRIORITIES.includes(v);
const isDate = (v: unknown): v is string => typeof v === "string" && /^\d{4}-\d{2}-\d{2}$/.test(v);

function listRef(v: unknown): ListRef {
  const o = obj(v, "target");
  return { id: text(o, "id", "the list's id"), name: typeof o.name === "string" ? o.name : "" };
}

function progress(v: unknown): Progress {
  const o = obj(v ?? {}, "progress");
  const taskId = optional(o, "taskId", isText, "text");
  const created = flag(o, "created");
  const labelsSent = optional(o, "labelsSent", isTexts, "a list of label ids") ?? [];
  return {
    created,
    taskId: created ? taskId : null,
    focusSent: flag(o, "focusSent"),
    labelsSent,
    statusSent: flag(o, "statusSent"),
    timeEntrySent: flag(o, "timeEntrySent"),
  };
}

/** The entry as it can be sent, or why it cannot be. Unknown members are ignored. */
export function readEntry(raw: unknown): { entry: OutboxEntry } | { reason: string } {
  try {
    const o = obj(raw, "the entry");
    const t = obj(o.task, "task");
    const title = typeof t.title === "string" ? t.title.trim() : "";
    if (title === "") throw new Invalid("the task has no title");
    const labels = o.labels ?? [];
    if (!Array.isArray(labels)) throw new Invalid("labels is not a list");
    const files = o.files ?? [];
    if (!Array.isArray(files)) throw new Invalid("files is not a list");
    const loggedSeconds = optional(o, "loggedSeconds", isMinutes, "a whole number of seconds");
    const entry: OutboxEntry = {
      key: text(o, "key"),
      queuedAt: count(o, "queuedAt"),
      userId: optional(o, "userId", isText, "text"),
      target: o.target === null || o.target === undefined ? null : listRef(o.target),
      task: {
        title,
        description: optional(t, "description", isText, "text"),
        priority: optional(t, "priority", isPriority, "a known priority"),
        work_date: optional(t, "work_date", isDate, "a date (YYYY-MM-DD)"),
        assignee_ids: optional(t, "assignee_ids", isTexts, "a list of user ids"),
        time_estimate: optional(t, "time_estimate", isMinutes, "a whole number of minutes"),
        start_timer: flag(t, "start_timer"),
      },
      focus: flag(o, "focus"),
      labels: labels.map((l) => {
        const lo = obj(l, "a label");
        return { id: text(lo, "id", "a label's id"), name: typeof lo.name === "string" ? lo.name : "" };
      }),
      complete: flag(o, "complete"),
      loggedSeconds,
      loggedAt: loggedSeconds === null ? 0 : count(o, "loggedAt"),
      files: files.map((f) => {
        const fo = obj(f, "a file");
        const keptId = text(fo, "keptId", "a file's copy");
        if (!KEPT_ID.test(keptId)) throw new Invalid("a file's copy is not one this application made");
        return {
          keptId,
          name: text(fo, "name", "a file's name"),
          type: isText(fo.type) ? fo.type : "",
          size: count(fo, "size"),
        };
      }),
      progress: progress(o.progress),
      sending: flag(o, "sending"),
    };
    if (entry.task.start_timer && entry.complete)
      throw new Invalid("the task is both to complete and to time");
    return { entry };
  } catch (err) {
    if (err instanceof Invalid) return { reason: `Not a task that can be sent: ${err.message}` };
    throw err;
  }
}

/** The stored form of an entry. */
export function entryJson(entry: OutboxEntry): Json {
  return JSON.parse(JSON.stringify(entry)) as Json;
}

/** A title to name an entry by, even a damaged one. */
export function titleOf(raw: unknown): string | null {
  const task = isObject(raw) && isObject(raw.task) ? raw.task : null;
  return task && typeof task.title === "string" && task.title.trim() !== "" ? task.title.trim() : null;
}
