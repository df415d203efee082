// The list picker behind "More…": shows the cached directory at once, asks for
// a fresh one, and ignores answers that arrive after it has been closed.
import { computed, signal, type ReadonlySignal } from "@preact/signals";
import type { ListDirectory } from "./directory";
import { filterDirectory, type ListDirectoryEntry } from "./lists";

export interface ListPicker {
  readonly search: ReadonlySignal<string>;
  /** The directory on screen, or null while there is none. */
  readonly directory: ReadonlySignal<ListDirectoryEntry[] | null>;
  readonly error: ReadonlySignal<string>;
  /** The entries that match the search, in directory order. */
  readonly shown: ReadonlySignal<ListDirectoryEntry[]>;
  /** The one line shown instead of rows, or "" when rows are shown. */
  readonly note: ReadonlySignal<string>;
  setSearch(text: string): void;
  open(): void;
  close(): void;
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === "string" ? err : "";
}

export function createListPicker(lists: ListDirectory): ListPicker {
  const search = signal("");
  const directory = signal<ListDirectoryEntry[] | null>(null);
  const error = signal("");
  let generation = 0;

  const shown = computed(() => filterDirectory(directory.value ?? [], search.value));
  const note = computed(() => {
    if (error.value) return error.value;
    if (directory.value === null) return "Loading lists…";
    if (shown.value.length === 0) return "No lists found";
    return "";
  });

  return {
    search,
    directory,
    error,
    shown,
    note,
    setSearch(text) {
      search.value = text;
    },
    open() {
      const mine = ++generation;
      search.value = "";
      error.value = "";
      directory.value = lists.cached();
      lists.getListDirectory().then(
        (entries) => {
          if (mine === generation) directory.value = entries;
        },
        (err: unknown) => {
          if (mine !== generation || lists.cached() !== null) return;
          error.value = messageOf(err) || "Failed to load lists";
        },
      );
    },
    close() {
      generation++;
    },
  };
}
