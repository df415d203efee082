import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DeadlineError, NetworkError } from "../session/client";
import {
  HIDE_AFTER_ADD_MS,
  MSG_ADD_FAILED,
  MSG_BAD_DURATION,
  MSG_MAY_EXIST,
  MSG_NO_LIST,
  MSG_QUEUED,
  MSG_SIGN_IN,
} from "./form";
import { QUEUED_KEY } from "./outbox-loader";
import { MSG_NO_TASK_ID } from "./submission";
import { harness, settle, type Harness } from "./test-fakes";

let h: Harness;

/** A panel woken up with the personal list resolved and its people loaded. */
async function awake(options?: Parameters<typeof harness>[0]): Promise<Harness> {
  h = harness(options);
  await h.qa.panel.wakeUp();
  await settle();
  h.client.calls.length = 0;
  return h;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2025, 2, 6, 15, 30, 0) });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("submission", () => {
  it("sends a minimal task with only list, title and timer flag, then says Added and hides 550 ms later", async () => {
    const { qa, client, hides } = await awake({ session: { userId: null } });
    qa.form.setTitle("  Water the plants  ");
    await qa.form.submit();

    expect(client.ops()).toEqual(["createTask"]);
    const [record] = client.callsOf("createTask")[0]!;
    expect(record).toEqual({
      list_id: "personal",
      title: "Water the plants",
      description: null,
      priority: null,
      work_date: null,
      assignee_ids: null,
      time_estimate: null,
      start_timer: false,
    });
    expect(qa.form.status.value).toBe("done");
    vi.advanceTimersByTime(HIDE_AFTER_ADD_MS - 1);
    expect(hides).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(hides).toHaveLength(1);
  });

  it("carries every chosen attribute and makes the extra calls one after another", async () => {
    const { qa, client } = await awake();
    qa.form.chooseList({ id: "l7", name: "Launch" });
    client.on("listLabels", async () => ({
      groups: [
        {
          group: { id: "g", name: "Kind" },
          labels: [
            { id: "a", name: "A" },
            { id: "b", name: "B", color: "#f00" },
          ],
        },
      ],
    }));
    await settle();
    qa.form.setTitle("Ship it");
    qa.form.setDescription("  notes  ");
    qa.form.setPriority("high");
    qa.form.pickDate("2025-03-07");
    qa.form.toggleFocusStar();
    qa.form.toggleLabel({ id: "b", name: "B" });
    qa.form.toggleLabel({ id: "a", name: "A" });
    qa.form.toggleCompleteOnAdd();
    qa.form.setDuration("estimate", "2h");
    client.calls.length = 0;

    await qa.form.submit();

    expect(client.ops()).toEqual([
      "createTask",
      "setTaskFocus",
      "addTaskLabel",
      "addTaskLabel",
      "setTaskStatus",
    ]);
    expect(client.callsOf("createTask")[0]![0]).toMatchObject({
      list_id: "l7",
      title: "Ship it",
      description: "notes",
      priority: "high",
      work_date: "2025-03-07",
      assignee_ids: ["me"],
      time_estimate: 120,
      start_timer: false,
    });
    expect(client.callsOf("addTaskLabel").map((args) => args.slice(0, 2))).toEqual([
      ["task-1", "b"],
      ["task-1", "a"],
    ]);
    expect(client.callsOf("setTaskStatus").map((args) => args.slice(0, 2))).toEqual([["task-1", "done"]]);
    // every write goes under a key of this task's, so that a repeat is handled once
    const [key] = client
      .callsOf("createTask")
      .map((args) => (args[1] as { idempotencyKey: string }).idempotencyKey);
    expect(
      client.calls.slice(1).map((c) => (c.args.at(-1) as { idempotencyKey: string }).idempotencyKey),
    ).toEqual([`${key}:focus`, `${key}:label:b`, `${key}:label:a`, `${key}:status`]);
  });

  it("logs 1:20 as one time entry of 4800 s that started 80 minutes before sending", async () => {
    const { qa, client } = await awake();
    qa.form.setTitle("Call");
    qa.form.setDuration("logged", "1:20");
    await qa.form.submit();
    const entries = client.callsOf("createTimeEntry");
    expect(entries).toHaveLength(1);
    const [taskId, seconds, startedAt] = entries[0]!;
    expect(taskId).toBe("task-1");
    expect(seconds).toBe(4800);
    expect((startedAt as Date).getTime()).toBe(Date.now() - 80 * 60_000);
  });

  it("after a failed time entry, the next Enter sends only the time entry and ends Added", async () => {
    const { qa, client, recents } = await awake();
    qa.form.chooseList({ id: "l7", name: "Launch" });
    await settle();
    qa.form.setTitle("Review");
    qa.form.toggleFocusStar();
    qa.form.setDuration("logged", "30m");
    client.on("createTimeEntry", async () => {
      throw new Error("Time tracking is down");
    });
    client.calls.length = 0;

    await qa.form.submit();
    expect(qa.form.status.value).toBe("error");
    expect(qa.form.message.value).toBe("Time tracking is down");
    expect(client.ops()).toEqual(["createTask", "setTaskFocus", "createTimeEntry"]);
    await settle();
    expect(recents.data.recentLists).toEqual([{ id: "l7", name: "Launch" }]);

    client.on("createTimeEntry", async () => {});
    client.calls.length = 0;
    await qa.form.submit();
    expect(client.ops()).toEqual(["createTimeEntry"]);
    expect(qa.form.status.value).toBe("done");

    // a third submission neither creates nor logs again
    client.calls.length = 0;
    await qa.form.submit();
    expect(client.ops()).toEqual([]);
  });

  it("still sends the fourth label when the third fails; the draft comes back and Enter sends only what is missing", async () => {
    const { qa, client } = await awake();
    for (const id of ["a", "b", "c", "d"]) qa.form.toggleLabel({ id, name: id.toUpperCase() });
    client.on("addTaskLabel", async (_task, label) => {
      if (label === "c") throw new Error("Simulated failure (500)");
    });
    qa.form.toggleFocusStar();
    qa.form.setTitle("Labels");
    await qa.form.submit();
    expect(client.callsOf("addTaskLabel").map((args) => args[1])).toEqual(["a", "b", "c", "d"]);
    expect(qa.form.status.value).toBe("error");
    expect(qa.form.message.value).toBe("Label “C” not added (Simulated failure (500))");

    // Esc, then the shortcut: the draft is back with the reason
    qa.panel.close();
    await qa.panel.wakeUp();
    expect(qa.form.title.value).toBe("Labels");
    expect(qa.form.focusStar.value).toBe(true);
    expect(qa.form.chosenLabels.value.map((l) => l.id)).toEqual(["a", "b", "c", "d"]);
    expect(qa.form.message.value).toBe(
      "Not added yet: Label “C” not added (Simulated failure (500)). Enter to retry",
    );

    client.on("addTaskLabel", async () => {});
    client.calls.length = 0;
    await qa.form.submit();
    expect(client.calls.map((c) => [c.op, ...c.args.slice(0, 2)])).toEqual([["addTaskLabel", "task-1", "c"]]);
    expect(qa.form.status.value).toBe("done");
    await qa.panel.wakeUp();
    expect(qa.form.title.value).toBe("");
  });

  it.each<[string, (h: Harness) => void, string]>([
    ["no access token", (h) => h.session.set({ accessToken: null }), MSG_SIGN_IN],
    ["logged 0", (h) => h.qa.form.setDuration("logged", "0"), MSG_BAD_DURATION],
    ["logged 0m", (h) => h.qa.form.setDuration("logged", "0m"), MSG_BAD_DURATION],
    ["estimate abc", (h) => h.qa.form.setDuration("estimate", "abc"), MSG_BAD_DURATION],
  ])("refuses with %s and sends nothing", async (_what, arrange, message) => {
    const { qa, client } = await awake();
    qa.form.setTitle("Task");
    arrange(h);
    await qa.form.submit();
    expect(qa.form.status.value).toBe("error");
    expect(qa.form.message.value).toBe(message);
    expect(client.ops()).toEqual([]);
  });

  it("does nothing at all for a title of spaces", async () => {
    const { qa, client } = await awake();
    qa.form.setTitle("    ");
    await qa.form.submit();
    expect(qa.form.status.value).toBe("idle");
    expect(client.ops()).toEqual([]);
  });

  it("clears an error when a duration is edited", async () => {
    const { qa } = await awake();
    qa.form.setTitle("Task");
    qa.form.setDuration("logged", "0");
    await qa.form.submit();
    expect(qa.form.status.value).toBe("error");
    qa.form.setDuration("logged", "1h");
    expect(qa.form.status.value).toBe("idle");
    expect(qa.form.message.value).toBe("");
  });

  it("resolves the personal list when none is selected, and reports when it cannot", async () => {
    h = harness();
    h.client.on("getPersonal", async () => {
      throw new Error("offline");
    });
    await h.qa.panel.wakeUp(); // the silent resolution fails: no list selected
    expect(h.qa.form.selected.value).toBeNull();
    h.qa.form.setTitle("Task");
    await h.qa.form.submit();
    expect(h.qa.form.message.value).toBe(MSG_NO_LIST);
    expect(h.client.ops()).not.toContain("createTask");

    h.client.on("getPersonal", async () => ({ list: { id: "p9" } }));
    await h.qa.form.submit();
    expect(h.client.callsOf("createTask")[0]![0]).toMatchObject({ list_id: "p9" });
    expect(h.qa.form.selected.value).toBeNull(); // used, not selected
  });

  it("after a failed creation forgets the personal list (when none was selected) and the directory cache", async () => {
    h = harness();
    h.client.on("getPersonal", async () => {
      throw new Error("offline");
    });
    await h.qa.panel.wakeUp();
    h.client.on("getPersonal", async () => ({ list: { id: "p1" } }));
    await h.qa.lists.getListDirectory();
    h.client.on("createTask", async () => {
      throw new Error("");
    });
    h.qa.form.setTitle("Task");
    await h.qa.form.submit();
    expect(h.qa.form.message.value).toBe(MSG_ADD_FAILED);
    expect(h.qa.lists.personal.value).toBeNull();
    expect(h.qa.lists.cached()).toBeNull();
  });

  it("records the list in the recents unless it is the personal list", async () => {
    const { qa, recents } = await awake();
    qa.form.setTitle("Mine");
    await qa.form.submit();
    await settle();
    expect(recents.saves).toBe(0);

    await qa.panel.wakeUp();
    qa.form.chooseList({ id: "l2", name: "Two" });
    qa.form.setTitle("Theirs");
    await qa.form.submit();
    await settle();
    expect(recents.data.recentLists).toEqual([{ id: "l2", name: "Two" }]);
    expect(recents.saves).toBe(1);
  });

  it("records the recents after the labels, before the time entry", async () => {
    const { qa, client, recents } = await awake();
    let attach: () => void = () => {};
    let log: () => void = () => {};
    client.on("addTaskLabel", () => new Promise<void>((resolve) => (attach = resolve)));
    client.on("createTimeEntry", () => new Promise<void>((resolve) => (log = resolve)));
    qa.form.chooseList({ id: "l2", name: "Two" });
    qa.form.toggleLabel({ id: "lb1", name: "Bug" });
    qa.form.setDuration("logged", "20m");
    qa.form.setTitle("Task");
    const submitted = qa.form.submit();
    await settle();
    // The label is on its way: the store's calls would hold up its answer.
    expect(client.ops()).toContain("addTaskLabel");
    expect(recents.data.recentLists).toBeUndefined();
    attach();
    await settle();
    expect(client.ops()).toContain("createTimeEntry");
    expect(recents.data.recentLists).toEqual([{ id: "l2", name: "Two" }]);
    log();
    await submitted;
    await settle();
    expect(qa.form.status.value).toBe("done");
    expect(recents.saves).toBe(1);
  });

  it("a recents write that fails does not affect the submission", async () => {
    const { qa, recents } = await awake();
    recents.failing = true;
    qa.form.chooseList({ id: "l2", name: "Two" });
    qa.form.setTitle("Task");
    await qa.form.submit();
    await settle();
    expect(qa.form.status.value).toBe("done");
  });

  it("ignores a second submission while the first is under way", async () => {
    const { qa, client } = await awake();
    let finish: (v: { id: string }) => void = () => {};
    client.on("createTask", () => new Promise((resolve) => (finish = resolve)));
    qa.form.setTitle("Once");
    const first = qa.form.submit();
    await settle();
    expect(qa.form.status.value).toBe("saving");
    await qa.form.submit();
    finish({ id: "t" });
    await first;
    expect(client.callsOf("createTask")).toHaveLength(1);
  });
});

describe("a draft that survives the panel", () => {
  /** Starts a submission whose task creation waits for `finish`. */
  async function pending(h: Harness, title: string) {
    let finish: (v: { id: string } | Error) => void = () => {};
    h.client.on(
      "createTask",
      () => new Promise((resolve, reject) => (finish = (v) => (v instanceof Error ? reject(v) : resolve(v)))),
    );
    h.qa.form.setTitle(title);
    const done = h.qa.form.submit();
    await settle();
    expect(h.qa.form.status.value).toBe("saving");
    return {
      finish: async (v: { id: string } | Error) => {
        finish(v);
        await done;
        await settle();
      },
    };
  }

  it("dismissed while adding, the next show brings it back still adding; added, it never comes back", async () => {
    const { qa, hides } = await awake();
    qa.form.setDuration("logged", "10m");
    qa.form.setPriority("urgent");
    const first = await pending(h, "First");
    qa.panel.close();
    await qa.panel.wakeUp();
    expect([qa.form.title.value, qa.form.priority.value, qa.form.status.value]).toEqual([
      "First",
      "urgent",
      "saving",
    ]);
    await first.finish({ id: "task-1" });
    expect(qa.form.status.value).toBe("done");
    vi.advanceTimersByTime(HIDE_AFTER_ADD_MS);
    expect(hides).toHaveLength(2);
    await qa.panel.wakeUp();
    expect([qa.form.title.value, qa.form.priority.value, qa.form.status.value]).toEqual(["", "none", "idle"]);
  });

  it("a creation that failed after the dismissal comes back with its reason and its files; Enter retries it", async () => {
    const { qa, client, copies } = await awake();
    qa.form.chooseList({ id: "l7", name: "Launch" });
    await qa.attachments.attach([{ file: new File(["abc"], "a.txt", { type: "text/plain" }) }]);
    const first = await pending(h, "First");
    qa.panel.close();
    await first.finish(new Error("Simulated failure (503)"));
    await qa.panel.wakeUp();
    expect(qa.form.selected.value).toEqual({ id: "l7", name: "Launch" });
    expect(qa.form.message.value).toBe("Not added yet: Simulated failure (503). Enter to retry");
    // the file is held as a copy, not as the file the user may move
    const [att] = qa.attachments.pending.value;
    expect(att!.keptId).toBeDefined();
    expect([...copies.keys()]).toEqual([att!.keptId]);

    client.on("createTask", async () => ({ id: "task-9" }));
    await qa.form.submit();
    await settle(30);
    expect(client.callsOf("createTask")).toHaveLength(2);
    const keys = client
      .callsOf("createTask")
      .map((args) => (args[1] as { idempotencyKey: string }).idempotencyKey);
    expect(keys[0]).toBe(keys[1]); // the same task: the service handles it once
    expect(client.callsOf("presignAttachment").map((args) => args[0])).toEqual(["task-9"]);
    expect(copies.size).toBe(0); // uploaded: the copy is gone
  });

  it("Discard drops the draft; a submission under way finishes on its own and touches nothing of the new form", async () => {
    const { qa, client } = await awake();
    const mine = new File(["a"], "first.txt");
    await qa.attachments.attach([{ file: mine }]);
    const first = await pending(h, "First");
    qa.form.discard();
    expect([qa.form.title.value, qa.form.status.value, qa.form.draft.value]).toEqual(["", "idle", null]);
    qa.form.setTitle("Second, half typed");
    await first.finish({ id: "task-1" });
    expect([qa.form.title.value, qa.form.status.value]).toEqual(["Second, half typed", "idle"]);
    expect(client.callsOf("presignAttachment").map(([task, file]) => [task, (file as File).name])).toEqual([
      ["task-1", "first.txt"],
    ]);
  });
});

describe("when the service cannot be reached", () => {
  const offline = (h: Harness, reachable: boolean) => {
    h.client.on("createTask", async () => {
      throw new NetworkError("Load failed");
    });
    h.client.on("reachable", async () => reachable);
  };
  const queued = (h: Harness) => (h.outbox.data[QUEUED_KEY] ?? []) as Array<Record<string, unknown>>;

  it("Enter queues the whole task, says so and hides as after an add; the next show is empty", async () => {
    const { qa, client, hides, waiting } = await awake();
    offline(h, false);
    qa.form.chooseList({ id: "l7", name: "Launch" });
    await settle();
    qa.form.setTitle("Call the printer");
    qa.form.toggleLabel({ id: "b", name: "Bug" });
    qa.form.setDuration("logged", "20m");
    await qa.attachments.attach([{ file: new File(["x"], "scan.pdf", { type: "application/pdf" }) }]);
    await qa.form.submit();

    expect([qa.form.status.value, qa.form.message.value]).toEqual(["queued", MSG_QUEUED]);
    const [entry] = queued(h);
    expect(entry).toMatchObject({
      key: (client.callsOf("createTask")[0]![1] as { idempotencyKey: string }).idempotencyKey,
      userId: "me",
      target: { id: "l7", name: "Launch" },
      task: { title: "Call the printer" },
      labels: [{ id: "b", name: "Bug" }],
      loggedSeconds: 1200,
      loggedAt: Date.now(),
      files: [{ name: "scan.pdf", type: "application/pdf", size: 1 }],
      progress: { created: false },
    });
    expect(h.copies.size).toBe(1);
    expect(h.outbox.saves).toBe(1); // on disk before the panel says Queued
    expect(waiting).toEqual([1]);
    vi.advanceTimersByTime(HIDE_AFTER_ADD_MS);
    expect(hides).toHaveLength(1);
    await qa.panel.wakeUp();
    expect([qa.form.title.value, qa.form.status.value, qa.attachments.pending.value]).toEqual([
      "",
      "idle",
      [],
    ]);
  });

  it("queues for the personal list when even that cannot be resolved", async () => {
    h = harness();
    h.client.on("getPersonal", async () => {
      throw new NetworkError("Load failed");
    });
    h.client.on("reachable", async () => false);
    await h.qa.panel.wakeUp();
    h.qa.form.setTitle("Later");
    await h.qa.form.submit();
    expect(h.qa.form.status.value).toBe("queued");
    expect(queued(h)[0]).toMatchObject({ target: null, task: { title: "Later" } });
  });

  it.each([true, false])(
    "a broken connection while the service answers, or no answer in time, is not queued: the draft stays (idempotencyKeys %s)",
    async (idempotencyKeys) => {
      const { qa, client } = await awake({ idempotencyKeys });
      const warning = idempotencyKeys ? "" : `; ${MSG_MAY_EXIST}`;
      offline(h, true);
      qa.form.setTitle("Maybe arrived");
      await qa.form.submit();
      expect([qa.form.status.value, qa.form.message.value]).toEqual(["error", `Load failed${warning}`]);
      client.on("createTask", async () => {
        throw new DeadlineError("The service did not answer within 30 seconds");
      });
      await qa.form.submit();
      expect(queued(h)).toEqual([]);
      await qa.panel.wakeUp();
      expect(qa.form.message.value).toBe(
        `Not added yet: The service did not answer within 30 seconds${warning}. Enter to retry`,
      );
      client.on("createTask", async () => ({ id: "task-1" }));
      await qa.form.submit();
      const keys = new Set(
        client.callsOf("createTask").map((a) => (a[1] as { idempotencyKey: string }).idempotencyKey),
      );
      expect(keys.size).toBe(1); // every try was the same task to the service
      expect(qa.form.status.value).toBe("done");
    },
  );

  it("files past the limit of kept copies are not queued: the draft stays with a clear message", async () => {
    const { qa } = await awake();
    offline(h, false);
    qa.form.setTitle("Big");
    await qa.attachments.attach([{ file: new File([new Uint8Array(2 << 20)], "huge.bin") }]);
    await qa.form.submit();
    expect([qa.form.status.value, qa.form.message.value]).toEqual([
      "error",
      "Not queued: Files waiting for upload are limited to 1 MB in all",
    ]);
    expect(queued(h)).toEqual([]);
    expect(qa.attachments.pending.value).toHaveLength(1);
  });
});

describe("a create reply without a usable task id", () => {
  it.each([
    ["no id", {}],
    ["an empty id", { id: "" }],
    ["a number", { id: 42 }],
    ["null", null],
  ])("(%s) never leads a retry to create a second task", async (_what, reply) => {
    const { qa, client } = await awake();
    client.on("createTask", async () => reply as { id: string });
    qa.form.setTitle("Once");
    qa.form.setDuration("logged", "10m");
    await qa.form.submit();
    expect(qa.form.status.value).toBe("error");
    expect(qa.form.message.value).toBe(MSG_NO_TASK_ID);
    await qa.form.submit();
    expect(client.callsOf("createTask")).toHaveLength(1);
    expect(client.callsOf("createTimeEntry")).toHaveLength(0);

    // without the logged time nothing more needs the task: it is added
    qa.form.setDuration("logged", "");
    await qa.form.submit();
    expect(client.callsOf("createTask")).toHaveLength(1);
    expect(qa.form.status.value).toBe("done");
  });
});

describe("the form's state", () => {
  it("choosing another list empties the labels and keeps the user as assignee only if assignable there", async () => {
    const { qa, client } = await awake();
    qa.form.toggleLabel({ id: "a", name: "A" });
    qa.form.setLabelSearch("a");
    client.on("listAssignableUsers", async () => [{ id: "other", display_name: "", email: "o@example.com" }]);
    qa.form.chooseList({ id: "l2", name: "Two" });
    expect(qa.form.chosenLabels.value).toEqual([]);
    expect(qa.form.labelSearch.value).toBe("");
    await settle();
    expect(qa.form.assignees.value).toEqual([]);

    client.on("listAssignableUsers", async () => [{ id: "me", display_name: "Me", email: "" }]);
    qa.form.chooseList({ id: "l3", name: "Three" });
    await settle();
    expect(qa.form.assignees.value).toEqual(["me"]);
  });

  it("ignores people and labels that answer after the list changed again", async () => {
    const { qa, client } = await awake();
    const answers: Array<() => void> = [];
    client.on(
      "listAssignableUsers",
      (id) =>
        new Promise((resolve) =>
          answers.push(() => resolve([{ id: `u-${id}`, display_name: id, email: "" }])),
        ),
    );
    qa.form.chooseList({ id: "slow", name: "Slow" });
    qa.form.chooseList({ id: "fast", name: "Fast" });
    answers[1]!();
    await settle();
    answers[0]!();
    await settle();
    expect(qa.form.assignable.value.map((u) => u.id)).toEqual(["u-fast"]);
  });

  it("selecting the same list again loads nothing", async () => {
    const { qa, client } = await awake();
    qa.form.chooseList({ id: "personal", name: "My Tasks" });
    expect(client.ops()).toEqual([]);
  });

  it("a failed load leaves the menus empty", async () => {
    const { qa, client } = await awake();
    client.on("listAssignableUsers", async () => {
      throw new Error("x");
    });
    client.on("listLabels", async () => {
      throw new Error("x");
    });
    qa.form.chooseList({ id: "l2", name: "Two" });
    await settle();
    expect(qa.form.assignable.value).toEqual([]);
    expect(qa.form.assignees.value).toEqual([]);
    expect(qa.form.labelGroups.value).toEqual([]);
  });

  it("complete on add and start timer on add are never both on", async () => {
    const { qa } = await awake();
    qa.form.toggleCompleteOnAdd();
    qa.form.toggleStartTimer();
    expect([qa.form.completeOnAdd.value, qa.form.startTimer.value]).toEqual([false, true]);
    qa.form.toggleCompleteOnAdd();
    expect([qa.form.completeOnAdd.value, qa.form.startTimer.value]).toEqual([true, false]);
  });

  it("opening one menu closes the other; Escape closes the menu first, then hides", async () => {
    const { qa, hides } = await awake();
    qa.form.toggleMenu("priority");
    qa.form.toggleMenu("date");
    expect(qa.form.openMenu.value).toBe("date");
    qa.form.toggleMenu("date");
    expect(qa.form.openMenu.value).toBeNull();
    qa.form.toggleMenu("priority");
    qa.panel.escape();
    expect(qa.form.openMenu.value).toBeNull();
    expect(hides).toHaveLength(0);
    qa.panel.escape();
    expect(hides).toHaveLength(1);
  });

  it("a reset that keeps the list sets the user as assignee without checking", async () => {
    const { qa, client } = await awake();
    client.on("listAssignableUsers", async () => []);
    qa.form.chooseList({ id: "l2", name: "Two" });
    await settle();
    qa.form.chooseList({ id: "personal", name: "My Tasks" });
    await settle();
    expect(qa.form.assignees.value).toEqual([]);
    qa.panel.reset();
    expect(qa.form.assignees.value).toEqual(["me"]);
  });
});
