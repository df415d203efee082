import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Json } from "../bridge/commands";
import { DeadlineError, NetworkError, ServiceError } from "../session/client";
import { ASIDE_KEY, QUEUED_KEY } from "./outbox-loader";
import { MSG_MAY_EXIST, RETRY_MS } from "./outbox";
import { newProgress } from "./submission";
import { harness, settle, type Harness } from "./test-fakes";

let h: Harness;

function entry(title: string, extra: Record<string, Json> = {}): Json {
  return {
    key: `k-${title}`,
    queuedAt: 1,
    userId: "me",
    target: { id: "l7", name: "Launch" },
    task: { title, start_timer: false },
    focus: false,
    labels: [],
    complete: false,
    loggedSeconds: null,
    loggedAt: 0,
    files: [],
    progress: { ...newProgress() },
    ...extra,
  };
}

const queued = () => (h.outbox.data[QUEUED_KEY] ?? []) as Array<Record<string, Json>>;
const aside = () =>
  (h.outbox.data[ASIDE_KEY] ?? []) as Array<{ reason: string; entry: Record<string, Json> }>;
const titles = () => h.client.callsOf("createTask").map((a) => (a[0] as { title: string }).title);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2025, 2, 6, 15, 30, 0) });
});
afterEach(() => {
  h.qa.outbox.stop();
  vi.useRealTimers();
});

describe("sending the outbox", () => {
  it("sends oldest first with every step, empties the file and says so once for the batch", async () => {
    h = harness({
      outbox: {
        [QUEUED_KEY]: [
          entry("First", {
            labels: [{ id: "b", name: "Bug" }],
            complete: true,
            loggedSeconds: 600,
            loggedAt: 1_000_000,
          }),
          entry("Second"),
        ],
      },
    });
    await h.qa.outbox.start();
    expect(titles()).toEqual(["First", "Second"]);
    expect(h.client.ops()).toEqual([
      "createTask",
      "addTaskLabel",
      "setTaskStatus",
      "createTimeEntry",
      "createTask",
    ]);
    expect(h.client.callsOf("createTask").map((a) => a[1])).toEqual([
      { idempotencyKey: "k-First" },
      { idempotencyKey: "k-Second" },
    ]);
    // the time entry started when the time was logged, not when it was sent
    expect((h.client.callsOf("createTimeEntry")[0]![2] as Date).getTime()).toBe(1_000_000 - 600_000);
    expect(queued()).toEqual([]);
    expect(h.notices).toEqual([
      { title: "2 queued tasks added", body: "“First”, “Second”", url: "https://web.test/app/list/l7" },
    ]);
    expect(h.waiting).toEqual([2, 1, 0]);
  });

  it("keeps an entry whose later step failed with the steps still to do, and never creates it twice", async () => {
    h = harness({ outbox: { [QUEUED_KEY]: [entry("Labelled", { labels: [{ id: "b", name: "Bug" }] })] } });
    h.client.on("addTaskLabel", async () => {
      throw new ServiceError("Simulated failure (503)", 503);
    });
    await h.qa.outbox.start();
    expect(queued()[0]!.progress).toEqual({ ...newProgress(), created: true, taskId: "task-1" });
    expect(h.notices).toEqual([]);

    h.client.on("addTaskLabel", async () => {});
    h.client.calls.length = 0;
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(h.client.calls.map((c) => [c.op, ...c.args])).toEqual([
      ["addTaskLabel", "task-1", "b", { idempotencyKey: "k-Labelled:label:b" }],
    ]);
    expect(queued()).toEqual([]);
    expect(h.notices.map((n) => n.title)).toEqual(["1 queued task added"]);
  });

  it("stops while the service cannot be reached and goes on when it is back", async () => {
    h = harness({ outbox: { [QUEUED_KEY]: [entry("A"), entry("B")] } });
    h.client.on("createTask", async () => {
      throw new NetworkError("Load failed");
    });
    await h.qa.outbox.start();
    expect(titles()).toEqual(["A"]); // nothing more is tried
    expect(queued()).toHaveLength(2);
    h.client.on("createTask", async () => ({ id: "t" }));
    await h.qa.outbox.send();
    expect(titles()).toEqual(["A", "A", "B"]);
    expect(queued()).toEqual([]);
  });

  it("uploads the kept copies to the task and removes each copy once it is attached", async () => {
    h = harness();
    // a queued entry made by the form carries its copies
    h.client.on("createTask", async () => {
      throw new NetworkError("Load failed");
    });
    h.client.on("reachable", async () => false);
    await h.qa.panel.wakeUp();
    h.qa.form.setTitle("With a file");
    await h.qa.attachments.attach([{ file: new File(["hello"], "note.txt", { type: "text/plain" }) }]);
    await h.qa.form.submit();
    expect(h.copies.size).toBe(1);

    h.client.on("createTask", async () => ({ id: "task-5" }));
    await h.qa.outbox.send();
    expect(h.client.callsOf("presignAttachment").map((a) => [a[0], (a[1] as File).name])).toEqual([
      ["task-5", "note.txt"],
    ]);
    expect(new TextDecoder().decode(h.puts[0]!.bytes)).toBe("hello");
    expect(h.copies.size).toBe(0);
    expect(queued()).toEqual([]);
  });
});

describe.each([true, false])("a create that may have arrived, idempotencyKeys %s", (idempotencyKeys) => {
  const titleOfCall = (a: unknown[]) => (a[0] as { title: string }).title;
  const held = {
    title: "“Maybe” may already be added",
    body: MSG_MAY_EXIST,
    url: "https://web.test/app/list/l7",
  };

  it.each([
    [
      "no answer within the bound",
      new DeadlineError("The service did not answer within 30 seconds"),
      true,
      false,
    ],
    ["a connection broken while the service answers", new NetworkError("Load failed"), true, false],
    [
      "a service that cannot be reached (it surely did not arrive)",
      new NetworkError("Load failed"),
      false,
      true,
    ],
    ["an answer worth another try", new ServiceError("Simulated failure (503)", 503), true, true],
  ])(
    "%s: sent again with keys, or else only when it surely did not arrive",
    async (_n, failure, up, safe) => {
      h = harness({ idempotencyKeys, outbox: { [QUEUED_KEY]: [entry("Maybe"), entry("Next")] } });
      h.client.on("reachable", async () => up);
      const marks: unknown[] = [];
      let fail = true;
      h.client.on("createTask", async (record) => {
        marks.push(queued().find((e) => (e.task as { title: string }).title === record.title)?.sending);
        if (record.title === "Maybe" && fail) {
          fail = false;
          throw failure;
        }
        return { id: `t-${record.title}` };
      });
      await h.qa.outbox.start();
      await vi.advanceTimersByTimeAsync(RETRY_MS);

      const resent = idempotencyKeys || safe;
      const creates = h.client.callsOf("createTask").map(titleOfCall);
      expect(creates.filter((t) => t === "Maybe")).toHaveLength(resent ? 2 : 1);
      expect(creates.filter((t) => t === "Next")).toHaveLength(1);
      // without keys the file knows of every create before it goes out
      expect(marks.map((m) => m === true)).toEqual(creates.map(() => !idempotencyKeys));
      expect(queued()).toEqual([]);
      if (resent) {
        expect(aside()).toEqual([]);
        expect(h.notices.map((n) => n.title)).not.toContain(held.title);
      } else {
        expect(aside().map((a) => [(a.entry.task as { title: string }).title, a.reason])).toEqual([
          ["Maybe", MSG_MAY_EXIST],
        ]);
        expect(h.notices[0]).toEqual(held);
      }
    },
  );

  it("holds an entry a run left marked as sending, and sends the ones behind it", async () => {
    h = harness({
      idempotencyKeys,
      outbox: { [QUEUED_KEY]: [entry("Maybe", { sending: true }), entry("Next")] },
    });
    await h.qa.outbox.start();
    expect(h.client.callsOf("createTask").map(titleOfCall)).toEqual(["Next"]);
    expect(queued()).toEqual([]);
    expect(aside().map((a) => a.reason)).toEqual([MSG_MAY_EXIST]);
    expect(h.notices).toEqual([held, expect.objectContaining({ title: "1 queued task added" })]);
  });

  it("goes on with the steps of a task whose create surely succeeded", async () => {
    h = harness({
      idempotencyKeys,
      outbox: {
        [QUEUED_KEY]: [
          entry("Made", {
            labels: [{ id: "b", name: "Bug" }],
            progress: { ...newProgress(), created: true, taskId: "t-1" },
          }),
        ],
      },
    });
    h.client.on("addTaskLabel", async () => {
      throw new DeadlineError("The service did not answer within 30 seconds");
    });
    await h.qa.outbox.start();
    h.client.on("addTaskLabel", async () => {});
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(h.client.ops()).toEqual(["addTaskLabel", "addTaskLabel"]);
    expect([queued(), aside()]).toEqual([[], []]);
  });
});

describe("a damaged or hand-edited outbox.json", () => {
  it("sets aside each entry that cannot be sent, says why once, and sends the ones behind it", async () => {
    h = harness({
      outbox: {
        [QUEUED_KEY]: [
          "not an entry",
          entry("   "),
          entry("Wrong types", { focus: "yes" }),
          entry("Unknown fields are fine", { colour: "blue" }),
          entry("Locked list", { target: { id: "L-locked", name: "Releases" } }),
          entry("Gone list", { target: { id: "L-gone", name: "Old" } }),
          entry("Copy gone", {
            files: [{ keptId: "f".repeat(32), name: "lost.png", type: "image/png", size: 3 }],
          }),
          entry("Last"),
        ],
      },
    });
    h.client.on("createTask", async (record) => {
      if (record.list_id === "L-locked") throw new ServiceError("This list is locked", 403);
      if (record.list_id === "L-gone") throw new ServiceError("List not found", 404);
      return { id: `t-${record.title}` };
    });
    await h.qa.outbox.start();
    expect(titles()).toEqual(["Unknown fields are fine", "Locked list", "Gone list", "Copy gone", "Last"]);
    expect(queued()).toEqual([]);
    expect(aside().map((a) => a.reason)).toEqual([
      "Not a task that can be sent: the entry is not an object",
      "Not a task that can be sent: the task has no title",
      "Not a task that can be sent: focus is not true or false",
      "This list is locked",
      "List not found",
      "The copy of “lost.png” is gone (the copy of this attachment is gone)",
    ]);
    expect(aside()[0]!.entry).toBe("not an entry"); // kept as it was found
    expect(h.notices.map((n) => [n.title, n.body])).toEqual([
      ["Could not add a queued task", "Not a task that can be sent: the entry is not an object"],
      ["Could not add a queued task", "Not a task that can be sent: the task has no title"],
      ["Could not add “Wrong types”", "Not a task that can be sent: focus is not true or false"],
      ["Could not add “Locked list”", "This list is locked"],
      ["Could not add “Gone list”", "List not found"],
      ["Could not add “Copy gone”", "The copy of “lost.png” is gone (the copy of this attachment is gone)"],
      ["2 queued tasks added", "“Unknown fields are fine”, “Last”"],
    ]);
    // reported once: a later round finds nothing more to say
    await h.qa.outbox.send();
    expect(h.notices).toHaveLength(7);
  });

  it("leaves another account's tasks waiting, and sets aside a queue that is not a list", async () => {
    h = harness({ outbox: { [QUEUED_KEY]: [entry("Theirs", { userId: "someone-else" }), entry("Mine")] } });
    await h.qa.outbox.start();
    expect(titles()).toEqual(["Mine"]);
    expect(queued().map((e) => (e.task as { title: string }).title)).toEqual(["Theirs"]);
    h.qa.outbox.stop();

    h = harness({ outbox: { [QUEUED_KEY]: { not: "a list" } } });
    await h.qa.outbox.start();
    await settle();
    expect(h.client.ops()).toEqual([]);
    expect(queued()).toEqual([]);
    expect(aside()).toEqual([
      { entry: { not: "a list" }, reason: "The queue of outbox.json is not a list", at: Date.now() },
    ]);
    expect(h.notices.map((n) => n.body)).toEqual(["The queue of outbox.json is not a list"]);
  });
});
