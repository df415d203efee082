// Background upload jobs: the files of one submission, sent one at a time
// (presign, PUT to storage, confirm) after the task exists. Jobs outlive the
// form's reset; a job with failed files stays listed until retried or dismissed.
import { signal, type ReadonlySignal } from "@preact/signals";
import { contentTypeOf, type TaskClient } from "../session/client";
import type { PendingAttachment } from "./attachments";

export type UploadClient = Pick<TaskClient, "presignAttachment" | "confirmAttachment">;

/** PUTs bytes to a presigned URL and yields the HTTP status. */
export type StoragePut = (url: string, contentType: string, bytes: Uint8Array) => Promise<number>;

export interface UploadJob {
  key: number;
  taskId: string;
  taskTitle: string;
  /** The files still to upload; after a run, those that failed. */
  files: PendingAttachment[];
  active: boolean;
}

export interface Uploads {
  readonly jobs: ReadonlySignal<UploadJob[]>;
  /** Starts a job for a created task; resolves when its first run ends. */
  startUploadJob(taskId: string, taskTitle: string, files: PendingAttachment[]): Promise<void>;
  /** Runs a failed job again with its remaining files; refused while it runs. */
  retry(key: number): Promise<void>;
  /** Forgets a job that is not running, releasing its files' previews. */
  dismiss(key: number): void;
}

/** One file: presign, PUT the whole file, confirm. Fails as a whole. */
export async function uploadAttachment(
  client: UploadClient,
  put: StoragePut,
  taskId: string,
  file: File,
  /** With a key, sending the same file again attaches it once. */
  onceKey?: string,
): Promise<void> {
  const contentType = contentTypeOf(file);
  const write = (step: string) => (onceKey ? { idempotencyKey: `${onceKey}:${step}` } : undefined);
  const { upload_url, key } = await client.presignAttachment(taskId, file, write("presign"));
  const bytes = new Uint8Array(await file.arrayBuffer());
  const status = await put(upload_url, contentType, bytes);
  if (status < 200 || status > 299) throw new UploadError(`Upload failed (${status})`, status);
  await client.confirmAttachment(taskId, key, file, write("confirm"));
}

/** The storage refused the bytes: its HTTP status. */
export class UploadError extends Error {
  override name = "UploadError";
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

/** The job line: "Uploading 2 attachments · “Title”" or "“Title” — 1 file failed to upload". */
export function jobLine(job: UploadJob): string {
  const n = job.files.length;
  if (job.active) return `Uploading ${n} ${n === 1 ? "attachment" : "attachments"} · “${job.taskTitle}”`;
  return `“${job.taskTitle}” — ${n} ${n === 1 ? "file" : "files"} failed to upload`;
}

export function createUploads(
  client: UploadClient,
  put: StoragePut,
  releasePreview: (att: PendingAttachment) => void,
): Uploads {
  const jobs = signal<UploadJob[]>([]);
  let nextKey = 1;

  const find = (key: number) => jobs.peek().find((j) => j.key === key);
  const update = (key: number, patch: Partial<UploadJob>) => {
    jobs.value = jobs.peek().map((j) => (j.key === key ? { ...j, ...patch } : j));
  };

  async function run(key: number): Promise<void> {
    const job = find(key);
    if (!job || job.active) return;
    update(key, { active: true });
    const failed: PendingAttachment[] = [];
    for (const att of job.files) {
      try {
        await uploadAttachment(client, put, job.taskId, att.file);
        releasePreview(att);
      } catch {
        failed.push(att);
      }
    }
    if (failed.length === 0) {
      jobs.value = jobs.peek().filter((j) => j.key !== key);
    } else {
      update(key, { files: failed, active: false });
    }
  }

  return {
    jobs,
    startUploadJob(taskId, taskTitle, files) {
      const key = nextKey++;
      jobs.value = [...jobs.peek(), { key, taskId, taskTitle, files, active: false }];
      return run(key);
    },
    retry: run,
    dismiss(key) {
      const job = find(key);
      if (!job || job.active) return;
      for (const att of job.files) releasePreview(att);
      jobs.value = jobs.peek().filter((j) => j.key !== key);
    },
  };
}
