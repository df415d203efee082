import { describe, expect, it } from "vitest";
import {
  buildChipRow,
  collectDirectory,
  entryPlace,
  filterDirectory,
  isWritable,
  sanitizeRecents,
  withRecent,
  type ListRef,
  type SpaceDetail,
} from "./lists";

describe("isWritable", () => {
  it.each([
    [{}, true],
    [{ my_access_level: null }, true],
    [{ my_access_level: "" }, true],
    [{ my_access_level: "viewer" }, false],
    [{ my_access_level: "commenter" }, false],
    [{ my_access_level: "member" }, true],
    [{ my_access_level: "manager" }, true],
    [{ my_access_level: "owner" }, false], // not a known level
    [{ my_access_level: "toString" }, false],
    [{ is_locked: true }, false],
    [{ is_locked: true, my_access_level: "manager" }, false],
    [{ is_locked: false, my_access_level: "member" }, true],
  ])("%j -> %s", (fields, writable) => {
    expect(isWritable({ id: "l", name: "L", ...fields })).toBe(writable);
  });
});

describe("collectDirectory", () => {
  const spaces: Array<SpaceDetail | null> = [
    {
      name: "Eng",
      lists: [
        { id: "a", name: "Backlog" },
        { id: "b", name: "Locked", is_locked: true },
      ],
      folders: [
        { name: "Q3", lists: [{ id: "c", name: "Sprint", my_access_level: "member" }] },
        { name: "Empty" },
      ],
    },
    null, // a space that could not be read
    {
      name: "Ops",
      folders: [{ name: "Infra", lists: [{ id: "d", name: "Oncall", my_access_level: "viewer" }] }],
    },
    { name: "Sales", lists: [{ id: "e", name: "Leads", my_access_level: "manager" }] },
  ];

  it("keeps space order, own lists before folders, and only writable lists", () => {
    expect(collectDirectory(spaces)).toEqual([
      { id: "a", name: "Backlog", spaceName: "Eng", folderName: null },
      { id: "c", name: "Sprint", spaceName: "Eng", folderName: "Q3" },
      { id: "e", name: "Leads", spaceName: "Sales", folderName: null },
    ]);
  });

  it.each([
    ["", ["a", "c", "e"]],
    ["q3", ["c"]], // a folder's name shows its lists
    [" ENG ", ["a", "c"]],
    ["lead", ["e"]],
    ["nothing", []],
  ])("search %j shows %j", (search, ids) => {
    expect(filterDirectory(collectDirectory(spaces), search).map((e) => e.id)).toEqual(ids);
  });

  it("writes the place as space, or space / folder", () => {
    expect(collectDirectory(spaces).map(entryPlace)).toEqual(["Eng", "Eng / Q3", "Sales"]);
  });
});

describe("recents", () => {
  it.each([
    ["text", "a list", []],
    ["null", null, []],
    ["object", { id: "x", name: "y" }, []],
    [
      "mixed",
      [
        { id: "a", name: "A" },
        { id: "b" },
        { id: 3, name: "C" },
        null,
        "d",
        { id: "e", name: "E", extra: 1 },
      ],
      [
        { id: "a", name: "A" },
        { id: "e", name: "E" },
      ],
    ],
  ])("reads %s as %j", (_what, stored, expected) => {
    expect(sanitizeRecents(stored)).toEqual(expected);
  });

  const refs = (ids: string) => [...ids].map((id) => ({ id, name: id.toUpperCase() }));

  it("moves a known list to the front without a duplicate", () => {
    expect(withRecent(refs("abc"), { id: "c", name: "C2" })).toEqual([
      { id: "c", name: "C2" },
      ...refs("ab"),
    ]);
  });

  it("drops the oldest past eight", () => {
    const eight = refs("abcdefgh");
    expect(withRecent(eight, { id: "z", name: "Z" }).map((r) => r.id)).toEqual([..."zabcdefg"]);
  });
});

describe("buildChipRow", () => {
  const personal: ListRef = { id: "p", name: "My Tasks" };
  const recents = [..."123456"].map((n) => ({ id: `r${n}`, name: `Recent ${n}` }));
  const row = (input: Parameters<typeof buildChipRow>[0]) =>
    buildChipRow(input).map((c) => (c.personal ? `★ ${c.name}` : c.name));

  it.each<[string, Parameters<typeof buildChipRow>[0], string[]]>([
    [
      "personal list and the first three of six recents",
      { personal, sharedPersonalId: "p", recents, selected: personal },
      ["★ My Tasks", "Recent 1", "Recent 2", "Recent 3"],
    ],
    [
      "a selected list outside the row goes second, making five",
      { personal, sharedPersonalId: "p", recents, selected: { id: "x", name: "Picked" } },
      ["★ My Tasks", "Picked", "Recent 1", "Recent 2", "Recent 3"],
    ],
    [
      "a selected recent is not inserted again",
      { personal, sharedPersonalId: "p", recents, selected: recents[1]! },
      ["★ My Tasks", "Recent 1", "Recent 2", "Recent 3"],
    ],
    [
      "the personal list among the recents is skipped",
      {
        personal,
        sharedPersonalId: "p",
        recents: [recents[0]!, { id: "p", name: "Inbox" }, recents[1]!],
        selected: null,
      },
      ["★ My Tasks", "Recent 1", "Recent 2"],
    ],
    [
      "without a personal list, four recents",
      { personal: null, sharedPersonalId: null, recents, selected: null },
      ["Recent 1", "Recent 2", "Recent 3", "Recent 4"],
    ],
    [
      "an empty row takes the selected list first",
      { personal: null, sharedPersonalId: null, recents: [], selected: { id: "x", name: "Picked" } },
      ["Picked"],
    ],
    [
      "the form's copy without the shared list carries no star",
      { personal, sharedPersonalId: null, recents: recents.slice(0, 1), selected: null },
      ["My Tasks", "Recent 1"],
    ],
  ])("%s", (_what, input, expected) => {
    expect(row(input)).toEqual(expected);
  });
});
