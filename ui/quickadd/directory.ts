// Where tasks go: the user's personal list (resolved once, shared by the whole
// page) and the directory of every list the user may add to, cached for 30 s.
import { signal, type ReadonlySignal } from "@preact/signals";
import type { TaskClient } from "../session/client";
import { collectDirectory, PERSONAL_LIST_NAME, type ListDirectoryEntry, type ListRef } from "./lists";

export const DIRECTORY_FRESH_MS = 30_000;

export type DirectoryClient = Pick<TaskClient, "getPersonal" | "listWorkspaces" | "listSpaces" | "getSpace">;

export interface ListDirectory {
  /** The personal list, or null until resolved (and again after it is forgotten). */
  readonly personal: ReadonlySignal<ListRef | null>;
  /** Makes the personal list known, asking the service only when it is not. Fails with the call's error. */
  resolvePersonal(): Promise<ListRef>;
  /** Forgets the personal list so that the next resolution asks the service again. */
  forgetPersonal(): void;
  /** The last directory built, fresh or not, or null. */
  cached(): ListDirectoryEntry[] | null;
  /** The cached directory while it is fresh, else a new one (which then becomes the cache). */
  getListDirectory(): Promise<ListDirectoryEntry[]>;
  clearListDirectoryCache(): void;
}

/** Every writable list of the user's first workspace, spaces read all at once. */
export async function loadListDirectory(client: DirectoryClient): Promise<ListDirectoryEntry[]> {
  const workspaces = await client.listWorkspaces();
  const first = Array.isArray(workspaces) ? workspaces[0] : undefined;
  if (!first) return [];
  const spaces = await client.listSpaces(first.id);
  const details = await Promise.all(
    (Array.isArray(spaces) ? spaces : []).map((space) => client.getSpace(space.id).catch(() => null)),
  );
  return collectDirectory(details);
}

export function createListDirectory(client: DirectoryClient, now: () => number = Date.now): ListDirectory {
  const personal = signal<ListRef | null>(null);
  let cache: { entries: ListDirectoryEntry[]; builtAt: number } | null = null;

  return {
    personal,
    async resolvePersonal() {
      const known = personal.peek();
      if (known) return known;
      const reply = await client.getPersonal();
      const id = reply?.list?.id;
      if (typeof id !== "string" || id === "") throw new Error("The service sent no personal list");
      const ref = { id, name: PERSONAL_LIST_NAME };
      personal.value = ref;
      return ref;
    },
    forgetPersonal() {
      personal.value = null;
    },
    cached: () => cache?.entries ?? null,
    async getListDirectory() {
      if (cache && now() - cache.builtAt < DIRECTORY_FRESH_MS) return cache.entries;
      const entries = await loadListDirectory(client);
      cache = { entries, builtAt: now() };
      return entries;
    },
    clearListDirectoryCache() {
      cache = null;
    },
  };
}
