// The task service's REST API as the quick-add form uses it: one authenticated
// request layer that renews the session once on a 401, an envelope layer that
// turns every failure into one readable error, and one function per endpoint.
import { pageConfig } from "../bridge/bridge";
import { CANNOT_REACH_SERVICE, session as pageSession, type Envelope, type SessionStore } from "./session";

export interface RequestOptions {
  method?: string;
  /** JSON text; absent for GET. */
  body?: string;
  /** Merged over the default headers (a header of the same name replaces the default). */
  headers?: Record<string, string>;
}

/**
 * What a write may add: a key under which the service handles it once, however
 * often it is sent. It goes out as a header only where the deployment says the
 * service allows and honours it (`idempotencyKeys`): a header the service does
 * not allow cross-origin would fail every write at its preflight.
 */
export interface WriteOptions {
  idempotencyKey?: string;
}

/** The request could not be made: no answer came back at all ("Load failed"). */
export class NetworkError extends Error {
  override name = "NetworkError";
}

/** The service gave no answer within the client's bound; the request may have arrived. */
export class DeadlineError extends Error {
  override name = "DeadlineError";
}

/** The service answered and refused: the HTTP status with the service's message. */
export class ServiceError extends Error {
  override name = "ServiceError";
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export interface ClientOptions {
  /**
   * How long a request may go unanswered (renewal included) before it fails
   * with a DeadlineError; no bound when absent.
   */
  deadlineMs?: number;
  /** Called whenever the service has answered a request, whatever the answer. */
  onAnswer?: () => void;
}

/** The bound on the quick-add page's requests: an add never stays on "Adding…" for good. */
export const PAGE_DEADLINE_MS = 30_000;

export type Priority = "emergency" | "urgent" | "high" | "normal" | "low";

/** Body of createTask. Optional members that are absent, null or empty are left out. */
export interface TaskCreationRecord {
  list_id: string;
  title: string;
  description?: string | null;
  priority?: Priority | null;
  /** Local calendar date, YYYY-MM-DD. */
  work_date?: string | null;
  assignee_ids?: string[] | null;
  /** Whole minutes. */
  time_estimate?: number | null;
  start_timer: boolean;
}

export interface Workspace {
  id: string;
  name?: string;
}

export interface Space {
  id: string;
  name?: string;
}

export interface ListSummary {
  id: string;
  name: string;
  is_locked?: boolean;
  my_access_level?: string | null;
}

export interface SpaceDetail {
  name: string;
  lists?: ListSummary[];
  folders?: { name: string; lists?: ListSummary[] }[];
}

export interface AssignableUser {
  id: string;
  display_name: string | null;
  email: string;
}

export interface Label {
  id: string;
  name: string;
  color?: string | null;
}

export interface LabelGroup {
  group: { id: string; name: string };
  labels: Label[];
}

export interface PersonalSpace {
  list: { id: string; name?: string };
}

export interface CreatedTask {
  id: string;
}

/** What the attachment calls need to know about a file (a File fits). */
export interface AttachmentFile {
  name: string;
  type: string;
  size: number;
}

export interface PresignedUpload {
  upload_url: string;
  key: string;
}

const DEFAULT_CONTENT_TYPE = "application/octet-stream";

/** The content type announced for a file: its media type, or application/octet-stream. */
export function contentTypeOf(file: AttachmentFile): string {
  return file.type || DEFAULT_CONTENT_TYPE;
}

/** The createTask body in the service's field order, optional members left out when unset. */
export function taskCreationBody(record: TaskCreationRecord): Record<string, unknown> {
  const body: Record<string, unknown> = { list_id: record.list_id, title: record.title.trim() };
  const description = record.description?.trim();
  if (description) body.description = description;
  if (record.priority) body.priority = record.priority;
  if (record.work_date) body.work_date = record.work_date;
  if (record.assignee_ids && record.assignee_ids.length > 0) body.assignee_ids = record.assignee_ids;
  if (record.time_estimate !== undefined && record.time_estimate !== null) {
    body.time_estimate = record.time_estimate;
  }
  body.start_timer = record.start_timer;
  return body;
}

function withHeaders(defaults: Record<string, string>, extra: Record<string, string> = {}) {
  const merged = { ...defaults };
  for (const [name, value] of Object.entries(extra)) {
    for (const existing of Object.keys(merged)) {
      if (existing.toLowerCase() === name.toLowerCase()) delete merged[existing];
    }
    merged[name] = value;
  }
  return merged;
}

export interface TaskClient {
  apiFetch(path: string, options?: RequestOptions): Promise<Response>;
  /**
   * Whether the service can be reached at this moment: any answer, even a
   * refusal, counts. The web view reports every failed request alike, so this
   * is how a caller tells "not reachable" from "the connection broke".
   */
  reachable(): Promise<boolean>;
  apiRequest<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
  getPersonal(): Promise<PersonalSpace>;
  listWorkspaces(): Promise<Workspace[]>;
  listSpaces(workspaceId: string): Promise<Space[]>;
  getSpace(spaceId: string): Promise<SpaceDetail>;
  listAssignableUsers(listId: string): Promise<AssignableUser[]>;
  listLabels(listId: string): Promise<{ groups?: LabelGroup[] }>;
  createTask(record: TaskCreationRecord, write?: WriteOptions): Promise<CreatedTask>;
  setTaskFocus(taskId: string, focused: boolean, write?: WriteOptions): Promise<void>;
  addTaskLabel(taskId: string, labelId: string, write?: WriteOptions): Promise<void>;
  setTaskStatus(taskId: string, status: string, write?: WriteOptions): Promise<void>;
  createTimeEntry(
    taskId: string,
    durationSeconds: number,
    startedAt: Date,
    write?: WriteOptions,
  ): Promise<void>;
  presignAttachment(taskId: string, file: AttachmentFile, write?: WriteOptions): Promise<PresignedUpload>;
  confirmAttachment(
    taskId: string,
    objectKey: string,
    file: AttachmentFile,
    write?: WriteOptions,
  ): Promise<void>;
}

const PROBE_MS = 5_000;

/** Rejects with a DeadlineError after `ms`, aborting `controller`; `promise` otherwise. */
function within<T>(promise: Promise<T>, ms: number | undefined, controller: AbortController): Promise<T> {
  if (ms === undefined) return promise;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new DeadlineError(`The service did not answer within ${Math.round(ms / 1000)} seconds`));
    }, ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

/** A client bound to one session store (the page's own by default). */
export function createTaskClient(session: SessionStore, clientOptions: ClientOptions = {}): TaskClient {
  const { deadlineMs, onAnswer } = clientOptions;

  async function send(
    path: string,
    options: RequestOptions,
    mayRetry: boolean,
    signal?: AbortSignal,
  ): Promise<Response> {
    const token = session.snapshot().accessToken;
    const defaults: Record<string, string> = {
      "Content-Type": "application/json",
      "X-Client-Source": "companion",
    };
    if (token) defaults.Authorization = `Bearer ${token}`;
    let reply: Response;
    try {
      reply = await fetch(pageConfig().apiOrigin + path, {
        method: options.method ?? "GET",
        headers: withHeaders(defaults, options.headers),
        body: options.body,
        signal,
      });
    } catch (err) {
      // fetch fails only when no answer came back (or the bound aborted it)
      throw signal?.aborted || !(err instanceof TypeError) ? err : new NetworkError(CANNOT_REACH_SERVICE);
    }
    onAnswer?.();
    if (reply.status !== 401 || !mayRetry) return reply;
    // A renewal that cannot be made (network, reply not JSON) fails the request
    // without signing out; a refused one has signed out.
    return (await session.renew(token)) ? send(path, options, false, signal) : reply;
  }

  function bounded(path: string, options: RequestOptions): Promise<Response> {
    const controller = new AbortController();
    return within(send(path, options, true, controller.signal), deadlineMs, controller);
  }

  async function reachable(): Promise<boolean> {
    if (typeof navigator !== "undefined" && navigator.onLine === false) return false;
    const controller = new AbortController();
    try {
      // Any answer proves it; an opaque one needs no CORS headers from the service.
      await within(
        fetch(pageConfig().apiOrigin + "/", {
          mode: "no-cors",
          cache: "no-store",
          signal: controller.signal,
        }),
        PROBE_MS,
        controller,
      );
      return true;
    } catch (err) {
      // No answer in time is not "unreachable": the service may be slow.
      return err instanceof DeadlineError;
    }
  }

  async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const reply = await bounded(path, options);
    let envelope: Envelope<T> = {};
    try {
      const parsed: unknown = JSON.parse(await reply.text());
      if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
        envelope = parsed as Envelope<T>;
      }
    } catch {
      // not JSON: judged as an empty envelope
    }
    if (reply.status < 200 || reply.status > 299 || envelope.success !== true) {
      const text = typeof envelope.error === "string" && envelope.error ? envelope.error : "";
      throw new ServiceError(text || `Request failed (${reply.status})`, reply.status);
    }
    return envelope.data as T;
  }

  const post = (method: string, body: Record<string, unknown>, write: WriteOptions = {}): RequestOptions => ({
    method,
    body: JSON.stringify(body),
    ...(write.idempotencyKey && pageConfig().idempotencyKeys
      ? { headers: { "Idempotency-Key": write.idempotencyKey } }
      : {}),
  });
  const nothing = async (p: Promise<unknown>): Promise<void> => {
    await p;
  };

  return {
    apiFetch: (path, options = {}) => bounded(path, options),
    reachable,
    apiRequest,
    getPersonal: () => apiRequest("/pm/personal"),
    listWorkspaces: () => apiRequest("/workspaces"),
    listSpaces: (workspaceId) => apiRequest(`/pm/spaces?workspace_id=${encodeURIComponent(workspaceId)}`),
    getSpace: (spaceId) => apiRequest(`/pm/spaces/${spaceId}`),
    listAssignableUsers: (listId) => apiRequest(`/pm/lists/${listId}/assignable-users`),
    listLabels: (listId) => apiRequest(`/pm/labels?list_id=${encodeURIComponent(listId)}`),
    createTask: (record, write) => apiRequest("/pm/tasks", post("POST", taskCreationBody(record), write)),
    setTaskFocus: (taskId, focused, write) =>
      nothing(apiRequest(`/pm/tasks/${taskId}/focus`, post("PATCH", { focused }, write))),
    addTaskLabel: (taskId, labelId, write) =>
      nothing(apiRequest(`/pm/tasks/${taskId}/labels`, post("POST", { tag_id: labelId }, write))),
    setTaskStatus: (taskId, status, write) =>
      nothing(apiRequest(`/pm/tasks/${taskId}`, post("PUT", { status }, write))),
    createTimeEntry: async (taskId, durationSeconds, startedAt, write) => {
      if (!Number.isInteger(durationSeconds) || durationSeconds < 0) {
        throw new Error("A time entry needs a whole, non-negative number of seconds");
      }
      await apiRequest(
        `/pm/tasks/${taskId}/time-entries`,
        post(
          "POST",
          {
            started_at: startedAt.toISOString(),
            duration_seconds: durationSeconds,
            source: "manual",
          },
          write,
        ),
      );
    },
    presignAttachment: (taskId, file, write) =>
      apiRequest(
        "/pm/task-attachments/presign",
        post(
          "POST",
          {
            task_id: taskId,
            filename: file.name,
            content_type: contentTypeOf(file),
            file_size: file.size,
          },
          write,
        ),
      ),
    confirmAttachment: (taskId, objectKey, file, write) =>
      nothing(
        apiRequest(
          "/pm/task-attachments/confirm",
          post(
            "POST",
            {
              task_id: taskId,
              object_key: objectKey,
              file_name: file.name,
              mime_type: contentTypeOf(file),
            },
            write,
          ),
        ),
      ),
  };
}

/** Listeners told whenever the page's client has had an answer from the service. */
const answerListeners = new Set<() => void>();

/** Calls `listener` whenever the service has answered one of this page's requests; returns the disposer. */
export function onServiceAnswer(listener: () => void): () => void {
  answerListeners.add(listener);
  return () => answerListeners.delete(listener);
}

/** The client of this page's session. */
export const client: TaskClient = createTaskClient(pageSession, {
  deadlineMs: PAGE_DEADLINE_MS,
  onAnswer: () => answerListeners.forEach((l) => l()),
});

export const {
  apiFetch,
  reachable,
  apiRequest,
  getPersonal,
  listWorkspaces,
  listSpaces,
  getSpace,
  listAssignableUsers,
  listLabels,
  createTask,
  setTaskFocus,
  addTaskLabel,
  setTaskStatus,
  createTimeEntry,
  presignAttachment,
  confirmAttachment,
} = client;
