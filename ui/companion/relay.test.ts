import { describe, expect, it } from "vitest";
import { TYPE_LABELS, notificationBody, notificationLink, notificationRequest } from "./relay";

const WEB = "https://app.velbrook.test";

describe("notification link", () => {
  it.each([
    [{ id: "n1", metadata: { workspace_id: "ws9" } }, `${WEB}/app/workspace/ws9?open_inbox=n1`],
    [{ id: 42, metadata: { workspace_id: 7 } }, `${WEB}/app/workspace/7?open_inbox=42`],
    [{ id: "n1", metadata: { workspace_id: "" } }, `${WEB}/app?open_inbox=n1`],
    [{ id: "n1", metadata: null }, `${WEB}/app?open_inbox=n1`],
    [{ id: "n1" }, `${WEB}/app?open_inbox=n1`],
    [{ id: "n1", metadata: {} }, `${WEB}/app?open_inbox=n1`],
    // service values cannot reshape the link
    [
      { id: "n1&x=1", metadata: { workspace_id: "../admin?y" } },
      `${WEB}/app/workspace/..%2Fadmin%3Fy?open_inbox=n1%26x%3D1`,
    ],
  ])("%j -> %s", (record, link) => {
    expect(notificationLink(WEB, record)).toBe(link);
  });
});

describe("notification body", () => {
  it("uses the record's own body when it has one", () => {
    expect(notificationBody({ type: "dm_received", body: "Lunch?" })).toBe("Lunch?");
  });

  it.each([
    ...Object.entries(TYPE_LABELS),
    ["task_deleted", "Notification"],
    [undefined, "Notification"],
    ["toString", "Notification"],
  ])("type %s without a body gives %s", (type, label) => {
    expect(notificationBody({ type, body: "" })).toBe(label);
    expect(notificationBody({ type })).toBe(label);
  });

  it("labels the listed types as the service's web application does", () => {
    expect(TYPE_LABELS).toEqual({
      task_assigned: "Task Assigned",
      task_updated: "Task Updated",
      task_commented: "New Comment",
      task_due_soon: "Due Soon",
      mention: "Mention",
      message_mention: "Mention",
      thread_reply: "Thread Reply",
      dm_received: "Direct Message",
      reaction_added: "Reaction",
    });
  });
});

describe("notification request", () => {
  it("builds the three command arguments", () => {
    expect(
      notificationRequest(WEB, {
        id: "n1",
        type: "dm_received",
        title: "Ann",
        body: "",
        metadata: { workspace_id: "w" },
      }),
    ).toEqual({ title: "Ann", body: "Direct Message", url: `${WEB}/app/workspace/w?open_inbox=n1` });
  });

  it.each([[{ id: "n1", body: "x" }], [{ id: "n1", title: 5 }], [null], ["text"]])(
    "drops %j, which has no title text",
    (record) => {
      expect(notificationRequest(WEB, record)).toBeNull();
    },
  );
});
