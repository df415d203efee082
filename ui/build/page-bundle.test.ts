// @vitest-environment node
// The page as the build config makes it: the reductions of the build plugins
// are in place and each role still gets its own chunks.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build, type Rolldown } from "vite";
import { beforeAll, describe, expect, it } from "vitest";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

let chunks: Rolldown.OutputChunk[] = [];

beforeAll(async () => {
  const result = await build({
    root: ui,
    configFile: path.join(ui, "vite.config.ts"),
    logLevel: "silent",
    build: { write: false },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  chunks = outputs.flatMap((o) => o.output.filter((c): c is Rolldown.OutputChunk => c.type === "chunk"));
}, 60_000);

const names = (list: Rolldown.OutputChunk[]) => list.map((c) => c.fileName);
const holding = (module: RegExp) =>
  chunks.filter((c) => Object.keys(c.modules).some((id) => module.test(id)));

describe("the built page", () => {
  it("carries engine.io-client's WebSocket transport and no other", () => {
    expect(names(holding(/engine\.io-client[\\/].*[\\/]transports[\\/]websocket\.js$/))).toHaveLength(1);
    expect(names(holding(/engine\.io-client[\\/].*(polling|webtransport|has-cors)/))).toEqual([]);
    expect(names(chunks.filter((c) => c.code.includes("XMLHttpRequest")))).toEqual([]);
  });

  it("loads role chunks through the reduced preload helper", () => {
    const [entry, ...others] = chunks.filter((c) => c.isEntry);
    expect(others).toEqual([]);
    expect(entry!.dynamicImports.length).toBeGreaterThan(0);
    const helper = holding(/vite[\\/]preload-helper\.js$/);
    expect(helper).toHaveLength(1);
    expect(helper[0]!.code).toContain("vite:preloadError");
    expect(chunks.filter((c) => c.code.includes("modulepreload"))).toEqual([]);
  });

  it("loads what both windows run at first as one chunk, and each window's own as one more", () => {
    const shared = names(holding(/[\\/]session[\\/]session\.ts$/));
    expect(shared).toHaveLength(1);
    for (const module of [
      /[\\/]session[\\/]sign-in\.ts$/,
      /@preact[\\/]signals[\\/]/,
      /preact[\\/]hooks[\\/]/,
    ]) {
      expect(names(holding(module))).toEqual(shared);
    }
    const [chunk] = holding(/[\\/]session[\\/]session\.ts$/);
    expect(Object.keys(chunk!.modules).filter((id) => /[\\/](quickadd|companion)[\\/]/.test(id))).toEqual([]);
    expect(names(holding(/[\\/]companion[\\/](Root\.tsx|channel\.ts)$/))).toHaveLength(1);
  });

  /** Every module the quick-add window loads before anything is asked of it. */
  const quickAddFirstLoad = () => {
    const byName = new Map(chunks.map((c) => [c.fileName, c]));
    const quickAdd = holding(/[\\/]quickadd[\\/]QuickAddApp\.tsx$/)[0]!;
    const loaded = new Set<string>();
    const visit = (file: string) => {
      if (loaded.has(file)) return;
      loaded.add(file);
      byName.get(file)?.imports.forEach(visit);
    };
    visit(quickAdd.fileName);
    return [...loaded].flatMap((file) => Object.keys(byName.get(file)!.modules));
  };

  it("keeps the real-time channel out of the quick-add panel's chunks", () => {
    expect(
      quickAddFirstLoad().filter((id) => /socket\.io|engine\.io|companion[\\/]channel/.test(id)),
    ).toEqual([]);
  });

  it("loads the outbox's sending code only when the outbox is needed", () => {
    expect(quickAddFirstLoad().filter((id) => /quickadd[\\/]outbox(-entry)?\.ts$/.test(id))).toEqual([]);
    expect(holding(/quickadd[\\/]outbox\.ts$/).filter((c) => !c.isDynamicEntry)).toEqual([]);
  });
});
