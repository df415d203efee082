import { describe, expect, it } from "vitest";
import { PRELOAD_HELPER, preloadHelperProblem } from "./preload-helper";

type Preload = (load: () => Promise<unknown>, deps?: string[]) => Promise<unknown>;

function helper(): Preload {
  const body = PRELOAD_HELPER.replace("export const __vitePreload =", "return");
  expect(body).not.toBe(PRELOAD_HELPER);
  return new Function(body)() as Preload;
}

function onPreloadError(listener: (event: Event & { payload?: unknown }) => void): () => void {
  window.addEventListener("vite:preloadError", listener);
  return () => window.removeEventListener("vite:preloadError", listener);
}

describe("the reduced preload helper", () => {
  it("gives the loaded module and announces nothing", async () => {
    const seen: unknown[] = [];
    const stop = onPreloadError((e) => seen.push(e.payload));
    try {
      await expect(helper()(async () => ({ answer: 42 }), [])).resolves.toEqual({ answer: 42 });
      expect(seen).toEqual([]);
    } finally {
      stop();
    }
  });

  it("announces a failed load and passes the failure on", async () => {
    const failure = new Error("chunk missing");
    const seen: unknown[] = [];
    const stop = onPreloadError((e) => seen.push(e.payload));
    try {
      await expect(helper()(() => Promise.reject(failure), [])).rejects.toBe(failure);
      expect(seen).toEqual([failure]);
    } finally {
      stop();
    }
  });

  it("lets a listener that prevents the announcement keep the failure", async () => {
    const stop = onPreloadError((e) => e.preventDefault());
    try {
      await expect(helper()(() => Promise.reject(new Error("chunk missing")), [])).resolves.toBeUndefined();
    } finally {
      stop();
    }
  });

  const entry = {
    fileName: "assets/index.js",
    type: "chunk" as const,
    isEntry: true,
    dynamicImports: ["assets/a.js"],
  };
  const lazy = { fileName: "assets/a.js", type: "chunk" as const, isEntry: false, dynamicImports: [] };
  const css = { fileName: "assets/index.css", type: "asset" as const };
  it.each([
    [
      "styles linked by the entry",
      [{ ...entry, importedCss: new Set(["assets/index.css"]) }, lazy, css],
      true,
      null,
    ],
    [
      "a lazily loaded style sheet",
      [entry, { ...lazy, importedCss: new Set(["assets/index.css"]) }, css],
      true,
      "index.css",
    ],
    ["a style sheet nobody links", [entry, lazy, css], true, "not linked by the entry"],
    ["the helper never asked for", [entry, lazy], false, "did not ask for"],
    ["no dynamic imports at all", [{ ...entry, dynamicImports: [] }], false, null],
  ])("checks the bundle: %s", (_name, outputs, loaded, problem) => {
    const found = preloadHelperProblem(outputs, loaded);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });
});
