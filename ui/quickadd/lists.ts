// Task lists: the writability rule, the directory built from a workspace's
// spaces, the search over it, and the chip row of the form.

/** A task list by id and name: what the form selects and the recents keep. */
export interface ListRef {
  id: string;
  name: string;
}

export interface ListDirectoryEntry {
  id: string;
  name: string;
  spaceName: string;
  folderName: string | null;
}

export interface SpaceList {
  id: string;
  name: string;
  is_locked?: boolean | null;
  my_access_level?: string | null;
}

export interface SpaceDetail {
  name: string;
  lists?: SpaceList[] | null;
  folders?: Array<{ name: string; lists?: SpaceList[] | null }> | null;
}

export const PERSONAL_LIST_NAME = "My Tasks";

const ACCESS_RANK: Record<string, number> = { viewer: 0, commenter: 1, member: 2, manager: 3 };
const MEMBER_RANK = 2;

/** A list takes new tasks unless locked or the user's level is below "member"; no level given means yes. */
export function isWritable(list: SpaceList): boolean {
  if (list.is_locked === true) return false;
  const level = list.my_access_level;
  if (level === undefined || level === null || level === "") return true;
  const rank = Object.hasOwn(ACCESS_RANK, level) ? ACCESS_RANK[level]! : -1;
  return rank >= MEMBER_RANK;
}

/**
 * The writable lists of some spaces, in the order given: each space's own lists
 * first, then its folders' lists. A space that could not be read is null and skipped.
 */
export function collectDirectory(spaces: ReadonlyArray<SpaceDetail | null>): ListDirectoryEntry[] {
  const entries: ListDirectoryEntry[] = [];
  const offer = (lists: SpaceList[] | null | undefined, spaceName: string, folderName: string | null) => {
    for (const list of lists ?? []) {
      if (isWritable(list)) entries.push({ id: list.id, name: list.name, spaceName, folderName });
    }
  };
  for (const space of spaces) {
    if (!space) continue;
    offer(space.lists, space.name, null);
    for (const folder of space.folders ?? []) offer(folder.lists, space.name, folder.name);
  }
  return entries;
}

/** Entries whose name, space or folder contains the search (trimmed, any case), in directory order. */
export function filterDirectory(
  entries: readonly ListDirectoryEntry[],
  search: string,
): ListDirectoryEntry[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...entries];
  return entries.filter(
    (e) =>
      e.name.toLowerCase().includes(needle) ||
      e.spaceName.toLowerCase().includes(needle) ||
      (e.folderName ?? "").toLowerCase().includes(needle),
  );
}

/** The picker row's second line: the space, and " / folder" when the list sits in one. */
export function entryPlace(entry: ListDirectoryEntry): string {
  return entry.folderName !== null ? `${entry.spaceName} / ${entry.folderName}` : entry.spaceName;
}

/** The recents as stored: only objects with a text id and a text name survive; anything else reads as none. */
export function sanitizeRecents(value: unknown): ListRef[] {
  if (!Array.isArray(value)) return [];
  const refs: ListRef[] = [];
  for (const item of value) {
    if (item !== null && typeof item === "object" && !Array.isArray(item)) {
      const { id, name } = item as Record<string, unknown>;
      if (typeof id === "string" && typeof name === "string") refs.push({ id, name });
    }
  }
  return refs;
}

export const MAX_RECENTS = 8;

/** The recents with `ref` first, without another entry of the same id, at most 8. */
export function withRecent(recents: readonly ListRef[], ref: ListRef): ListRef[] {
  return [{ id: ref.id, name: ref.name }, ...recents.filter((r) => r.id !== ref.id)].slice(0, MAX_RECENTS);
}

export interface Chip {
  id: string;
  name: string;
  /** Shown with "★ " in front: the user's personal list. */
  personal: boolean;
}

const MAX_LIST_CHIPS = 4;

/**
 * The list chips: the personal list (the form's copy) first, then recents up to
 * four chips, skipping the personal list; a selected list not among them is
 * inserted second (first in an empty row), so the row can hold five.
 */
export function buildChipRow(input: {
  personal: ListRef | null;
  sharedPersonalId: string | null;
  recents: readonly ListRef[];
  selected: ListRef | null;
}): Chip[] {
  const { personal, sharedPersonalId, recents, selected } = input;
  const chip = (ref: ListRef, name = ref.name): Chip => ({
    id: ref.id,
    name,
    personal: sharedPersonalId !== null && ref.id === sharedPersonalId,
  });
  const row: Chip[] = [];
  if (personal) row.push(chip(personal, PERSONAL_LIST_NAME));
  for (const r of recents) {
    if (sharedPersonalId !== null && r.id === sharedPersonalId) continue;
    if (row.length >= MAX_LIST_CHIPS) break;
    row.push(chip(r));
  }
  if (selected && !row.some((c) => c.id === selected.id)) {
    row.splice(row.length === 0 ? 0 : 1, 0, chip(selected));
  }
  return row;
}
