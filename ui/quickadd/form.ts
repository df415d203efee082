// The quick-add form: its state, the edits the panel offers, the loading of
// the selected list's people and labels, and the submission that creates the
// task and its extras one call at a time without ever creating it twice.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { Json } from "../bridge/commands";
import type { Label, LabelGroup, TaskClient } from "../session/client";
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
import {
  MSG_NO_TASK_ID,
  newSubmission,
  sendAttempt,
  type AttemptRequest,
  type Submission,
} from "./submission";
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

  /** The task this form is adding; a reset detaches it and starts a new one. */
  let submission: Submission = newSubmission();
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
    submission.detached = true;
    submission = newSubmission();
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
    const sub = submission;
    const trimmedTitle = title.peek().trim();
    if (trimmedTitle === "" || sub.running) return;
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

    sub.running = true;
    try {
      // Read before the first wait: a reset may empty the form meanwhile.
      const asked = askedNow(trimmedTitle, loggedMinutes, estimateMinutes);
      const chosenList = selected.peek();
      let target: ListRef;
      try {
        target = chosenList ?? (await lists.resolvePersonal());
      } catch {
        if (!sub.detached) fail(MSG_NO_LIST);
        return;
      }
      await attempt(sub, { ...asked, target }, chosenList === null);
    } finally {
      sub.running = false;
    }
  }

  /** What the form asks for at this moment, but the list. */
  function askedNow(
    trimmedTitle: string,
    loggedMinutes: number | null,
    estimateMinutes: number | null,
  ): Omit<AttemptRequest, "target"> {
    const chosenPriority = priority.peek();
    return {
      task: {
        title: trimmedTitle,
        description: description.peek().trim() || null,
        priority: chosenPriority === "none" ? null : chosenPriority,
        work_date: workDate.peek(),
        assignee_ids: assignees.peek().length > 0 ? [...assignees.peek()] : null,
        time_estimate: estimateMinutes,
        start_timer: startTimer.peek(),
      },
      focus: focusStar.peek(),
      labelIds: chosenLabels.peek().map((l) => l.id),
      complete: completeOnAdd.peek(),
      loggedSeconds: loggedMinutes === null ? null : loggedMinutes * 60,
      files: attachments.pending.peek(),
    };
  }

  /** Sends one attempt; only a submission the form still shows changes the form. */
  async function attempt(
    sub: Submission,
    request: AttemptRequest,
    personalByDefault: boolean,
  ): Promise<void> {
    const shown = () => !sub.detached;
    if (shown()) {
      status.value = "saving";
      message.value = "";
    }
    try {
      await sendAttempt(sub, request, {
        client,
        recents,
        personalListId: () => lists.personal.peek()?.id ?? null,
        now,
      });
      const files = shown() ? attachments.pending.peek() : request.files;
      if (files.length > 0) {
        if (sub.taskId === null) throw new Error(MSG_NO_TASK_ID);
        if (shown()) attachments.take();
        void uploads.startUploadJob(sub.taskId, request.task.title, files);
      }
    } catch (err) {
      if (personalByDefault) lists.forgetPersonal();
      lists.clearListDirectoryCache();
      const text = messageOf(err) || MSG_ADD_FAILED;
      if (!shown()) {
        console.warn("[quick-add] a task submitted before the panel was shown again failed:", text);
        return;
      }
      fail(text);
      // the title field was disabled while saving: give it the keys back for another Enter
      requestTitleFocus();
      return;
    }
    if (!shown()) return;
    status.value = "done";
    hider.hideLater(HIDE_AFTER_ADD_MS);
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
