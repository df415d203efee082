import { describe, expect, it } from "vitest";
import { filterLabelGroups, labelsPillLabel, type LabelGroup } from "./labels";

const groups: LabelGroup[] = [
  {
    group: { id: "g1", name: "Area" },
    labels: [
      { id: "l1", name: "Backend", color: "#f00" },
      { id: "l2", name: "Frontend" },
    ],
  },
  { group: { id: "g2", name: "Kind" }, labels: [{ id: "l3", name: "Bug" }] },
  { group: { id: "g3", name: "Empty" }, labels: [] },
];

describe("filterLabelGroups", () => {
  const names = (gs: LabelGroup[]) =>
    gs.map((g) => `${g.group.name}:${g.labels.map((l) => l.name).join(",")}`);
  it.each([
    ["", ["Area:Backend,Frontend", "Kind:Bug"]],
    ["   ", ["Area:Backend,Frontend", "Kind:Bug"]],
    ["END", ["Area:Backend,Frontend"]],
    ["  front ", ["Area:Frontend"]],
    ["b", ["Area:Backend", "Kind:Bug"]],
    ["area", []], // group names are not searched
    ["zzz", []],
  ])("search %j shows %j", (search, expected) => {
    expect(names(filterLabelGroups(groups, search))).toEqual(expected);
  });
});

describe("labelsPillLabel", () => {
  it.each([
    [[], "Labels"],
    [[{ id: "a", name: "Bug" }], "Bug"],
    [
      [
        { id: "a", name: "Bug" },
        { id: "b", name: "UI" },
      ],
      "2 labels",
    ],
  ])("%j -> %j", (chosen, label) => {
    expect(labelsPillLabel(chosen)).toBe(label);
  });
});
