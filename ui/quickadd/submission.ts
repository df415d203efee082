// One task being added from the quick-add form. A submission remembers what
// the service has already done for it, so that a retry after a failure goes on
// where it stopped and never creates the task twice. Each attempt carries what
// the form asked for at the moment of that Enter. A reset of the form detaches
// the submission: it then finishes on its own and touches nothing of the form.
import type { TaskClient, TaskCreationRecord } from "../session/client";
import type { PendingAttachment } from "./attachments";
import type { ListRef } from "./lists";
import type { Recents } from "./recents";

export const MSG_NO_TASK_ID = "Added, but the service did not say which task: its extras were not added.";

export interface Submission {
  /** The service has created the task. */
  created: boolean;
  /** The created task's id; null before, and when the service did not say which task it created. */
  taskId: string | null;
  timeEntrySent: boolean;
  /** An attempt is between its first checks and its end. */
  running: boolean;
  /** The form was reset since: the submission no longer shows in it. */
  detached: boolean;
}

export function newSubmission(): Submission {
  return { created: false, taskId: null, timeEntrySent: false, running: false, detached: false };
}

/** What one attempt asks for, taken from the form when Enter was pressed. */
export interface AttemptRequest {
  target: ListRef;
  /** The task's fields; its list is the target. */
  task: Omit<TaskCreationRecord, "list_id">;
  focus: boolean;
  labelIds: string[];
  complete: boolean;
  /** The logged time, or null when none was given. */
  loggedSeconds: number | null;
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
}

function taskIdOf(reply: unknown): string | null {
  const id = reply !== null && typeof reply === "object" ? (reply as { id?: unknown }).id : undefined;
  return typeof id === "string" && id !== "" ? id : null;
}

/**
 * The service calls of one attempt, one after another: the task (once per
 * submission) with its focus, labels, completion and recents entry, then the
 * time entry (once per submission). Fails with the failure of the creation or
 * the time entry, or when a step needs a task id that the service never gave.
 */
export async function sendAttempt(
  sub: Submission,
  request: AttemptRequest,
  deps: SubmissionDeps,
): Promise<void> {
  const { client } = deps;
  if (!sub.created) {
    const reply = await client.createTask({ list_id: request.target.id, ...request.task });
    sub.created = true;
    sub.taskId = taskIdOf(reply);
    if (sub.taskId !== null) await sendExtras(client, sub.taskId, request);
    if (deps.personalListId() !== request.target.id) void deps.recents.recordRecentList(request.target);
    if (sub.taskId === null && (request.focus || request.labelIds.length > 0 || request.complete)) {
      throw new Error(MSG_NO_TASK_ID);
    }
  }
  if (request.loggedSeconds !== null && !sub.timeEntrySent) {
    if (sub.taskId === null) throw new Error(MSG_NO_TASK_ID);
    const seconds = request.loggedSeconds;
    await client.createTimeEntry(sub.taskId, seconds, new Date(deps.now() - seconds * 1000));
    sub.timeEntrySent = true;
  }
}

/** Focus, labels and completion: each failure is ignored and the next call still made. */
async function sendExtras(client: SubmissionClient, taskId: string, request: AttemptRequest): Promise<void> {
  const ignore = () => {};
  if (request.focus) await client.setTaskFocus(taskId, true).catch(ignore);
  for (const id of request.labelIds) await client.addTaskLabel(taskId, id).catch(ignore);
  if (request.complete) await client.setTaskStatus(taskId, "done").catch(ignore);
}
