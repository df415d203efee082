// The quick-add form: its state, the edits the panel offers, the loading of
// the selected list's people and labels, and the submission that creates the
// task and its extras one call at a time without ever creating it twice.
// What the user entered is never lost: a submission that failed (or is still
// under way) stays in the form as a draft that the next show brings back, and
// a task the service cannot be reached for goes to the outbox.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { Json } from "../bridge/commands";
import { NetworkError, ServiceError, type Label, type LabelGroup, type TaskClient } from "../session/client";
import type { SessionRecord } from "../session/session";
import type { Attachments } from "./attachments";
import type { ListDirectory } from "./directory";
import { positiveMinutes } from "./durations";
import type { Hider } from "./hider";
import type { KeptFiles } from "./kept";
import { buildChipRow, type Chip, type ListRef } from "./lists";
import type { AssignableUser } from "./people";
import type { ListPicker } from "./picker";
import type { PriorityValue } from "./pills";
import type { Recents } from "./recents";
import type { Outbox } from "./outbox";
import {
  MSG_NO_TASK_ID,
  newSubmission,
  progressOf,
  sendAttempt,
  type AttemptRequest,
  type Submission,
} from "./submission";
import type { Uploads } from "./uploads";

export type MenuName = "list" | "assignee" | "priority" | "date" | "labels" | "logged" | "estimate";
export type SubmitStatus = "idle" | "saving" | "done" | "queued" | "error";
export type DurationKind = "logged" | "estimate";

export const HIDE_AFTER_ADD_MS = 550;

export const MSG_SIGN_IN = "Sign in below to add tasks.";
export const MSG_BAD_DURATION = "Enter a positive duration, such as 1h 20m or 1 hour 20 minutes.";
export const MSG_NO_LIST = "Could not resolve your list. Try again.";
export const MSG_ADD_FAILED = "Could not add task";
export const MSG_QUEUED = "Queued: will be added when the service is back";
/** Added to the reason of a draft whose create may have arrived, where a retry could add it twice. */
export const MSG_MAY_EXIST = "it may have reached the service: check your list first";

/** The status line of a draft brought back: why it is not on the service yet. */
export function notAddedYet(reason: string): string {
  return `Not added yet: ${reason.replace(/[.\s]+$/, "")}. Enter to retry`;
}

export type FormClient = Pick<
  TaskClient,
  | "listAssignableUsers"
  | "listLabels"
  | "createTask"
  | "setTaskFocus"
  | "addTaskLabel"
  | "setTaskStatus"
  | "createTimeEntry"
  | "reachable"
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
  outbox: Pick<Outbox, "queue">;
  kept: KeptFiles;
  /** Whether the service handles a create sent again under its key once. */
  idempotencyKeys: () => boolean;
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
  const { client, session, lists, picker, recents, attachments, uploads, hider, outbox, kept } = deps;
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
  /** Why the last submission did not get the task added; null when no draft stands. */
  const draft = signal<string | null>(null);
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

  /**
   * The reset of a show: a draft (a submission under way or failed) stays as
   * it is, saying why it is not added yet; otherwise every field returns to
   * its empty value (the list and its loaded people and labels stay).
   * Returns whether a draft was kept.
   */
  function resetForShow(): boolean {
    setMenu(null);
    labelSearch.value = "";
    const reason = draft.peek();
    if (submission.running || reason !== null) {
      status.value = submission.running ? "saving" : "error";
      message.value = submission.running || reason === null ? "" : notAddedYet(reason);
      return true;
    }
    clearFields();
    return false;
  }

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
    draft.value = null;
    submission.detached = true;
    submission = newSubmission();
    chosenLabels.value = [];
    labelSearch.value = "";
    completeOnAdd.value = false;
    startTimer.value = false;
    logged.value = "";
    estimate.value = "";
  }

  /**
   * The signed-in user as assignee and the personal list selected (a kept
   * draft keeps its own), recents read again, the title focused.
   */
  function aimAfterReset(draftKept = false): void {
    if (!draftKept) {
      const user = me();
      assignees.value = user !== null ? [user] : [];
      const personal = personalCopy.peek();
      if (personal) selectList(personal);
    }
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
    draft.value = text;
  }

  /** Drops the draft: the form starts afresh (a submission under way finishes on its own). */
  function discard(): void {
    clearFields();
    attachments.reset();
    aimAfterReset();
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
      } catch (err) {
        if (sub.detached) return;
        if (await unreachable(err)) await queueTask(sub, asked, null);
        else fail(MSG_NO_LIST);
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
      labels: chosenLabels.peek().map((l) => ({ id: l.id, name: l.name })),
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
        console.warn("[quick-add] a discarded task failed:", text);
        return;
      }
      if (!sub.created && (await unreachable(err))) return queueTask(sub, request, request.target);
      // Without keys, a create that got no answer may be on the service: the user checks first.
      const mayExist = !sub.created && !(err instanceof ServiceError) && !deps.idempotencyKeys();
      fail(mayExist ? `${text}; ${MSG_MAY_EXIST}` : text);
      // The draft's files are kept as copies: the originals may be moved before the retry.
      attachments.keepCopies(kept).catch((e: unknown) => {
        console.warn("[quick-add] the draft's files could not be copied:", messageOf(e));
      });
      // the title field was disabled while saving: give it the keys back for another Enter
      requestTitleFocus();
      return;
    }
    if (!shown()) return;
    draft.value = null;
    status.value = "done";
    hider.hideLater(HIDE_AFTER_ADD_MS);
  }

  /**
   * A request that got no answer surely did not arrive when the service does
   * not answer at all now either. (When it does, the connection broke after
   * the request may have arrived: the user decides, and a retry is safe where
   * the service honours idempotency keys.)
   */
  async function unreachable(err: unknown): Promise<boolean> {
    return err instanceof NetworkError && !(await client.reachable());
  }

  /** Puts the task into the outbox and hides as after an add; failing that, it stays a draft. */
  async function queueTask(
    sub: Submission,
    request: Omit<AttemptRequest, "target">,
    target: ListRef | null,
  ): Promise<void> {
    const files = attachments.pending.peek();
    try {
      await outbox.queue({
        key: sub.key,
        userId: me(),
        target,
        task: request.task,
        focus: request.focus,
        labels: request.labels,
        complete: request.complete,
        loggedSeconds: request.loggedSeconds,
        loggedAt: request.loggedAt ?? now(),
        files: files.map((a) =>
          a.keptId === undefined
            ? a.file
            : { keptId: a.keptId, name: a.file.name, type: a.file.type, size: a.file.size },
        ),
        progress: progressOf(sub),
      });
    } catch (err) {
      fail(`Not queued: ${messageOf(err) || MSG_ADD_FAILED}`);
      requestTitleFocus();
      return;
    }
    // The outbox has the task and its files now: the form lets go of them
    // (what it shows stays until the next show, as after an add).
    for (const att of attachments.take()) attachments.releasePreview(att);
    draft.value = null;
    sub.detached = true;
    submission = newSubmission();
    status.value = "queued";
    message.value = MSG_QUEUED;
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
    draft,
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
    discard,
    resolvePersonalList,
    resetForShow,
    aimAfterReset,
    requestTitleFocus,
  };
}
