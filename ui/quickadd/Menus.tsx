// The form's drop-down menus, each the keyboard pattern that fits it: the list
// picker and the labels are a search field over a list box (arrows move,
// Enter chooses, typing filters); priority and people are menus of radio and
// check items (arrows, Home/End and type-ahead move, Enter or Space chooses);
// the date and the two durations are small dialogs. A menu scrolls into view
// and takes the keyboard when it opens; the chosen state is exposed as state,
// the check glyphs are only drawn.
import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { todayText, tomorrowText } from "./dates";
import { durationReadBack, isDurationInvalid } from "./durations";
import type { DurationKind, MenuName, QuickAddForm } from "./form";
import { DEFAULT_LABEL_COLOR, filterLabelGroups, type Label } from "./labels";
import { entryPlace } from "./lists";
import { createTypeAhead, isNavKey, navIndex, typeAheadIndex, typedChar } from "./menu-nav";
import { initials, userName } from "./people";
import { PRIORITIES } from "./pills";

type Props = { form: QuickAddForm };

/** The id of a menu's box, for the `aria-controls` of the pill that opens it. */
export const menuId = (name: MenuName) => `qa-menu-${name}`;

/**
 * When the menu opens: its box scrolled into view (at any zoom), then the
 * keyboard given to `target` (the box itself when there is none) and that
 * scrolled into view too.
 */
function useOpening(box: RefObject<HTMLElement | null>, target: () => HTMLElement | null | undefined) {
  // As soon as the menu is drawn, before the next key press is handled: typing
  // right after the key that opened it goes to the menu.
  useLayoutEffect(() => {
    box.current?.scrollIntoView({ block: "nearest" });
    const el = target() ?? box.current;
    el?.focus({ preventScroll: true });
    el?.scrollIntoView({ block: "nearest" });
  }, []);
}

function Check({ on }: { on: boolean }) {
  return on ? (
    <span class="qa-check" aria-hidden="true">
      ✓
    </span>
  ) : null;
}

function Dot({ color }: { color: string }) {
  return <span class="qa-dot" style={{ background: color }} />;
}

function Empty({ text }: { text: string }) {
  return <div class="qa-menu-empty">{text}</div>;
}

/** The active option of a list box under a search field: kept in range, reset when the search changes. */
function useActiveOption(count: number, search: string) {
  const [active, setActive] = useState(0);
  useEffect(() => setActive(0), [search]);
  const current = count === 0 ? -1 : Math.min(active, count - 1);
  return [current, setActive] as const;
}

/** Arrow keys of a search field over `count` options; Enter chooses the active one. */
function comboKeys(
  e: KeyboardEvent,
  active: number,
  count: number,
  setActive: (i: number) => void,
  choose: () => void,
) {
  if (e.isComposing) return;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    setActive(navIndex(e.key, active, count));
  } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey && active >= 0) {
    e.preventDefault();
    choose();
  }
}

/** Keeps the active option of a list box visible inside its scrolling part. */
function useActiveInView(id: string | undefined) {
  useEffect(() => {
    if (id) document.getElementById(id)?.scrollIntoView({ block: "nearest" });
  }, [id]);
}

function ListPickerMenu({ form }: Props) {
  const picker = form.picker;
  const box = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  useOpening(box, () => search.current);
  const note = picker.note.value;
  const entries = picker.error.value ? [] : picker.shown.value;
  const [active, setActive] = useActiveOption(entries.length, picker.search.value);
  const optionId = (i: number) => `qa-list-opt-${i}`;
  const activeId = active >= 0 ? optionId(active) : undefined;
  useActiveInView(activeId);
  const choose = (i: number) => {
    const entry = entries[i];
    if (entry) form.chooseList({ id: entry.id, name: entry.name });
  };
  return (
    <div class="qa-menu" id={menuId("list")} ref={box}>
      <input
        ref={search}
        class="qa-search"
        role="combobox"
        aria-label="Search lists"
        aria-autocomplete="list"
        aria-expanded={entries.length > 0}
        aria-controls={entries.length > 0 ? "qa-list-options" : undefined}
        aria-activedescendant={activeId}
        placeholder="Search lists…"
        value={picker.search.value}
        onInput={(e) => picker.setSearch(e.currentTarget.value)}
        onKeyDown={(e) => comboKeys(e, active, entries.length, setActive, () => choose(active))}
      />
      <div class="qa-menu-scroll">
        {note ? <Empty text={note} /> : null}
        {entries.length > 0 ? (
          <div role="listbox" id="qa-list-options" aria-label="Lists">
            {entries.map((entry, i) => (
              <div
                key={entry.id}
                id={optionId(i)}
                role="option"
                aria-selected={i === active}
                class={`qa-opt${i === active ? " active" : ""}`}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(i)}
              >
                <span class="qa-opt-main">{entry.name}</span>
                <span class="qa-opt-sub">{entryPlace(entry)}</span>
              </div>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}

interface MenuItem {
  key: string;
  /** What type-ahead matches. */
  name: string;
  checked: boolean;
  choose: () => void;
  children: ComponentChildren;
}

/**
 * A menu of radio or check items with one tab stop: arrows, Home and End move,
 * typing jumps to the next item starting with what was typed, Enter or Space
 * chooses. It opens on the checked item (the first when none is).
 */
function ItemMenu(props: {
  name: MenuName;
  label: string;
  role: "menuitemradio" | "menuitemcheckbox";
  items: MenuItem[];
}) {
  const { items } = props;
  const box = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const [active, setActive] = useState(() =>
    Math.max(
      0,
      items.findIndex((item) => item.checked),
    ),
  );
  const typeAhead = useMemo(() => createTypeAhead(), []);
  useOpening(box, () => buttons.current[active]);
  const moveTo = (i: number) => {
    if (i < 0) return;
    setActive(i);
    buttons.current[i]?.focus();
  };
  return (
    <div class="qa-menu" id={menuId(props.name)} ref={box}>
      <div
        class="qa-menu-scroll"
        role="menu"
        aria-label={props.label}
        onKeyDown={(e) => {
          if (isNavKey(e.key)) {
            e.preventDefault();
            moveTo(navIndex(e.key, active, items.length));
            return;
          }
          const char = typedChar(e);
          if (char !== null) {
            e.preventDefault();
            moveTo(
              typeAheadIndex(
                items.map((item) => item.name),
                active,
                typeAhead(char),
              ),
            );
          }
        }}
      >
        {items.map((item, i) => (
          <button
            type="button"
            key={item.key}
            ref={(el) => {
              buttons.current[i] = el;
            }}
            role={props.role}
            aria-checked={item.checked}
            tabIndex={i === active ? 0 : -1}
            class="qa-opt-row"
            onFocus={() => setActive(i)}
            onClick={item.choose}
          >
            {item.children}
          </button>
        ))}
      </div>
    </div>
  );
}

function PriorityMenu({ form }: Props) {
  const items = PRIORITIES.map((p) => ({
    key: p.value,
    name: p.label,
    checked: form.priority.value === p.value,
    choose: () => form.setPriority(p.value),
    children: (
      <>
        <Dot color={p.color} />
        <span class="qa-opt-main">{p.label}</span>
        <Check on={form.priority.value === p.value} />
      </>
    ),
  }));
  return <ItemMenu name="priority" label="Priority" role="menuitemradio" items={items} />;
}

function AssigneeMenu({ form }: Props) {
  const users = form.assignable.value;
  const chosen = form.assignees.value;
  const box = useRef<HTMLDivElement>(null);
  useOpening(box, () => null);
  if (users.length === 0) {
    return (
      <div
        class="qa-menu"
        id={menuId("assignee")}
        ref={box}
        role="group"
        aria-label="Assignees"
        tabIndex={-1}
      >
        <div class="qa-menu-scroll">
          <Empty text="No assignable members" />
        </div>
      </div>
    );
  }
  const items = users.map((u) => {
    const id = String(u.id);
    const on = chosen.includes(id);
    return {
      key: id,
      name: userName(u),
      checked: on,
      choose: () => form.toggleAssignee(id),
      children: (
        <>
          <span class="qa-avatar" aria-hidden="true">
            {initials(u.display_name, u.email)}
          </span>
          <span class="qa-opt-main">{userName(u)}</span>
          <Check on={on} />
        </>
      ),
    };
  });
  return <ItemMenu name="assignee" label="Assignees" role="menuitemcheckbox" items={items} />;
}

function DateMenu({ form }: Props) {
  const now = new Date();
  const date = form.workDate.value;
  const chips: Array<{ text: string; value: string | null }> = [
    { text: "Today", value: todayText(now) },
    { text: "Tomorrow", value: tomorrowText(now) },
    { text: "No date", value: null },
  ];
  const box = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const current = chips.findIndex((c) => c.value === date);
  useOpening(box, () => buttons.current[Math.max(0, current)]);
  return (
    <div class="qa-menu" id={menuId("date")} ref={box} role="dialog" aria-label="Work date">
      <div
        class="qa-date-quick"
        onKeyDown={(e) => {
          // Arrows move between the three quick choices (the date field keeps its own).
          const at = buttons.current.indexOf(e.target as HTMLButtonElement);
          if (at < 0) return;
          const key = { ArrowRight: "ArrowDown", ArrowLeft: "ArrowUp" }[e.key] ?? e.key;
          if (!isNavKey(key)) return;
          e.preventDefault();
          buttons.current[navIndex(key, at, chips.length)]?.focus();
        }}
      >
        {chips.map((chip, i) => (
          <button
            type="button"
            key={chip.text}
            ref={(el) => {
              buttons.current[i] = el;
            }}
            class="qa-chip"
            aria-pressed={i === current}
            onClick={() => form.pickDate(chip.value)}
          >
            {chip.text}
          </button>
        ))}
        <input
          type="date"
          class="qa-date-input"
          aria-label="Work date"
          value={date ?? ""}
          onInput={(e) => form.setWorkDate(e.currentTarget.value)}
        />
      </div>
    </div>
  );
}

function LabelsMenu({ form }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  useOpening(box, () => search.current);
  const list = form.selected.value;
  const query = form.labelSearch.value;
  const groups = list ? filterLabelGroups(form.labelGroups.value, query) : [];
  const chosen = form.chosenLabels.value;
  const visible: Label[] = groups.flatMap((g) => g.labels);
  const [active, setActive] = useActiveOption(visible.length, query);
  const optionId = (i: number) => `qa-label-opt-${i}`;
  const activeId = active >= 0 ? optionId(active) : undefined;
  useActiveInView(activeId);
  let note = "";
  if (!list) note = "Pick a list to see its labels";
  else if (groups.length === 0)
    note = query.trim() !== "" ? "No labels match" : "No labels in this workspace yet";
  let index = 0;
  return (
    <div class="qa-menu" id={menuId("labels")} ref={box}>
      <input
        ref={search}
        class="qa-search"
        role="combobox"
        aria-label="Search labels"
        aria-autocomplete="list"
        aria-expanded={visible.length > 0}
        aria-controls={visible.length > 0 ? "qa-label-options" : undefined}
        aria-activedescendant={activeId}
        placeholder={list ? `Search labels in ${list.name}…` : "Search labels…"}
        value={query}
        onInput={(e) => form.setLabelSearch(e.currentTarget.value)}
        onKeyDown={(e) =>
          comboKeys(e, active, visible.length, setActive, () => {
            const label = visible[active];
            if (label) form.toggleLabel(label);
          })
        }
      />
      <div class="qa-menu-scroll">
        {note ? <Empty text={note} /> : null}
        {groups.length > 0 ? (
          <div role="listbox" id="qa-label-options" aria-label="Labels" aria-multiselectable="true">
            {groups.map((g) => (
              <div key={g.group.id} class="qa-group" role="group" aria-labelledby={`qa-group-${g.group.id}`}>
                <div class="qa-grouphead" id={`qa-group-${g.group.id}`}>
                  {g.group.name}
                </div>
                {g.labels.map((label) => {
                  const i = index++;
                  const on = chosen.some((l) => l.id === label.id);
                  return (
                    <div
                      key={label.id}
                      id={optionId(i)}
                      role="option"
                      aria-selected={on}
                      class={`qa-opt-row${i === active ? " active" : ""}`}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => {
                        setActive(i);
                        form.toggleLabel(label);
                      }}
                    >
                      <Dot color={label.color || DEFAULT_LABEL_COLOR} />
                      <span class="qa-opt-main">{label.name}</span>
                      <Check on={on} />
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}

const DURATION_TEXTS: Record<DurationKind, { heading: string; hint: string }> = {
  logged: { heading: "Time already logged", hint: "Adds a time entry when you create the task." },
  estimate: { heading: "Time estimate", hint: "1d = 8h · 1w = 5d" },
};

function DurationMenu({ form, kind }: Props & { kind: DurationKind }) {
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  useOpening(box, () => field.current);
  const text = (kind === "logged" ? form.logged : form.estimate).value;
  const invalid = isDurationInvalid(text);
  const { heading, hint } = DURATION_TEXTS[kind];
  return (
    <div
      class="qa-menu qa-duration-menu"
      id={menuId(kind)}
      ref={box}
      role="dialog"
      aria-labelledby={`qa-${kind}-heading`}
    >
      <div class="qa-duration-heading" id={`qa-${kind}-heading`}>
        {heading}
      </div>
      <input
        ref={field}
        class={`qa-duration-input${invalid ? " invalid" : ""}`}
        placeholder="1 hour 20 minutes"
        aria-label={heading}
        aria-invalid={invalid}
        aria-describedby={`qa-${kind}-readback qa-${kind}-hint`}
        value={text}
        onInput={(e) => form.setDuration(kind, e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.isComposing) {
            e.preventDefault();
            form.closeMenu();
          }
        }}
      />
      <div class="qa-duration-hint" id={`qa-${kind}-hint`}>
        {hint} · Try 1h 20m or 1:20.
      </div>
      <div class="qa-duration-readback" id={`qa-${kind}-readback`}>
        {durationReadBack(text)}
      </div>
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
