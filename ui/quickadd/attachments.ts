// Files dropped on the panel, waiting for the next submission, and the state
// of a file drag over the panel.
import { signal, type ReadonlySignal } from "@preact/signals";
import type { KeptFiles } from "./kept";

export interface PendingAttachment {
  /** "att-" and a number counted for the life of the page. */
  id: string;
  file: File;
  /** A page-local URL showing an image's contents; null for other files. */
  previewUrl: string | null;
  /** The kept copy of the file (a draft's attachment), removed when the attachment goes. */
  keptId?: string;
}

export interface Previews {
  create(file: File): string;
  release(url: string): void;
}

export const objectUrlPreviews: Previews = {
  create: (file) => URL.createObjectURL(file),
  release: (url) => URL.revokeObjectURL(url),
};

/** What a drag event tells about itself. */
export interface DragInfo {
  /** The dragged data types ("Files" when files are dragged). */
  types: readonly string[];
}

export interface Attachments {
  readonly pending: ReadonlySignal<PendingAttachment[]>;
  /** A file drag is over the panel: the overlay is shown. */
  readonly overlay: ReadonlySignal<boolean>;
  /** The file-drag flag: a file drag is in progress over the panel. */
  fileDrag(): boolean;
  add(files: readonly File[]): void;
  remove(id: string): void;
  /** Hands the pending list to a caller (an upload job), which then owns the previews. */
  take(): PendingAttachment[];
  /** Empties the list, releasing the previews, and forgets any drag. */
  reset(): void;
  /** Forgets any drag; the pending list stays (a draft keeps its files). */
  endDrag(): void;
  /** Keeps a copy of every pending file that has none yet and holds the copied bytes instead. */
  keepCopies(kept: KeptFiles): Promise<void>;
  dragEnter(info: DragInfo): boolean;
  dragOver(info: DragInfo): boolean;
  dragLeave(info: DragInfo): void;
  drop(files: readonly File[]): void;
  releasePreview(att: PendingAttachment): void;
  /** Releases all an attachment holds: its preview and its kept copy. */
  release(att: PendingAttachment): void;
}

export interface AttachmentHooks {
  /** A file drag entered the panel: a pending blur hide must not fire. */
  onFileDragEnter(): void;
  /** Files were dropped: the title field gets the keyboard focus again. */
  onDropped(): void;
}

function isFileDrag(info: DragInfo): boolean {
  return info.types.includes("Files");
}

export function createAttachments(
  hooks: AttachmentHooks,
  previews: Previews = objectUrlPreviews,
  discardCopy: (keptId: string) => void = () => {},
): Attachments {
  const pending = signal<PendingAttachment[]>([]);
  const overlay = signal(false);
  let dragDepth = 0;
  let dragging = false;
  let nextId = 0;

  const releasePreview = (att: PendingAttachment) => {
    if (att.previewUrl !== null) previews.release(att.previewUrl);
  };
  const release = (att: PendingAttachment) => {
    releasePreview(att);
    if (att.keptId !== undefined) discardCopy(att.keptId);
  };
  const add = (files: readonly File[]) => {
    if (files.length === 0) return;
    const added = files.map((file) => ({
      id: `att-${nextId++}`,
      file,
      previewUrl: file.type.startsWith("image/") ? previews.create(file) : null,
    }));
    pending.value = [...pending.peek(), ...added];
  };
  const endDrag = () => {
    dragDepth = 0;
    dragging = false;
    overlay.value = false;
  };

  return {
    pending,
    overlay,
    fileDrag: () => dragging,
    add,
    remove(id) {
      const att = pending.peek().find((a) => a.id === id);
      if (!att) return;
      release(att);
      pending.value = pending.peek().filter((a) => a !== att);
    },
    take() {
      const taken = pending.peek();
      pending.value = [];
      return taken;
    },
    reset() {
      for (const att of pending.peek()) release(att);
      pending.value = [];
      endDrag();
    },
    endDrag,
    async keepCopies(kept) {
      for (const att of pending.peek()) {
        if (att.keptId !== undefined) continue;
        const copy = await kept.keep(att.file);
        // Removed meanwhile: the copy has no owner.
        if (!pending.peek().includes(att)) {
          kept.discard(copy.keptId);
          continue;
        }
        att.keptId = copy.keptId;
        att.file = await kept.read(copy);
      }
    },
    dragEnter(info) {
      if (!isFileDrag(info)) return false;
      dragDepth += 1;
      dragging = true;
      hooks.onFileDragEnter();
      overlay.value = true;
      return true;
    },
    dragOver(info) {
      if (!isFileDrag(info)) return false;
      dragging = true;
      return true;
    },
    dragLeave(info) {
      if (!isFileDrag(info)) return;
      dragDepth = Math.max(0, dragDepth - 1);
      if (dragDepth === 0) {
        dragging = false;
        overlay.value = false;
      }
    },
    drop(files) {
      endDrag();
      add(files);
      hooks.onDropped();
    },
    releasePreview,
    release,
  };
}
