import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HIDE_AFTER_ADD_MS, MSG_ADD_FAILED, MSG_BAD_DURATION, MSG_NO_LIST, MSG_SIGN_IN } from "./form";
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
    expect(client.callsOf("addTaskLabel")).toEqual([
      ["task-1", "b"],
      ["task-1", "a"],
    ]);
    expect(client.callsOf("setTaskStatus")).toEqual([["task-1", "done"]]);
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

  it("still sends the fourth label when the third fails, and ends done", async () => {
    const { qa, client } = await awake();
    for (const id of ["a", "b", "c", "d"]) qa.form.toggleLabel({ id, name: id.toUpperCase() });
    client.on("addTaskLabel", async (_task, label) => {
      if (label === "c") throw new Error("no such label");
    });
    client.on("setTaskFocus", async () => {
      throw new Error("ignored");
    });
    qa.form.toggleFocusStar();
    qa.form.setTitle("Labels");
    await qa.form.submit();
    expect(client.callsOf("addTaskLabel").map((args) => args[1])).toEqual(["a", "b", "c", "d"]);
    expect(qa.form.status.value).toBe("done");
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

describe("a submission still under way when the panel is shown again", () => {
  /** Starts a submission whose task creation waits for `finish`. */
  async function pending(h: Harness, title: string) {
    let finish: (v: { id: string }) => void = () => {};
    h.client.on("createTask", () => new Promise((resolve) => (finish = resolve)));
    h.qa.form.setTitle(title);
    const done = h.qa.form.submit();
    await settle();
    expect(h.qa.form.status.value).toBe("saving");
    return {
      finish: async (id: string) => {
        finish({ id });
        await done;
        await settle();
      },
    };
  }

  it("finishes on its own; the fresh form stays as typed and its task is created as a task of its own", async () => {
    const { qa, client, hides } = await awake();
    qa.form.setDuration("logged", "10m");
    const first = await pending(h, "First");

    await qa.panel.wakeUp();
    qa.form.setTitle("Second, half typed");
    await first.finish("task-1");
    expect(qa.form.status.value).toBe("idle");
    expect(qa.form.title.value).toBe("Second, half typed");
    vi.advanceTimersByTime(HIDE_AFTER_ADD_MS);
    expect(hides).toHaveLength(0);
    expect(client.callsOf("createTimeEntry").map((args) => args.slice(0, 2))).toEqual([["task-1", 600]]);

    client.on("createTask", async () => ({ id: "task-2" }));
    qa.form.setDuration("logged", "5m");
    await qa.form.submit();
    expect(client.callsOf("createTask").map((args) => (args[0] as { title: string }).title)).toEqual([
      "First",
      "Second, half typed",
    ]);
    expect(client.callsOf("createTimeEntry").map((args) => args.slice(0, 2))).toEqual([
      ["task-1", 600],
      ["task-2", 300],
    ]);
    expect(qa.form.status.value).toBe("done");
  });

  it("uploads its own files to its task and leaves the files of the fresh form alone", async () => {
    const { qa, client } = await awake();
    const mine = new File(["a"], "first.txt");
    const next = new File(["b"], "second.txt");
    await qa.attachments.attach([{ file: mine }]);
    const first = await pending(h, "First");

    await qa.panel.wakeUp();
    await qa.attachments.attach([{ file: next }]);
    await first.finish("task-1");
    expect(qa.attachments.pending.value.map((a) => a.file)).toEqual([next]);
    expect(client.callsOf("presignAttachment").map(([task, file]) => [task, (file as File).name])).toEqual([
      ["task-1", "first.txt"],
    ]);
  });

  it("a failure of the earlier submission does not reach the fresh form", async () => {
    const { qa } = await awake();
    let fail: (e: Error) => void = () => {};
    h.client.on("createTask", () => new Promise((_resolve, reject) => (fail = reject)));
    qa.form.setTitle("First");
    const done = qa.form.submit();
    await settle();
    await qa.panel.wakeUp();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fail(new Error("Service down"));
    await done;
    expect(qa.form.status.value).toBe("idle");
    expect(qa.form.message.value).toBe("");
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining("[quick-add]"), "Service down");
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
