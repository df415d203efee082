// The form's drop-down menus: list picker, priority, assignees, date, labels,
// and the two duration menus.
import { useEffect, useRef } from "preact/hooks";
import { todayText, tomorrowText } from "./dates";
import { durationReadBack, isDurationInvalid } from "./durations";
import type { DurationKind, QuickAddForm } from "./form";
import { DEFAULT_LABEL_COLOR, filterLabelGroups } from "./labels";
import { entryPlace } from "./lists";
import { initials, userName } from "./people";
import { PRIORITIES } from "./pills";

type Props = { form: QuickAddForm };

/** Focuses the element once, when the menu holding it opens. */
function useFocusOnOpen<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}

function Check({ on }: { on: boolean }) {
  return on ? <span class="qa-check">✓</span> : null;
}

function Dot({ color }: { color: string }) {
  return <span class="qa-dot" style={{ background: color }} />;
}

function Empty({ text }: { text: string }) {
  return <div class="qa-menu-empty">{text}</div>;
}

function ListPickerMenu({ form }: Props) {
  const picker = form.picker;
  const search = useFocusOnOpen<HTMLInputElement>();
  const note = picker.note.value;
  return (
    <div class="qa-menu">
      <input
        ref={search}
        class="qa-search"
        placeholder="Search lists…"
        value={picker.search.value}
        onInput={(e) => picker.setSearch(e.currentTarget.value)}
      />
      <div class="qa-menu-scroll">
        {note ? <Empty text={note} /> : null}
        {picker.error.value
          ? null
          : picker.shown.value.map((entry) => (
              <button
                type="button"
                key={entry.id}
                class="qa-opt"
                onClick={() => form.chooseList({ id: entry.id, name: entry.name })}
              >
                <span class="qa-opt-main">{entry.name}</span>
                <span class="qa-opt-sub">{entryPlace(entry)}</span>
              </button>
            ))}
      </div>
    </div>
  );
}

function PriorityMenu({ form }: Props) {
  return (
    <div class="qa-menu">
      <div class="qa-menu-scroll">
        {PRIORITIES.map((p) => (
          <button type="button" key={p.value} class="qa-opt-row" onClick={() => form.setPriority(p.value)}>
            <Dot color={p.color} />
            <span class="qa-opt-main">{p.label}</span>
            <Check on={form.priority.value === p.value} />
          </button>
        ))}
      </div>
    </div>
  );
}

function AssigneeMenu({ form }: Props) {
  const users = form.assignable.value;
  const chosen = form.assignees.value;
  return (
    <div class="qa-menu">
      <div class="qa-menu-scroll">
        {users.length === 0 ? <Empty text="No assignable members" /> : null}
        {users.map((u) => (
          <button
            type="button"
            key={u.id}
            class="qa-opt-row"
            onClick={() => form.toggleAssignee(String(u.id))}
          >
            <span class="qa-avatar">{initials(u.display_name, u.email)}</span>
            <span class="qa-opt-main">{userName(u)}</span>
            <Check on={chosen.includes(String(u.id))} />
          </button>
        ))}
      </div>
    </div>
  );
}

function DateMenu({ form }: Props) {
  const now = new Date();
  return (
    <div class="qa-menu">
      <div class="qa-date-quick">
        <button type="button" class="qa-chip" onClick={() => form.pickDate(todayText(now))}>
          Today
        </button>
        <button type="button" class="qa-chip" onClick={() => form.pickDate(tomorrowText(now))}>
          Tomorrow
        </button>
        <button type="button" class="qa-chip" onClick={() => form.pickDate(null)}>
          No date
        </button>
        <input
          type="date"
          class="qa-date-input"
          aria-label="Work date"
          value={form.workDate.value ?? ""}
          onInput={(e) => form.setWorkDate(e.currentTarget.value)}
        />
      </div>
    </div>
  );
}

function LabelsMenu({ form }: Props) {
  const search = useFocusOnOpen<HTMLInputElement>();
  const list = form.selected.value;
  const query = form.labelSearch.value;
  const groups = list ? filterLabelGroups(form.labelGroups.value, query) : [];
  const chosen = form.chosenLabels.value;
  let note = "";
  if (!list) note = "Pick a list to see its labels";
  else if (groups.length === 0)
    note = query.trim() !== "" ? "No labels match" : "No labels in this workspace yet";
  return (
    <div class="qa-menu">
      <input
        ref={search}
        class="qa-search"
        placeholder={list ? `Search labels in ${list.name}…` : "Search labels…"}
        value={query}
        onInput={(e) => form.setLabelSearch(e.currentTarget.value)}
      />
      <div class="qa-menu-scroll">
        {note ? <Empty text={note} /> : null}
        {groups.map((g) => (
          <div key={g.group.id} class="qa-group">
            <div class="qa-grouphead">{g.group.name}</div>
            {g.labels.map((label) => (
              <button type="button" key={label.id} class="qa-opt-row" onClick={() => form.toggleLabel(label)}>
                <Dot color={label.color || DEFAULT_LABEL_COLOR} />
                <span class="qa-opt-main">{label.name}</span>
                <Check on={chosen.some((l) => l.id === label.id)} />
              </button>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

const DURATION_TEXTS: Record<DurationKind, { heading: string; hint: string }> = {
  logged: { heading: "Time already logged", hint: "Adds a time entry when you create the task." },
  estimate: { heading: "Time estimate", hint: "1d = 8h · 1w = 5d" },
};

function DurationMenu({ form, kind }: Props & { kind: DurationKind }) {
  const field = useFocusOnOpen<HTMLInputElement>();
  const text = (kind === "logged" ? form.logged : form.estimate).value;
  const invalid = isDurationInvalid(text);
  const { heading, hint } = DURATION_TEXTS[kind];
  return (
    <div class="qa-menu qa-duration-menu">
      <div class="qa-duration-heading">{heading}</div>
      <input
        ref={field}
        class={`qa-duration-input${invalid ? " invalid" : ""}`}
        placeholder="1 hour 20 minutes"
        aria-label={heading}
        aria-invalid={invalid}
        value={text}
        onInput={(e) => form.setDuration(kind, e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.isComposing) {
            e.preventDefault();
            form.closeMenu();
          }
        }}
      />
      <div class="qa-duration-hint">{hint} · Try 1h 20m or 1:20.</div>
      <div class="qa-duration-readback">{durationReadBack(text)}</div>
    </div>
  );
}

/** The open menu, if any. */
export function OpenMenu({ form }: Props) {
  switch (form.openMenu.value) {
    case "list":
      return <ListPickerMenu form={form} />;
    case "priority":
      return <PriorityMenu form={form} />;
    case "assignee":
      return <AssigneeMenu form={form} />;
    case "date":
      return <DateMenu form={form} />;
    case "labels":
      return <LabelsMenu form={form} />;
    case "logged":
      return <DurationMenu key="logged" form={form} kind="logged" />;
    case "estimate":
      return <DurationMenu key="estimate" form={form} kind="estimate" />;
    default:
      return null;
  }
}
