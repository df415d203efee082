// Each window loads the code both windows share (Preact with its hooks and
// signals, the bridge, the session and its stores, sign-in, the live regions)
// before it draws. Left to itself the bundler splits that code by the set of
// role chunks that reach each module, into chunks every window then loads
// together anyway; each chunk is compressed on its own, so one chunk holding
// all of it is smaller as stored and is one request fewer. The rule follows
// the module graph: a module goes into that chunk when both windows' root
// components import it, directly or through other modules, so code only one
// window runs stays in that window's chunks.
import type { Rolldown } from "vite";

/** The root component of each window, as the entry loads them. */
export const WINDOW_ROOTS = [/[\\/]quickadd[\\/]QuickAddApp\.tsx$/, /[\\/]companion[\\/]Root\.tsx$/];

/** Every module that imports `id` statically, directly or through others. */
function importersOf(id: string, ctx: Rolldown.ChunkingContext): Set<string> {
  const found = new Set<string>();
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

/** The chunk group of the modules both windows load at first. */
export function sharedFirstLoad(): Rolldown.CodeSplittingGroup {
  return {
    name: (id, ctx) => {
      const importers = [...importersOf(id, ctx)];
      return WINDOW_ROOTS.every((root) => importers.some((importer) => root.test(importer)))
        ? "shared"
        : null;
    },
  };
}
