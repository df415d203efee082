// Pending attachment tiles and the lines of the background upload jobs.
import { useRef } from "preact/hooks";
import { useRefocusAfterRemoval } from "../a11y/refocus";
import type { QuickAdd } from "./app";
import { jobLine } from "./uploads";

/** `onEmptied`: where the keyboard goes when the last tile is removed. */
export function AttachmentTiles({ qa, onEmptied }: { qa: QuickAdd; onEmptied: () => void }) {
  const pending = qa.attachments.pending.value;
  const row = useRef<HTMLDivElement>(null);
  const noteRemoval = useRefocusAfterRemoval(row, ".qa-att-remove", onEmptied);
  if (pending.length === 0) return null;
  return (
    <div class="qa-attachments" ref={row} role="group" aria-label="Attachments">
      {pending.map((att, i) => (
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
            onClick={() => {
              noteRemoval(i);
              qa.attachments.remove(att.id);
            }}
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
  // Retry and dismiss take their own buttons away: the keyboard goes back to the title.
  const then = (act: () => unknown) => () => {
    void act();
    qa.form.requestTitleFocus();
  };
  return (
    <div class="qa-bgjobs">
      {jobs.map((job) => (
        <div key={job.key} class="qa-bgjob">
          {job.active ? (
            <span class="qa-bg-note">{jobLine(job)}</span>
          ) : (
            <>
              <span class="qa-err" id={`qa-bgjob-${job.key}`}>
                {jobLine(job)}
              </span>
              <button
                type="button"
                class="qa-chip qa-bg-retry"
                aria-describedby={`qa-bgjob-${job.key}`}
                onClick={then(() => qa.uploads.retry(job.key))}
              >
                Retry
              </button>
              <button
                type="button"
                class="qa-bg-dismiss"
                title="Dismiss"
                aria-label="Dismiss failed uploads"
                aria-describedby={`qa-bgjob-${job.key}`}
                onClick={then(() => qa.uploads.dismiss(job.key))}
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
