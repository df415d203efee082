// The lists used recently, kept in recents.json under "recentLists". Neither
// reading nor recording ever fails towards the caller.
import type { StoreHandle } from "../session/stores";
import { sanitizeRecents, withRecent, type ListRef } from "./lists";

export const RECENTS_FILE = "recents.json";
export const RECENTS_KEY = "recentLists";

export interface Recents {
  readRecentLists(): Promise<ListRef[]>;
  recordRecentList(ref: ListRef): Promise<void>;
}

/** `open` hands out the page's one handle on recents.json. */
export function createRecents(open: () => Promise<StoreHandle>): Recents {
  async function read(store: StoreHandle): Promise<ListRef[]> {
    return sanitizeRecents(await store.get(RECENTS_KEY));
  }
  return {
    async readRecentLists() {
      try {
        return await read(await open());
      } catch {
        return [];
      }
    },
    async recordRecentList(ref) {
      try {
        const store = await open();
        const next = withRecent(await read(store), ref);
        await store.set(
          RECENTS_KEY,
          next.map((r) => ({ id: r.id, name: r.name })),
        );
        await store.save();
      } catch {
        // remembering a list is a convenience; the task is already added
      }
    },
  };
}
