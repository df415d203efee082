// The outbox's code is loaded only once it has something to do: a task to
// queue, or tasks or kept copies of files already waiting when the page
// starts. A normal add never needs it, so the quick-add panel's first load
// and the page's script heap go without it.
import { computed, signal } from "@preact/signals";
import type { Outbox, OutboxDeps } from "./outbox";

export const OUTBOX_FILE = "outbox.json";
/** The entries still to send, oldest first. */
export const QUEUED_KEY = "queued";
/** Entries that cannot be sent, each with its reason: kept for the user, never sent. */
export const ASIDE_KEY = "setAside";

/** The outbox of ./outbox, its code loaded on first need. */
export function createLazyOutbox(deps: OutboxDeps): Outbox {
  const loaded = signal<Outbox | null>(null);
  let loading: Promise<Outbox> | null = null;
  const load = () =>
    (loading ??= import("./outbox").then(
      ({ createOutbox }) => (loaded.value = createOutbox(deps)),
      (err: unknown) => {
        loading = null; // a later need tries again
        throw err;
      },
    ));

  /** Whether the file holds no entry (nor a damaged queue) and no kept copy is left over. */
  async function nothingWaits(): Promise<boolean> {
    try {
      const queued = await (await deps.open()).get(QUEUED_KEY);
      const empty = queued === undefined || (Array.isArray(queued) && queued.length === 0);
      return empty && (await deps.kept.list()).length === 0;
    } catch {
      return false; // the outbox itself says what it cannot read
    }
  }

  return {
    waiting: computed(() => loaded.value?.waiting.value ?? 0),
    queue: async (request) => (await load()).queue(request),
    send: async () => (await load()).send(),
    async start() {
      if (!(await nothingWaits())) await (await load()).start();
    },
    stop: () => loaded.peek()?.stop(),
  };
}
