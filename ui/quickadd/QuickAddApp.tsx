// The quick-add panel's page: the card with its close button, the form or the
// sign-in view, the panel-wide keyboard rules and the file drop target.
import { useEffect } from "preact/hooks";
import { LiveRegions } from "../a11y/LiveRegions";
import type { Candidate } from "./attachments";
import { connectPanel, createPageQuickAdd, type QuickAdd } from "./app";
import { FormView } from "./FormView";
import { SignInView } from "./SignInView";

let pageQuickAdd: QuickAdd | null = null;

/** The page's one quick-add, made on first use. */
function quickAddOfPage(): QuickAdd {
  pageQuickAdd ??= createPageQuickAdd();
  return pageQuickAdd;
}

function dragTypes(e: DragEvent): string[] {
  return Array.from(e.dataTransfer?.types ?? []);
}

/** The dropped files, each marked when the desktop says it is a folder (read while the event lasts). */
function droppedFiles(e: DragEvent): Candidate[] {
  const items = Array.from(e.dataTransfer?.items ?? []).filter((item) => item.kind === "file");
  if (items.length === 0) return Array.from(e.dataTransfer?.files ?? [], (file) => ({ file }));
  return items.flatMap((item) => {
    const file = item.getAsFile();
    return file ? [{ file, directory: item.webkitGetAsEntry?.()?.isDirectory === true }] : [];
  });
}

export function QuickAddApp({ qa: given }: { qa?: QuickAdd } = {}) {
  const qa = given ?? quickAddOfPage();
  const { form, panel, attachments } = qa;

  useEffect(() => connectPanel(qa), [qa]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (e.key === "Escape") {
        e.preventDefault();
        panel.escape();
      } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey) && panel.view.peek() === "form") {
        e.preventDefault();
        void form.submit();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [qa]);

  const view = panel.view.value;
  const dropActive = attachments.overlay.value;
  return (
    <main
      class="qa-scroll"
      onDragEnter={(e) => {
        if (attachments.dragEnter({ types: dragTypes(e) })) e.preventDefault();
      }}
      onDragOver={(e) => {
        if (attachments.dragOver({ types: dragTypes(e) })) {
          e.preventDefault();
          if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
        }
      }}
      onDragLeave={(e) => attachments.dragLeave({ types: dragTypes(e) })}
      onDrop={(e) => {
        e.preventDefault();
        void qa.files.dropped(droppedFiles(e));
      }}
    >
      <LiveRegions live={qa.live} />
      <div class={`qa${dropActive ? " qa-drop-active" : ""}`}>
        {dropActive ? <div class="qa-drop-overlay">Drop image to attach</div> : null}
        <button type="button" class="qa-close" title="Close (Esc)" aria-label="Close" onClick={panel.close}>
          ×
        </button>
        {view === "signin" ? <SignInView panel={panel} /> : <FormView qa={qa} />}
      </div>
    </main>
  );
}
