// The quick-add form: its state, the edits the panel offers, the loading of
// the selected list's people and labels, and the submission that creates the
// task and its extras one call at a time without ever creating it twice.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { Json } from "../bridge/commands";
import type { Label, LabelGroup, TaskClient, TaskCreationRecord } from "../session/client";
import type { SessionRecord } from "../session/session";
import type { Attachments } from "./attachments";
import type { ListDirectory } from "./directory";
import { positiveMinutes } from "./durations";
import type { Hider } from "./hider";
import { buildChipRow, type Chip, type ListRef } from "./lists";
import type { AssignableUser } from "./people";
import type { ListPicker } from "./picker";
import type { PriorityValue } from "./pills";
import type { Recents } from "./recents";
import type { Uploads } from "./uploads";

export type MenuName = "list" | "assignee" | "priority" | "date" | "labels" | "logged" | "estimate";
export type SubmitStatus = "idle" | "saving" | "done" | "error";
export type DurationKind = "logged" | "estimate";

export const HIDE_AFTER_ADD_MS = 550;

export const MSG_SIGN_IN = "Sign in below to add tasks.";
export const MSG_BAD_DURATION = "Enter a positive duration, such as 1h 20m or 1 hour 20 minutes.";
export const MSG_NO_LIST = "Could not resolve your list. Try again.";
export const MSG_ADD_FAILED = "Could not add task";

export type FormClient = Pick<
  TaskClient,
  | "listAssignableUsers"
  | "listLabels"
  | "createTask"
  | "setTaskFocus"
  | "addTaskLabel"
  | "setTaskStatus"
  | "createTimeEntry"
>;

export interface FormDeps {
  client: FormClient;
  session: { snapshot(): SessionRecord };
  lists: ListDirectory;
  picker: ListPicker;
  recents: Recents;
  attachments: Attachments;
  uploads: Pick<Uploads, "startUploadJob">;
  hider: Hider;
  now?: () => number;
}

/** The signed-in user's id as the form compares and sends it, or null. */
export function userIdText(id: Json): string | null {
  if (typeof id === "string" && id !== "") return id;
  if (typeof id === "number") return String(id);
  return null;
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === "string" ? err : "";
}

export type QuickAddForm = ReturnType<typeof createQuickAddForm>;

export function createQuickAddForm(deps: FormDeps) {
  const { client, session, lists, picker, recents, attachments, uploads, hider } = deps;
  const now = deps.now ?? Date.now;

  const title = signal("");
  const description = signal("");
  const descriptionOpen = signal(false);
  const priority = signal<PriorityValue>("none");
  const workDate = signal<string | null>(null);
  const focusStar = signal(false);
  const selected = signal<ListRef | null>(null);
  /** The form's copy of the last resolved personal list (the chip row's first chip). */
  const personalCopy = signal<ListRef | null>(null);
  const recentLists = signal<ListRef[]>([]);
  const assignable = signal<AssignableUser[]>([]);
  const assignees = signal<string[]>([]);
  const labelGroups = signal<LabelGroup[]>([]);
  const labelSearch = signal("");
  const chosenLabels = signal<Label[]>([]);
  const completeOnAdd = signal(false);
  const startTimer = signal(false);
  const logged = signal("");
  const estimate = signal("");
  const openMenu = signal<MenuName | null>(null);
  const status = signal<SubmitStatus>("idle");
  const message = signal("");
  /** Bumped whenever the title field should take the keyboard focus. */
  const titleFocus = signal(0);

  let createdTask: string | null = null;
  let timeEntrySent = false;
  /** A submission is between its checks and its end (covers the list resolution before `saving`). */
  let submitting = false;
  /** Counts changes of the selected list's id; a load answers only for its own. */
  let listGeneration = 0;

  const chips: ReadonlySignal<Chip[]> = computed(() =>
    buildChipRow({
      personal: personalCopy.value,
      sharedPersonalId: lists.personal.value?.id ?? null,
      recents: recentLists.value,
      selected: selected.value,
    }),
  );

  const me = () => userIdText(session.snapshot().userId);

  function selectList(ref: ListRef | null): void {
    const before = selected.peek()?.id ?? null;
    selected.value = ref;
    const id = ref?.id ?? null;
    if (id === before) return;
    const mine = ++listGeneration;
    if (id === null) {
      assignable.value = [];
      labelGroups.value = [];
      chosenLabels.value = [];
      return;
    }
    chosenLabels.value = [];
    labelSearch.value = "";
    const current = () => mine === listGeneration;
    client.listAssignableUsers(id).then(
      (users) => {
        if (!current()) return;
        const list = Array.isArray(users) ? users : [];
        assignable.value = list;
        const user = me();
        assignees.value = user !== null && list.some((u) => String(u.id) === user) ? [user] : [];
      },
      () => {
        if (!current()) return;
        assignable.value = [];
        assignees.value = [];
      },
    );
    client.listLabels(id).then(
      (reply) => {
        if (current()) labelGroups.value = Array.isArray(reply?.groups) ? reply.groups : [];
      },
      () => {
        if (current()) labelGroups.value = [];
      },
    );
  }

  function setMenu(menu: MenuName | null): void {
    const before = openMenu.peek();
    if (before === menu) return;
    if (before === "list") picker.close();
    openMenu.value = menu;
    if (menu === "list") picker.open();
  }

  function toggleMenu(menu: MenuName): void {
    setMenu(openMenu.peek() === menu ? null : menu);
  }

  /** Makes the personal list known and aims the form at it when nothing is selected; failures are silent. */
  async function resolvePersonalList(): Promise<void> {
    try {
      const ref = await lists.resolvePersonal();
      personalCopy.value = lists.personal.peek();
      if (selected.peek() === null) selectList(ref);
    } catch {
      // the form simply has no personal list until the next attempt
    }
  }

  /** Returns every field to its empty value (the list and its loaded people and labels stay). */
  function clearFields(): void {
    title.value = "";
    description.value = "";
    descriptionOpen.value = false;
    priority.value = "none";
    workDate.value = null;
    focusStar.value = false;
    setMenu(null);
    status.value = "idle";
    message.value = "";
    createdTask = null;
    timeEntrySent = false;
    chosenLabels.value = [];
    labelSearch.value = "";
    completeOnAdd.value = false;
    startTimer.value = false;
    logged.value = "";
    estimate.value = "";
  }

  /** The signed-in user as assignee, the personal list selected, recents read again, the title focused. */
  function aimAfterReset(): void {
    const user = me();
    assignees.value = user !== null ? [user] : [];
    const personal = personalCopy.peek();
    if (personal) selectList(personal);
    recents.readRecentLists().then((refs) => {
      recentLists.value = refs;
    });
    requestTitleFocus();
  }

  function requestTitleFocus(): void {
    titleFocus.value = titleFocus.peek() + 1;
  }

  function fail(text: string): void {
    status.value = "error";
    message.value = text;
  }

  async function submit(): Promise<void> {
    const trimmedTitle = title.peek().trim();
    if (trimmedTitle === "" || status.peek() === "saving" || submitting) return;
    if (!session.snapshot().accessToken) return fail(MSG_SIGN_IN);

    const loggedText = logged.peek();
    const estimateText = estimate.peek();
    const loggedMinutes = positiveMinutes(loggedText);
    const estimateMinutes = positiveMinutes(estimateText);
    if (
      (loggedText.trim() !== "" && loggedMinutes === null) ||
      (estimateText.trim() !== "" && estimateMinutes === null)
    ) {
      return fail(MSG_BAD_DURATION);
    }

    submitting = true;
    try {
      const chosenList = selected.peek();
      let target: ListRef;
      if (chosenList) {
        target = chosenList;
      } else {
        try {
          target = await lists.resolvePersonal();
        } catch {
          return fail(MSG_NO_LIST);
        }
      }

      status.value = "saving";
      message.value = "";
      try {
        if (createdTask === null) {
          const record: TaskCreationRecord = {
            list_id: target.id,
            title: trimmedTitle,
            description: description.peek().trim() || null,
            priority: priority.peek() === "none" ? null : (priority.peek() as TaskCreationRecord["priority"]),
            work_date: workDate.peek(),
            assignee_ids: assignees.peek().length > 0 ? [...assignees.peek()] : null,
            time_estimate: estimateMinutes,
            start_timer: startTimer.peek(),
          };
          const task = await client.createTask(record);
          const taskId = task?.id;
          if (typeof taskId !== "string" || taskId === "") throw new Error(MSG_ADD_FAILED);
          createdTask = taskId;
          await extras(taskId);
          const personal = lists.personal.peek();
          if (!personal || personal.id !== target.id) void recents.recordRecentList(target);
        }
        if (loggedMinutes !== null && !timeEntrySent) {
          const seconds = loggedMinutes * 60;
          await client.createTimeEntry(createdTask, seconds, new Date(now() - seconds * 1000));
          timeEntrySent = true;
        }
      } catch (err) {
        if (!chosenList) lists.forgetPersonal();
        lists.clearListDirectoryCache();
        fail(messageOf(err) || MSG_ADD_FAILED);
        // the title field was disabled while saving: give it the keys back for another Enter
        requestTitleFocus();
        return;
      }

      const files = attachments.take();
      if (files.length > 0) void uploads.startUploadJob(createdTask, trimmedTitle, files);
      status.value = "done";
      hider.hideLater(HIDE_AFTER_ADD_MS);
    } finally {
      submitting = false;
    }
  }

  /** Focus, labels and completion: each failure is ignored and the next call still made. */
  async function extras(taskId: string): Promise<void> {
    const ignore = () => {};
    if (focusStar.peek()) await client.setTaskFocus(taskId, true).catch(ignore);
    for (const label of chosenLabels.peek()) await client.addTaskLabel(taskId, label.id).catch(ignore);
    if (completeOnAdd.peek()) await client.setTaskStatus(taskId, "done").catch(ignore);
  }

  return {
    // state, for drawing
    title,
    description,
    descriptionOpen,
    priority,
    workDate,
    focusStar,
    selected,
    personalCopy,
    recentLists,
    assignable,
    assignees,
    labelGroups,
    labelSearch,
    chosenLabels,
    completeOnAdd,
    startTimer,
    logged,
    estimate,
    openMenu,
    status,
    message,
    titleFocus,
    chips,
    picker,

    // edits
    setTitle(text: string) {
      title.value = text;
    },
    setDescription(text: string) {
      description.value = text;
    },
    toggleDescription() {
      descriptionOpen.value = !descriptionOpen.peek();
    },
    toggleMenu,
    closeMenu() {
      setMenu(null);
    },
    /** A chip or a picker row: selects the list and closes any open menu. */
    chooseList(ref: ListRef) {
      selectList({ id: ref.id, name: ref.name });
      setMenu(null);
    },
    setPriority(value: PriorityValue) {
      priority.value = value;
      setMenu(null);
    },
    /** A quick date chip: sets the date and closes the menu. */
    pickDate(date: string | null) {
      workDate.value = date;
      setMenu(null);
    },
    /** The calendar field: sets the date (empty clears it) and leaves the menu open. */
    setWorkDate(date: string) {
      workDate.value = date === "" ? null : date;
    },
    toggleFocusStar() {
      focusStar.value = !focusStar.peek();
    },
    toggleCompleteOnAdd() {
      completeOnAdd.value = !completeOnAdd.peek();
      startTimer.value = false;
    },
    toggleStartTimer() {
      startTimer.value = !startTimer.peek();
      completeOnAdd.value = false;
    },
    toggleAssignee(id: string) {
      const chosen = assignees.peek();
      assignees.value = chosen.includes(id) ? chosen.filter((a) => a !== id) : [...chosen, id];
    },
    toggleLabel(label: Label) {
      const chosen = chosenLabels.peek();
      chosenLabels.value = chosen.some((l) => l.id === label.id)
        ? chosen.filter((l) => l.id !== label.id)
        : [...chosen, { id: label.id, name: label.name, color: label.color ?? null }];
    },
    removeLabel(id: string) {
      chosenLabels.value = chosenLabels.peek().filter((l) => l.id !== id);
    },
    setLabelSearch(text: string) {
      labelSearch.value = text;
    },
    setDuration(kind: DurationKind, text: string) {
      (kind === "logged" ? logged : estimate).value = text;
      if (status.peek() === "error") {
        status.value = "idle";
        message.value = "";
      }
    },

    // lifecycle
    submit,
    resolvePersonalList,
    clearFields,
    aimAfterReset,
    requestTitleFocus,
  };
}
