// One task being added: from the quick-add form, or from the outbox when the
// service is back. A submission remembers what the service has already done
// for it, so that a retry goes on where it stopped, and sends every write
// under a key of its own so that the service handles it once however often it
// is sent (a retry after no answer, a restart after a crash); the client sends
// the key only where the deployment says the service honours it. Each attempt
// carries what was asked for at the moment of that Enter. A submission the
// form no longer shows (discarded) finishes on its own and touches nothing of
// the form.
import type { TaskClient, TaskCreationRecord, WriteOptions } from "../session/client";
import type { PendingAttachment } from "./attachments";
import type { ListRef } from "./lists";
import type { Recents } from "./recents";

export const MSG_NO_TASK_ID = "Added, but the service did not say which task: its extras were not added.";

/** What the service has done so far for one task; kept in the outbox as it is. */
export interface Progress {
  /** The service has created the task. */
  created: boolean;
  /** The created task's id; null before, and when the service did not say which task it created. */
  taskId: string | null;
  focusSent: boolean;
  /** The ids of the labels attached so far. */
  labelsSent: string[];
  statusSent: boolean;
  timeEntrySent: boolean;
}

export interface Submission extends Progress {
  /** The base of the idempotency keys of this task's writes. */
  key: string;
  /** An attempt is between its first checks and its end. */
  running: boolean;
  /** The form was cleared since: the submission no longer shows in it. */
  detached: boolean;
}

export function newKey(): string {
  return crypto.randomUUID();
}

export function newProgress(): Progress {
  return {
    created: false,
    taskId: null,
    focusSent: false,
    labelsSent: [],
    statusSent: false,
    timeEntrySent: false,
  };
}

export function newSubmission(key: string = newKey(), progress: Progress = newProgress()): Submission {
  return { ...progress, labelsSent: [...progress.labelsSent], key, running: false, detached: false };
}

export function progressOf(sub: Submission): Progress {
  const { created, taskId, focusSent, labelsSent, statusSent, timeEntrySent } = sub;
  return { created, taskId, focusSent, labelsSent: [...labelsSent], statusSent, timeEntrySent };
}

export interface ChosenLabel {
  id: string;
  name: string;
}

/** What one attempt asks for, taken from the form when Enter was pressed. */
export interface AttemptRequest {
  target: ListRef;
  /** The task's fields; its list is the target. */
  task: Omit<TaskCreationRecord, "list_id">;
  focus: boolean;
  labels: ChosenLabel[];
  complete: boolean;
  /** The logged time, or null when none was given. */
  loggedSeconds: number | null;
  /** When the time was logged (ms); absent: the moment the time entry is sent. */
  loggedAt?: number;
  /** The pending attachments at that moment (a detached submission uploads these). */
  files: PendingAttachment[];
}

export type SubmissionClient = Pick<
  TaskClient,
  "createTask" | "setTaskFocus" | "addTaskLabel" | "setTaskStatus" | "createTimeEntry"
>;

export interface SubmissionDeps {
  client: SubmissionClient;
  recents: Pick<Recents, "recordRecentList">;
  /** The id of the personal list when it is known. */
  personalListId: () => string | null;
  now: () => number;
  /** Told after every step the service has done, before the next one starts. */
  onProgress?: (sub: Submission) => Promise<void> | void;
}

/** A step after the creation that failed; the task itself exists. */
export class StepError extends Error {
  override name = "StepError";
  constructor(
    message: string,
    /** The failure of the step's call. */
    override readonly cause: unknown,
  ) {
    super(message);
  }
}

function taskIdOf(reply: unknown): string | null {
  const id = reply !== null && typeof reply === "object" ? (reply as { id?: unknown }).id : undefined;
  return typeof id === "string" && id !== "" ? id : null;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === "string" ? err : "";
}

const once = (sub: Submission, step: string): WriteOptions => ({ idempotencyKey: `${sub.key}:${step}` });

/**
 * The service calls of one attempt, one after another, each only when it has
 * not been done yet: the task, its focus, labels and completion (every one
 * tried even when one before it failed), then the time entry. The attempt
 * that created the task records its list in the recents after the
 * completion, before the time entry, without waiting for it. Fails with the
 * failure of the creation or the time entry, else with the first failed
 * focus, label or completion, or when a step needs a task id that the
 * service never gave.
 */
export async function sendAttempt(
  sub: Submission,
  request: AttemptRequest,
  deps: SubmissionDeps,
): Promise<void> {
  const done = async () => deps.onProgress?.(sub);
  if (sub.created) return sendRest(sub, request, deps, done, () => {});
  const reply = await deps.client.createTask(
    { list_id: request.target.id, ...request.task },
    { idempotencyKey: sub.key },
  );
  sub.created = true;
  sub.taskId = taskIdOf(reply);
  // Not right after the creation: recording is three calls to the shell and
  // a file written to disk, which would hold up the answers of the focus,
  // label and completion calls. Once, whatever happens to the calls after it.
  let recorded = deps.personalListId() === request.target.id;
  const record = () => {
    if (recorded) return;
    recorded = true;
    void deps.recents.recordRecentList(request.target);
  };
  try {
    await done();
    await sendRest(sub, request, deps, done, record);
  } finally {
    record();
  }
}

/**
 * The calls after the creation: focus, labels and completion, `record`
 * (the recents, for the attempt that created the task), then the time entry.
 */
async function sendRest(
  sub: Submission,
  request: AttemptRequest,
  deps: SubmissionDeps,
  done: () => Promise<void>,
  record: () => void,
): Promise<void> {
  const needsId =
    request.focus || request.labels.length > 0 || request.complete || request.loggedSeconds !== null;
  if (sub.taskId === null) {
    if (needsId) throw new Error(MSG_NO_TASK_ID);
    return;
  }
  const failure = await sendExtras(sub, sub.taskId, request, deps, done);
  record();
  if (request.loggedSeconds !== null && !sub.timeEntrySent) {
    const seconds = request.loggedSeconds;
    const at = request.loggedAt ?? deps.now();
    await deps.client.createTimeEntry(
      sub.taskId,
      seconds,
      new Date(at - seconds * 1000),
      once(sub, "time-entry"),
    );
    sub.timeEntrySent = true;
    await done();
  }
  if (failure) throw failure;
}

/** Focus, labels and completion still to do: each tried; the first failure is returned. */
async function sendExtras(
  sub: Submission,
  taskId: string,
  request: AttemptRequest,
  { client }: SubmissionDeps,
  done: () => Promise<void>,
): Promise<StepError | null> {
  let first: StepError | null = null;
  const step = async (what: string, call: () => Promise<void>, mark: () => void) => {
    try {
      await call();
      mark();
      await done();
    } catch (err) {
      first ??= new StepError(`${what} (${messageOf(err) || "no reason given"})`, err);
    }
  };
  if (request.focus && !sub.focusSent) {
    await step(
      "Focus star not set",
      () => client.setTaskFocus(taskId, true, once(sub, "focus")),
      () => (sub.focusSent = true),
    );
  }
  for (const label of request.labels) {
    if (sub.labelsSent.includes(label.id)) continue;
    await step(
      `Label “${label.name}” not added`,
      () => client.addTaskLabel(taskId, label.id, once(sub, `label:${label.id}`)),
      () => sub.labelsSent.push(label.id),
    );
  }
  if (request.complete && !sub.statusSent) {
    await step(
      "Not marked complete",
      () => client.setTaskStatus(taskId, "done", once(sub, "status")),
      () => (sub.statusSent = true),
    );
  }
  return first;
}
