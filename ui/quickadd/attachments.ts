// Files dropped on the panel or chosen in the desktop's file chooser, waiting
// for the next submission, and the state of a file drag over the panel. A
// file is attached only once its first byte could be read: a folder, or a file
// the user may not read, is refused with a message instead of failing its
// upload after the task has been added.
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

/** A file offered for attaching; `directory` when the desktop said it is a folder. */
export interface Candidate {
  file: File;
  directory?: boolean;
}

export interface Refusal {
  name: string;
  reason: "folder" | "unreadable";
}

/** What became of the files offered at once: those attached, in order, and those refused. */
export interface AttachOutcome {
  added: PendingAttachment[];
  refused: Refusal[];
}

/** Whether the file's contents can be read (a folder or a file without read access cannot). */
export async function canRead(file: File): Promise<boolean> {
  try {
    await file.slice(0, 1).arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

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
  /** Attaches the readable files, in order, and refuses the others. */
  attach(candidates: readonly Candidate[]): Promise<AttachOutcome>;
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
  /** Ends the drag and attaches the dropped files. */
  drop(candidates: readonly (Candidate | File)[]): Promise<AttachOutcome>;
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
  readable: (file: File) => Promise<boolean> = canRead,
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
  const attach = async (candidates: readonly Candidate[]): Promise<AttachOutcome> => {
    const checks = await Promise.all(
      candidates.map(async (c) => (c.directory ? "folder" : (await readable(c.file)) ? null : "unreadable")),
    );
    const added: PendingAttachment[] = [];
    const refused: Refusal[] = [];
    candidates.forEach(({ file }, i) => {
      const reason = checks[i];
      if (reason) {
        refused.push({ name: file.name, reason });
        return;
      }
      added.push({
        id: `att-${nextId++}`,
        file,
        previewUrl: file.type.startsWith("image/") ? previews.create(file) : null,
      });
    });
    if (added.length > 0) pending.value = [...pending.peek(), ...added];
    return { added, refused };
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
    attach,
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
    drop(candidates) {
      endDrag();
      hooks.onDropped();
      return attach(candidates.map((c) => (c instanceof File ? { file: c } : c)));
    },
    releasePreview,
    release,
  };
}

export const MSG_NOTHING_CHOSEN = "No file chosen: nothing was attached.";

/** What the panel says about an attach: the files added (polite) and each refusal (assertive). */
export function attachNotices(outcome: AttachOutcome): { added: string; refused: string } {
  const { added, refused } = outcome;
  const addedText =
    added.length === 0
      ? ""
      : added.length === 1
        ? `Attached “${added[0]!.file.name}”.`
        : `Attached ${added.length} files.`;
  const refusedText = refused
    .map((r) =>
      r.reason === "folder"
        ? `“${r.name}” is a folder: only files can be attached.`
        : `Could not read “${r.name}”: it was not attached.`,
    )
    .join(" ");
  return { added: addedText, refused: refusedText };
}
