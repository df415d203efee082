// Turning a pushed notification into the arguments of the native
// send_notification command: title, body (or a label for its type) and the
// web application link that a click opens.

/** What the service pushes with `new_notification`; other members are ignored. */
export interface NotificationRecord {
  id?: unknown;
  type?: unknown;
  title?: unknown;
  body?: unknown;
  metadata?: { workspace_id?: unknown } | null;
}

export interface NotificationRequest {
  title: string;
  body: string;
  url: string;
}

export const TYPE_LABELS: Readonly<Record<string, string>> = {
  task_assigned: "Task Assigned",
  task_updated: "Task Updated",
  task_commented: "New Comment",
  task_due_soon: "Due Soon",
  mention: "Mention",
  message_mention: "Mention",
  thread_reply: "Thread Reply",
  dm_received: "Direct Message",
  reaction_added: "Reaction",
};

const FALLBACK_LABEL = "Notification";

function idText(value: unknown): string {
  return typeof value === "string" || typeof value === "number" ? String(value) : "";
}

/**
 * The link on the web application origin. The identifiers come from the
 * service and are percent-encoded, so they can never change the link's path
 * or add query members.
 */
export function notificationLink(webOrigin: string, record: NotificationRecord): string {
  const workspace = idText(record.metadata?.workspace_id);
  const path = workspace ? `/app/workspace/${encodeURIComponent(workspace)}` : "/app";
  return `${webOrigin}${path}?open_inbox=${encodeURIComponent(idText(record.id))}`;
}

export function notificationBody(record: NotificationRecord): string {
  if (typeof record.body === "string" && record.body !== "") return record.body;
  const type = typeof record.type === "string" ? record.type : "";
  return Object.hasOwn(TYPE_LABELS, type) ? TYPE_LABELS[type]! : FALLBACK_LABEL;
}

/** The command's arguments, or null for a record that has no title text. */
export function notificationRequest(webOrigin: string, record: unknown): NotificationRequest | null {
  if (record === null || typeof record !== "object") return null;
  const r = record as NotificationRecord;
  if (typeof r.title !== "string") return null;
  return { title: r.title, body: notificationBody(r), url: notificationLink(webOrigin, r) };
}
