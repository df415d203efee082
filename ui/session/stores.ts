// Typed access to the native key-value store files (auth.json, settings.json,
// recents.json). A handle names one open store; the native side keeps one
// store per file for the whole process, shared by both windows.
import { invoke } from "../bridge/bridge";
import type { Json } from "../bridge/commands";

export interface StoreHandle {
  readonly path: string;
  /** The key's value; `undefined` when the key is absent (null is a present value). */
  get(key: string): Promise<Json | undefined>;
  set(key: string, value: Json): Promise<void>;
  delete(key: string): Promise<void>;
  clear(): Promise<void>;
  /** Writes the file now (cancels a pending auto-save). */
  save(): Promise<void>;
}

/** Opens a store file by its bare name (e.g. "settings.json"). Every call asks the native side. */
export async function openStore(path: string): Promise<StoreHandle> {
  const rid = await invoke("store.load", { path });
  return {
    path,
    async get(key) {
      const [value, present] = await invoke("store.get", { rid, key });
      return present ? value : undefined;
    },
    async set(key, value) {
      await invoke("store.set", { rid, key, value });
    },
    async delete(key) {
      await invoke("store.delete", { rid, key });
    },
    async clear() {
      await invoke("store.clear", { rid });
    },
    async save() {
      await invoke("store.save", { rid });
    },
  };
}

/**
 * A key's value in a store file, read without a handle: the file is opened
 * by the same call, so the read need not wait for an opening's answer.
 */
export async function readStoreKey(path: string, key: string): Promise<Json | undefined> {
  const [value, present] = await invoke("store.get", { path, key });
  return present ? value : undefined;
}

/**
 * Opens a file once and hands out the same handle on every later call, for
 * callers that keep one handle per page. A failed opening is forgotten so
 * that the next call tries again.
 */
export function storeOpener(path: string): () => Promise<StoreHandle> {
  let pending: Promise<StoreHandle> | null = null;
  return () => {
    if (!pending) {
      pending = openStore(path);
      pending.catch(() => {
        pending = null;
      });
    }
    return pending;
  };
}
