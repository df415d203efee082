// The quick-add form as drawn: title, list chips, attribute pills, chosen
// labels, description, the open menu, attachments and the footer.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import type { QuickAdd } from "./app";
import { AttachmentTiles, UploadJobs } from "./AttachmentsView";
import { dateLabel } from "./dates";
import type { MenuName, QuickAddForm } from "./form";
import { CalendarIcon, LinesIcon, PersonIcon, TagIcon } from "./icons";
import { DEFAULT_LABEL_COLOR, labelsPillLabel } from "./labels";
import { OpenMenu } from "./Menus";
import { assigneeLabel } from "./people";
import { estimatePillLabel, loggedPillLabel, priorityOption, priorityPillLabel } from "./pills";

type Props = { form: QuickAddForm };

function Pill(props: {
  active: boolean;
  label: string;
  title?: string;
  extraClass?: string;
  pressed?: boolean;
  onClick: () => void;
  children?: ComponentChildren;
}) {
  const cls = `qa-pill${props.extraClass ? ` ${props.extraClass}` : ""} ${props.active ? "active" : "muted"}`;
  return (
    <button
      type="button"
      class={cls}
      title={props.title ?? props.label}
      aria-pressed={props.pressed}
      onClick={props.onClick}
    >
      {props.children}
      <span class="qa-pill-label">{props.label}</span>
    </button>
  );
}

function ListChips({ form }: Props) {
  const selectedId = form.selected.value?.id ?? null;
  const pickerOpen = form.openMenu.value === "list";
  return (
    <div class="qa-chips">
      {form.chips.value.map((chip) => (
        <button
          type="button"
          key={chip.id}
          class={`qa-chip${chip.id === selectedId ? " active" : ""}`}
          title={chip.name}
          onClick={() => form.chooseList({ id: chip.id, name: chip.name })}
        >
          {chip.personal ? "★ " : ""}
          {chip.name}
        </button>
      ))}
      <button
        type="button"
        class={`qa-chip qa-chip-more${pickerOpen ? " active" : ""}`}
        onClick={() => form.toggleMenu("list")}
      >
        More…
      </button>
    </div>
  );
}

function AttributePills({ form }: Props) {
  const menu = (name: MenuName) => () => form.toggleMenu(name);
  const priority = form.priority.value;
  const list = form.selected.value;
  const chosenLabels = form.chosenLabels.value;
  const logged = form.logged.value;
  const estimate = form.estimate.value;
  const complete = form.completeOnAdd.value;
  const timer = form.startTimer.value;
  const star = form.focusStar.value;
  const labels = labelsPillLabel(chosenLabels);
  return (
    <div class="qa-attrs">
      <Pill
        active={form.assignees.value.length > 0}
        label={assigneeLabel(form.assignees.value, form.assignable.value)}
        onClick={menu("assignee")}
      >
        <PersonIcon />
      </Pill>
      <Pill active={priority !== "none"} label={priorityPillLabel(priority)} onClick={menu("priority")}>
        <span class="qa-dot" style={{ background: priorityOption(priority).color }} />
      </Pill>
      <Pill
        active={form.workDate.value !== null}
        label={dateLabel(form.workDate.value, new Date())}
        onClick={menu("date")}
      >
        <CalendarIcon />
      </Pill>
      <Pill
        active={star}
        label={star ? "★" : "☆"}
        title="Focus star"
        extraClass="qa-star"
        pressed={star}
        onClick={form.toggleFocusStar}
      />
      <Pill
        active={form.descriptionOpen.value || form.description.value !== ""}
        label="Description"
        onClick={form.toggleDescription}
      >
        <LinesIcon />
      </Pill>
      <Pill
        active={chosenLabels.length > 0}
        label={labels}
        title={list ? `Labels in ${list.name}` : "Labels"}
        onClick={menu("labels")}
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
        <span class="qa-pill-glyph">✓</span>
      </Pill>
      <Pill
        active={timer}
        label={timer ? "Start timer on add" : "Start timer"}
        title="Start tracking as soon as this task is added"
        pressed={timer}
        onClick={form.toggleStartTimer}
      >
        <span class="qa-pill-glyph">◷</span>
      </Pill>
      <Pill active={logged.trim() !== ""} label={loggedPillLabel(logged)} onClick={menu("logged")}>
        <span class="qa-pill-glyph">◴</span>
      </Pill>
      <Pill active={estimate.trim() !== ""} label={estimatePillLabel(estimate)} onClick={menu("estimate")}>
        <span class="qa-pill-glyph">◷</span>
      </Pill>
    </div>
  );
}

function ChosenLabels({ form }: Props) {
  const chosen = form.chosenLabels.value;
  if (chosen.length === 0) return null;
  return (
    <div class="qa-labelsel">
      {chosen.map((label) => (
        <button
          type="button"
          key={label.id}
          class="qa-labelchip"
          title="Remove label"
          onClick={() => form.removeLabel(label.id)}
        >
          <span class="qa-dot" style={{ background: label.color || DEFAULT_LABEL_COLOR }} />
          <span class="qa-labelchip-name">{label.name}</span>
          <span aria-hidden="true">×</span>
        </button>
      ))}
    </div>
  );
}

function StatusLine({ form }: Props) {
  switch (form.status.value) {
    case "saving":
      return <span class="qa-hint">Adding…</span>;
    case "done":
      return <span class="qa-hint qa-ok">Added ✓</span>;
    case "queued":
      return <span class="qa-hint qa-ok">{form.message.value}</span>;
    case "error":
      return <span class="qa-hint qa-err">{form.message.value}</span>;
    default:
      return (
        <span class="qa-hint">
          <b>Enter</b> to add · <b>Esc</b> to dismiss
        </span>
      );
  }
}

export function FormView({ qa }: { qa: QuickAdd }) {
  const { form } = qa;
  const titleRef = useRef<HTMLInputElement>(null);
  const focusTick = form.titleFocus.value;
  useEffect(() => {
    const t = setTimeout(() => titleRef.current?.focus(), 0);
    return () => clearTimeout(t);
  }, [focusTick]);

  const saving = form.status.value === "saving";
  const blank = form.title.value.trim() === "";
  return (
    <>
      <div class="qa-row">
        <span class="qa-icon" aria-hidden="true">
          +
        </span>
        <input
          ref={titleRef}
          class="qa-input"
          placeholder="Add a task…"
          aria-label="Task title"
          value={form.title.value}
          disabled={saving}
          onInput={(e) => form.setTitle(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.metaKey && !e.ctrlKey && !e.isComposing) {
              e.preventDefault();
              void form.submit();
            }
          }}
        />
      </div>
      <ListChips form={form} />
      <AttributePills form={form} />
      <ChosenLabels form={form} />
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
      <AttachmentTiles qa={qa} />
      <UploadJobs qa={qa} />
      <div class="qa-footer">
        <StatusLine form={form} />
        {form.draft.value !== null && !saving ? (
          <button type="button" class="qa-discard" title="Drop what was entered" onClick={form.discard}>
            Discard
          </button>
        ) : null}
        <button
          type="button"
          class="qa-add-btn"
          disabled={blank || saving}
          onClick={() => void form.submit()}
        >
          Add a Task
        </button>
      </div>
    </>
  );
}
