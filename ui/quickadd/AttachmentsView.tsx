// Pending attachment tiles and the lines of the background upload jobs.
import type { QuickAdd } from "./app";
import { jobLine } from "./uploads";

export function AttachmentTiles({ qa }: { qa: QuickAdd }) {
  const pending = qa.attachments.pending.value;
  if (pending.length === 0) return null;
  return (
    <div class="qa-attachments">
      {pending.map((att) => (
        <div key={att.id} class="qa-att" title={att.file.name}>
          {att.previewUrl !== null ? (
            <img class="qa-att-thumb" src={att.previewUrl} alt="" />
          ) : (
            <span class="qa-att-thumb qa-att-file" aria-hidden="true">
              📎
            </span>
          )}
          <span class="qa-att-name">{att.file.name}</span>
          <button
            type="button"
            class="qa-att-remove"
            title="Remove"
            aria-label={`Remove ${att.file.name}`}
            onClick={() => qa.attachments.remove(att.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

export function UploadJobs({ qa }: { qa: QuickAdd }) {
  const jobs = qa.uploads.jobs.value.filter((job) => job.active || job.files.length > 0);
  if (jobs.length === 0) return null;
  return (
    <div class="qa-bgjobs">
      {jobs.map((job) => (
        <div key={job.key} class="qa-bgjob">
          {job.active ? (
            <span class="qa-bg-note">{jobLine(job)}</span>
          ) : (
            <>
              <span class="qa-err">{jobLine(job)}</span>
              <button
                type="button"
                class="qa-chip qa-bg-retry"
                onClick={() => void qa.uploads.retry(job.key)}
              >
                Retry
              </button>
              <button
                type="button"
                class="qa-bg-dismiss"
                title="Dismiss"
                aria-label="Dismiss failed uploads"
                onClick={() => qa.uploads.dismiss(job.key)}
              >
                ×
              </button>
            </>
          )}
        </div>
      ))}
    </div>
  );
}
