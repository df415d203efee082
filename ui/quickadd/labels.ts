// Labels of a list, grouped, and the search over them.
import type { Label, LabelGroup } from "../session/client";

export type { Label, LabelGroup };

export const DEFAULT_LABEL_COLOR = "#6b7280";

/** Groups with only their labels whose name contains the search (trimmed, any case); empty groups left out. */
export function filterLabelGroups(groups: readonly LabelGroup[], search: string): LabelGroup[] {
  const needle = search.trim().toLowerCase();
  const shown: LabelGroup[] = [];
  for (const g of groups) {
    const labels = needle === "" ? g.labels : g.labels.filter((l) => l.name.toLowerCase().includes(needle));
    if (labels.length > 0) shown.push({ group: g.group, labels });
  }
  return shown;
}

/** The labels pill's label: "Labels", the one label's name, or "{n} labels". */
export function labelsPillLabel(chosen: readonly Label[]): string {
  if (chosen.length === 0) return "Labels";
  if (chosen.length === 1) return chosen[0]!.name;
  return `${chosen.length} labels`;
}

/** The labels pill as read aloud: its label, with "Label: " before a single label's name. */
export function labelsPillName(chosen: readonly Label[]): string {
  const label = labelsPillLabel(chosen);
  return chosen.length === 1 ? `Label: ${label}` : label;
}
