// Each window loads all the code it runs at first before it draws: the code
// both windows share (Preact with its hooks and signals, the bridge, the
// session and its stores, sign-in, the live regions) and its own. Left to
// itself the bundler splits that code by the set of dynamic imports reaching
// each module, into several chunks a window then loads together anyway; each
// chunk is compressed on its own, so fewer, larger chunks are smaller as
// stored and fewer requests. These chunk groups follow the module graph: a
// module goes into the "shared" chunk when the entry or both windows' root
// modules import it (directly or through other modules), into its window's
// chunk when only that window's do, and is left alone when neither does (code
// loaded only when it is needed, such as the outbox, keeps its own chunk). The
// entry module itself stays alone in the entry chunk.
import type { Rolldown } from "vite";

/** The page's entry module, which every window runs. */
const ENTRY = /[\\/]ui[\\/]main\.tsx$/;

/** The modules the entry loads for each window, by the window's chunk name. */
const WINDOW_ROOTS: Readonly<Record<string, readonly RegExp[]>> = {
  quickadd: [/[\\/]quickadd[\\/]QuickAddApp\.tsx$/],
  companion: [/[\\/]companion[\\/]Root\.tsx$/, /[\\/]companion[\\/]channel\.ts$/],
};

/** `id` and every module that imports it statically, directly or through others. */
function importersOf(id: string, ctx: Rolldown.ChunkingContext): Set<string> {
  const found = new Set([id]);
  const pending = [id];
  for (let next = pending.pop(); next !== undefined; next = pending.pop()) {
    for (const importer of ctx.getModuleInfo(next)?.importers ?? []) {
      if (!found.has(importer)) {
        found.add(importer);
        pending.push(importer);
      }
    }
  }
  return found;
}

/** The windows that load `id` at first. */
function windowsLoading(id: string, ctx: Rolldown.ChunkingContext): string[] {
  const importers = [...importersOf(id, ctx)];
  const windows = Object.keys(WINDOW_ROOTS);
  if (importers.some((importer) => ENTRY.test(importer))) return windows;
  return windows.filter((window) =>
    WINDOW_ROOTS[window]!.some((root) => importers.some((importer) => root.test(importer))),
  );
}

/**
 * The chunk groups of what the windows load at first. The shared chunk is
 * taken first, so that each window's chunk (which would also take the modules
 * its own modules import) keeps only what the other window does not load.
 */
export function firstLoadChunks(): Rolldown.CodeSplittingGroup[] {
  const chunkOf = (id: string, ctx: Rolldown.ChunkingContext): string | null => {
    if (ENTRY.test(id)) return null;
    const windows = windowsLoading(id, ctx);
    return windows.length > 1 ? "shared" : (windows[0] ?? null);
  };
  return [
    { name: (id, ctx) => (chunkOf(id, ctx) === "shared" ? "shared" : null), priority: 2 },
    {
      name: (id, ctx) => {
        const chunk = chunkOf(id, ctx);
        return chunk === "shared" ? null : chunk;
      },
      priority: 1,
    },
  ];
}
