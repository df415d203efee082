import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createListDirectory, DIRECTORY_FRESH_MS, loadListDirectory } from "./directory";
import { createListPicker } from "./picker";
import { createRecents } from "./recents";
import { fakeClient, fakeStore, settle } from "./test-fakes";

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("loadListDirectory", () => {
  it("reads only the first workspace, asks for every space at once, and skips a space that fails", async () => {
    const client = fakeClient();
    client.on("listWorkspaces", async () => [{ id: "w 1&2" }, { id: "w2" }]);
    client.on("listSpaces", async () => [{ id: "s1" }, { id: "bad" }, { id: "s3" }]);
    const waiting: string[] = [];
    const answers = new Map<string, () => void>();
    client.on("getSpace", (id) => {
      waiting.push(id);
      return new Promise((resolve, reject) => {
        answers.set(id, () =>
          id === "bad"
            ? reject(new Error("gone"))
            : resolve({ name: id, lists: [{ id: `${id}-l`, name: "L" }] }),
        );
      });
    });
    const loading = loadListDirectory(client);
    await settle();
    expect(waiting).toEqual(["s1", "bad", "s3"]); // all asked before any answered
    // answered out of order, combined in listing order
    answers.get("s3")!();
    answers.get("bad")!();
    answers.get("s1")!();
    const entries = await loading;
    expect(client.callsOf("listSpaces")).toEqual([["w 1&2"]]);
    expect(entries.map((e) => e.id)).toEqual(["s1-l", "s3-l"]);
  });

  it("is empty without a workspace, and fails when the spaces cannot be listed", async () => {
    const client = fakeClient();
    client.on("listWorkspaces", async () => []);
    expect(await loadListDirectory(client)).toEqual([]);
    expect(client.ops()).toEqual(["listWorkspaces"]);

    client.on("listWorkspaces", async () => [{ id: "w" }]);
    client.on("listSpaces", async () => {
      throw new Error("Forbidden");
    });
    await expect(loadListDirectory(client)).rejects.toThrow("Forbidden");
  });
});

describe("the directory cache", () => {
  it("asks once within 30 s, again after 30 s, and again after being cleared", async () => {
    const client = fakeClient();
    const lists = createListDirectory(client);
    await lists.getListDirectory();
    vi.advanceTimersByTime(DIRECTORY_FRESH_MS - 1);
    await lists.getListDirectory();
    expect(client.callsOf("listWorkspaces")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await lists.getListDirectory();
    expect(client.callsOf("listWorkspaces")).toHaveLength(2);
    lists.clearListDirectoryCache();
    await lists.getListDirectory();
    expect(client.callsOf("listWorkspaces")).toHaveLength(3);
  });

  it("keeps the old directory when a rebuild fails", async () => {
    const client = fakeClient();
    const lists = createListDirectory(client);
    const first = await lists.getListDirectory();
    vi.advanceTimersByTime(DIRECTORY_FRESH_MS);
    client.on("listWorkspaces", async () => {
      throw new Error("down");
    });
    await expect(lists.getListDirectory()).rejects.toThrow("down");
    expect(lists.cached()).toBe(first);
  });

  it("resolves the personal list once, named My Tasks, until forgotten", async () => {
    const client = fakeClient();
    const lists = createListDirectory(client);
    expect(await lists.resolvePersonal()).toEqual({ id: "personal", name: "My Tasks" });
    await lists.resolvePersonal();
    expect(client.callsOf("getPersonal")).toHaveLength(1);
    lists.forgetPersonal();
    await lists.resolvePersonal();
    expect(client.callsOf("getPersonal")).toHaveLength(2);
  });
});

describe("the list picker", () => {
  it("shows the cache at once and replaces it with the fresh directory", async () => {
    const client = fakeClient();
    const lists = createListDirectory(client);
    const picker = createListPicker(lists);
    picker.open();
    expect(picker.note.value).toBe("Loading lists…");
    await settle();
    expect(picker.shown.value.map((e) => e.id)).toEqual(["l1"]);
    picker.setSearch("nothing here");
    expect(picker.note.value).toBe("No lists found");
  });

  it.each([
    ["the failure's message", new Error("Workspace gone"), "Workspace gone"],
    ["a fallback without one", new Error(""), "Failed to load lists"],
  ])("shows %s when nothing is cached", async (_what, failure, note) => {
    const client = fakeClient();
    client.on("listWorkspaces", async () => {
      throw failure;
    });
    const picker = createListPicker(createListDirectory(client));
    picker.open();
    await settle();
    expect(picker.note.value).toBe(note);
  });

  it("keeps an older cached directory on screen when the rebuild fails", async () => {
    const client = fakeClient();
    const lists = createListDirectory(client);
    const picker = createListPicker(lists);
    await lists.getListDirectory();
    vi.advanceTimersByTime(DIRECTORY_FRESH_MS);
    client.on("listWorkspaces", async () => {
      throw new Error("down");
    });
    picker.open();
    await settle();
    expect(picker.note.value).toBe("");
    expect(picker.shown.value.map((e) => e.id)).toEqual(["l1"]);
  });

  it("ignores a directory that arrives after it was closed", async () => {
    const client = fakeClient();
    let answer: (v: { id: string }[]) => void = () => {};
    client.on("listWorkspaces", () => new Promise((resolve) => (answer = resolve)));
    const picker = createListPicker(createListDirectory(client));
    picker.open();
    picker.close();
    answer([{ id: "w" }]);
    await settle();
    expect(picker.directory.value).toBeNull();
  });
});

describe("recents", () => {
  it("records a list first with an explicit save and reads it back", async () => {
    const store = fakeStore({
      recentLists: [
        { id: "a", name: "A" },
        { id: "b", name: "B" },
      ],
    });
    const recents = createRecents(store.open);
    await recents.recordRecentList({ id: "b", name: "B" });
    expect(await recents.readRecentLists()).toEqual([
      { id: "b", name: "B" },
      { id: "a", name: "A" },
    ]);
    expect(store.ctl.saves).toBe(1);
  });

  it("never fails: an unreadable store reads as none and a failed write is ignored", async () => {
    const store = fakeStore({ recentLists: [{ id: "a", name: "A" }] });
    store.ctl.failing = true;
    const recents = createRecents(store.open);
    expect(await recents.readRecentLists()).toEqual([]);
    await expect(recents.recordRecentList({ id: "z", name: "Z" })).resolves.toBeUndefined();
    expect(store.ctl.data.recentLists).toEqual([{ id: "a", name: "A" }]);
  });
});
