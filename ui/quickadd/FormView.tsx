// The quick-add form as drawn: title, list chips, attribute pills, chosen
// labels, description, the open menu, attachments and the footer. Every
// control reads well without seeing it, and the keyboard never falls out of
// the form: a menu that closes hands it back to the pill that opened it, a
// removed chip to its neighbour.
import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { useRefocusAfterRemoval } from "../a11y/refocus";
import type { QuickAdd } from "./app";
import { AttachmentTiles, UploadJobs } from "./AttachmentsView";
import { dateLabel, datePillName } from "./dates";
import type { MenuName, QuickAddForm } from "./form";
import { CalendarIcon, LinesIcon, PaperclipIcon, PersonIcon, TagIcon } from "./icons";
import { DEFAULT_LABEL_COLOR, labelsPillLabel, labelsPillName } from "./labels";
import { menuId, OpenMenu } from "./Menus";
import { assigneeLabel, assigneePillName } from "./people";
import {
  estimatePillLabel,
  loggedPillLabel,
  priorityOption,
  priorityPillLabel,
  priorityPillName,
} from "./pills";

type Props = { form: QuickAddForm };

/** The pills and the "More…" chip that open menus, by menu: where the keyboard goes back to. */
type Openers = RefObject<Partial<Record<MenuName, HTMLElement | null>>>;

/** What a menu pill tells assistive technology about the menu it opens. */
const POPUPS: Record<MenuName, "menu" | "listbox" | "dialog"> = {
  list: "listbox",
  assignee: "menu",
  priority: "menu",
  date: "dialog",
  labels: "listbox",
  logged: "dialog",
  estimate: "dialog",
};

function Pill(props: {
  active: boolean;
  label: string;
  /** The name read aloud, when it says more than the label. */
  name?: string;
  title?: string;
  extraClass?: string;
  pressed?: boolean;
  expanded?: boolean;
  menu?: { name: MenuName; form: QuickAddForm };
  buttonRef?: (el: HTMLButtonElement | null) => void;
  onClick: () => void;
  children?: ComponentChildren;
}) {
  const cls = `qa-pill${props.extraClass ? ` ${props.extraClass}` : ""} ${props.active ? "active" : "muted"}`;
  const menu = props.menu;
  const open = menu ? menu.form.openMenu.value === menu.name : undefined;
  return (
    <button
      type="button"
      class={cls}
      title={props.title ?? props.label}
      aria-label={props.name !== undefined && props.name !== props.label ? props.name : undefined}
      aria-pressed={props.pressed}
      aria-haspopup={menu ? POPUPS[menu.name] : undefined}
      aria-expanded={menu ? open : props.expanded}
      aria-controls={menu && open ? menuId(menu.name) : undefined}
      ref={props.buttonRef}
      onClick={props.onClick}
    >
      {props.children}
      <span class="qa-pill-label">{props.label}</span>
    </button>
  );
}

function Glyph({ text }: { text: string }) {
  return (
    <span class="qa-pill-glyph" aria-hidden="true">
      {text}
    </span>
  );
}

function ListChips({ form, openers }: Props & { openers: Openers }) {
  const selectedId = form.selected.value?.id ?? null;
  const pickerOpen = form.openMenu.value === "list";
  return (
    <div class="qa-chips" role="group" aria-label="List">
      {form.chips.value.map((chip) => (
        <button
          type="button"
          key={chip.id}
          class={`qa-chip${chip.id === selectedId ? " active" : ""}`}
          title={chip.name}
          aria-pressed={chip.id === selectedId}
          onClick={() => form.chooseList({ id: chip.id, name: chip.name })}
        >
          {chip.personal ? <span aria-hidden="true">★ </span> : null}
          {chip.name}
        </button>
      ))}
      <button
        type="button"
        class={`qa-chip qa-chip-more${pickerOpen ? " active" : ""}`}
        aria-label="More lists"
        aria-haspopup="listbox"
        aria-expanded={pickerOpen}
        aria-controls={pickerOpen ? menuId("list") : undefined}
        ref={(el) => {
          openers.current!.list = el;
        }}
        onClick={() => form.toggleMenu("list")}
      >
        More…
      </button>
    </div>
  );
}

function AttributePills(props: {
  form: QuickAddForm;
  openers: Openers;
  attachRef: (el: HTMLButtonElement | null) => void;
  onAttach: () => void;
}) {
  const { form, openers } = props;
  const menu = (name: MenuName) => ({
    menu: { name, form },
    buttonRef: (el: HTMLButtonElement | null) => {
      openers.current![name] = el;
    },
    onClick: () => form.toggleMenu(name),
  });
  const priority = form.priority.value;
  const list = form.selected.value;
  const chosenLabels = form.chosenLabels.value;
  const logged = form.logged.value;
  const estimate = form.estimate.value;
  const complete = form.completeOnAdd.value;
  const timer = form.startTimer.value;
  const star = form.focusStar.value;
  const workDate = form.workDate.value;
  const now = new Date();
  return (
    <div class="qa-attrs" role="group" aria-label="Task details">
      <Pill
        active={form.assignees.value.length > 0}
        label={assigneeLabel(form.assignees.value, form.assignable.value)}
        name={assigneePillName(form.assignees.value, form.assignable.value)}
        {...menu("assignee")}
      >
        <PersonIcon />
      </Pill>
      <Pill
        active={priority !== "none"}
        label={priorityPillLabel(priority)}
        name={priorityPillName(priority)}
        {...menu("priority")}
      >
        <span class="qa-dot" style={{ background: priorityOption(priority).color }} />
      </Pill>
      <Pill
        active={workDate !== null}
        label={dateLabel(workDate, now)}
        name={datePillName(workDate, now)}
        {...menu("date")}
      >
        <CalendarIcon />
      </Pill>
      <Pill
        active={star}
        label={star ? "★" : "☆"}
        name="Focus star"
        title="Focus star"
        extraClass="qa-star"
        pressed={star}
        onClick={form.toggleFocusStar}
      />
      <Pill
        active={form.descriptionOpen.value || form.description.value !== ""}
        label="Description"
        expanded={form.descriptionOpen.value}
        onClick={form.toggleDescription}
      >
        <LinesIcon />
      </Pill>
      <Pill
        active={chosenLabels.length > 0}
        label={labelsPillLabel(chosenLabels)}
        name={labelsPillName(chosenLabels)}
        title={list ? `Labels in ${list.name}` : "Labels"}
        {...menu("labels")}
      >
        <TagIcon />
      </Pill>
      <Pill
        active={complete}
        label={complete ? "Complete on add" : "Mark complete"}
        title="Create this task already completed"
        pressed={complete}
        onClick={form.toggleCompleteOnAdd}
      >
        <Glyph text="✓" />
      </Pill>
      <Pill
        active={timer}
        label={timer ? "Start timer on add" : "Start timer"}
        title="Start tracking as soon as this task is added"
        pressed={timer}
        onClick={form.toggleStartTimer}
      >
        <Glyph text="◷" />
      </Pill>
      <Pill active={logged.trim() !== ""} label={loggedPillLabel(logged)} {...menu("logged")}>
        <Glyph text="◴" />
      </Pill>
      <Pill active={estimate.trim() !== ""} label={estimatePillLabel(estimate)} {...menu("estimate")}>
        <Glyph text="◷" />
      </Pill>
      <Pill active={false} label="Attach files" buttonRef={props.attachRef} onClick={props.onAttach}>
        <PaperclipIcon />
      </Pill>
    </div>
  );
}

function ChosenLabels({ form, openers }: Props & { openers: Openers }) {
  const chosen = form.chosenLabels.value;
  const row = useRef<HTMLDivElement>(null);
  const noteRemoval = useRefocusAfterRemoval(row, ".qa-labelchip", () => openers.current!.labels?.focus());
  if (chosen.length === 0) return null;
  return (
    <div class="qa-labelsel" ref={row} role="group" aria-label="Chosen labels">
      {chosen.map((label, i) => (
        <button
          type="button"
          key={label.id}
          class="qa-labelchip"
          title="Remove label"
          aria-label={`Remove label ${label.name}`}
          onClick={() => {
            noteRemoval(i);
            form.removeLabel(label.id);
          }}
        >
          <span class="qa-dot" style={{ background: label.color || DEFAULT_LABEL_COLOR }} />
          <span class="qa-labelchip-name">{label.name}</span>
          <span aria-hidden="true">×</span>
        </button>
      ))}
    </div>
  );
}

export const STATUS_ID = "qa-status";

function StatusLine({ form }: Props) {
  switch (form.status.value) {
    case "saving":
      return (
        <span class="qa-hint" id={STATUS_ID}>
          Adding…
        </span>
      );
    case "done":
      return (
        <span class="qa-hint qa-ok" id={STATUS_ID}>
          Added <span aria-hidden="true">✓</span>
        </span>
      );
    case "queued":
      return (
        <span class="qa-hint qa-ok" id={STATUS_ID}>
          {form.message.value}
        </span>
      );
    case "error":
      return (
        <span class="qa-hint qa-err" id={STATUS_ID}>
          {form.message.value}
        </span>
      );
    default:
      return (
        <span class="qa-hint" id={STATUS_ID}>
          <b>Enter</b> to add · <b>Esc</b> to dismiss
        </span>
      );
  }
}

/**
 * When a menu closes and the keyboard was inside it (a choice, Enter in a
 * duration, Escape), the keyboard goes back to the pill that opened it.
 */
function useFocusBackToOpener(form: QuickAddForm, openers: Openers) {
  const menu = form.openMenu.value;
  const previous = useRef<MenuName | null>(null);
  // Before the browser runs anything else: the keyboard is never left on the page itself.
  useLayoutEffect(() => {
    const closed = previous.current;
    previous.current = menu;
    if (closed === null || closed === menu) return;
    const focused = document.activeElement;
    if (focused === null || focused === document.body) openers.current![closed]?.focus();
  }, [menu]);
}

/**
 * The title row. It, the footer and the status line are all that read the
 * submission status: an Enter and its answer redraw them alone, not the
 * whole form.
 */
function TitleRow({ form }: Props) {
  const titleRef = useRef<HTMLInputElement>(null);
  const focusTick = form.titleFocus.value;
  useEffect(() => {
    const t = setTimeout(() => titleRef.current?.focus(), 0);
    return () => clearTimeout(t);
  }, [focusTick]);
  const saving = form.status.value === "saving";
  return (
    <div class="qa-row">
      <span class="qa-icon" aria-hidden="true">
        +
      </span>
      {/* Read-only rather than disabled while saving, so that the keyboard stays in it. */}
      <input
        ref={titleRef}
        class="qa-input"
        placeholder="Add a task…"
        aria-label="Task title"
        aria-describedby={STATUS_ID}
        aria-disabled={saving || undefined}
        readOnly={saving}
        value={form.title.value}
        onInput={(e) => form.setTitle(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.metaKey && !e.ctrlKey && !e.isComposing) {
            e.preventDefault();
            void form.submit();
          }
        }}
      />
    </div>
  );
}

function Footer({ form }: Props) {
  const saving = form.status.value === "saving";
  const blank = form.title.value.trim() === "";
  return (
    <div class="qa-footer">
      <StatusLine form={form} />
      {form.draft.value !== null && !saving ? (
        <button type="button" class="qa-discard" title="Drop what was entered" onClick={form.discard}>
          Discard
        </button>
      ) : null}
      {/* Unavailable rather than disabled while saving, so that the keyboard stays on it. */}
      <button
        type="button"
        class="qa-add-btn"
        aria-disabled={blank || saving}
        onClick={() => {
          if (!blank && !saving) void form.submit();
        }}
      >
        Add a Task
      </button>
    </div>
  );
}

export function FormView({ qa }: { qa: QuickAdd }) {
  const { form } = qa;
  const fileInput = useRef<HTMLInputElement>(null);
  const attachButton = useRef<HTMLButtonElement | null>(null);
  const openers: Openers = useRef({});
  useFocusBackToOpener(form, openers);

  const openChooser = () => {
    qa.files.chooserOpened();
    fileInput.current?.click();
  };
  return (
    <>
      <h1 class="sr-only">Quick add task</h1>
      <TitleRow form={form} />
      <ListChips form={form} openers={openers} />
      <AttributePills
        form={form}
        openers={openers}
        attachRef={(el) => {
          attachButton.current = el;
        }}
        onAttach={openChooser}
      />
      <input
        ref={fileInput}
        type="file"
        multiple
        hidden
        onChange={(e) => {
          const input = e.currentTarget;
          const chosen = Array.from(input.files ?? []);
          input.value = ""; // the same file may be chosen again
          void qa.files.chosen(chosen);
        }}
        onCancel={() => qa.files.chooserCancelled()}
      />
      <ChosenLabels form={form} openers={openers} />
      {form.descriptionOpen.value ? (
        <div class="qa-desc">
          <textarea
            class="qa-textarea"
            rows={2}
            placeholder="Add a description…"
            aria-label="Description"
            value={form.description.value}
            onInput={(e) => form.setDescription(e.currentTarget.value)}
          />
        </div>
      ) : null}
      <OpenMenu form={form} />
      <AttachmentTiles qa={qa} onEmptied={() => attachButton.current?.focus()} />
      <UploadJobs qa={qa} />
      <Footer form={form} />
    </>
  );
}
