// Copies of attachments that wait for their upload (a draft's, a queued
// task's), kept by the native side in the application data folder and named
// by the id it gives. The page never keeps a path to a file the user may move.
import { invoke } from "../bridge/bridge";
import { toBase64 } from "./storage";

/** A kept copy and what the upload needs to know of the original file. */
export interface KeptFile {
  keptId: string;
  name: string;
  type: string;
  size: number;
}

export interface KeptFiles {
  /** Copies a file; fails with a readable message past the limit of all copies. */
  keep(file: File): Promise<KeptFile>;
  /** The copy as a file again. */
  read(kept: KeptFile): Promise<File>;
  /** Removes a copy; never fails towards the caller. */
  discard(keptId: string): void;
  /** The ids of every copy there is. */
  list(): Promise<string[]>;
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const nativeKeptFiles: KeptFiles = {
  async keep(file) {
    const data = toBase64(new Uint8Array(await file.arrayBuffer()));
    const { id } = await invoke("attachments.keep", { data });
    return { keptId: id, name: file.name, type: file.type, size: file.size };
  },
  async read(kept) {
    const data = await invoke("attachments.read", { id: kept.keptId });
    return new File([fromBase64(data)], kept.name, { type: kept.type });
  },
  discard(keptId) {
    invoke("attachments.discard", { id: keptId }).catch((err: unknown) =>
      console.warn("[outbox] could not remove a kept copy:", err),
    );
  },
  async list() {
    return (await invoke("attachments.list", {})).map((f) => f.id);
  },
};
