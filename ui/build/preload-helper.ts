// The page loads its role's chunks with dynamic imports that Vite wraps in its
// preload helper. With module preloading off and all styles linked by the
// entry, every wrapped import has an empty dependency list, so the helper only
// ever runs the import and reports a failure as a cancelable
// "vite:preloadError" window event before passing it on. This build plugin
// supplies exactly that in place of the full helper (which also carries the
// link-element and stylesheet preloading code that never runs here).
//
// The build fails when the conditions stop holding: module preloading turned
// on, a style sheet that only a lazily loaded chunk brings, or Vite no longer
// asking for its helper under the known name.
import type { Plugin } from "vite";

export const PRELOAD_HELPER_ID = "\0vite/preload-helper.js";

/** Vite's helper reduced to what it does for an import without dependencies. */
export const PRELOAD_HELPER = `export const __vitePreload = (load) =>
  Promise.resolve()
    .then(load)
    .catch((err) => {
      const event = new Event("vite:preloadError", { cancelable: true });
      event.payload = err;
      window.dispatchEvent(event);
      if (!event.defaultPrevented) throw err;
    });
`;

interface OutputSummary {
  fileName: string;
  type: "chunk" | "asset";
  isEntry?: boolean;
  dynamicImports?: readonly string[];
  importedCss?: ReadonlySet<string>;
}

/** Why the reduced helper would not do what Vite's does for this bundle, or null when it would. */
export function preloadHelperProblem(
  outputs: readonly OutputSummary[],
  helperLoaded: boolean,
): string | null {
  const linkedCss = new Set(outputs.flatMap((o) => (o.isEntry ? [...(o.importedCss ?? [])] : [])));
  const lazyCss = outputs.filter(
    (o) => o.type === "asset" && o.fileName.endsWith(".css") && !linkedCss.has(o.fileName),
  );
  if (lazyCss.length > 0) {
    return `style sheets not linked by the entry would need the full preload helper: ${lazyCss.map((o) => o.fileName).join(", ")}`;
  }
  if (!helperLoaded && outputs.some((o) => (o.dynamicImports?.length ?? 0) > 0)) {
    return `Vite did not ask for ${JSON.stringify(PRELOAD_HELPER_ID)}; the reduced preload helper did not apply`;
  }
  return null;
}

export function reducedPreloadHelper(): Plugin {
  let loaded = false;
  return {
    name: "velbrook:reduced-preload-helper",
    apply: "build",
    enforce: "pre",
    configResolved(config) {
      if (config.build.modulePreload !== false) {
        throw new Error("the reduced preload helper needs build.modulePreload: false");
      }
    },
    buildStart() {
      loaded = false;
    },
    resolveId(id) {
      return id === PRELOAD_HELPER_ID ? id : null;
    },
    load(id) {
      if (id !== PRELOAD_HELPER_ID) return null;
      loaded = true;
      return PRELOAD_HELPER;
    },
    generateBundle(_options, bundle) {
      const outputs = Object.values(bundle).map((o): OutputSummary =>
        o.type === "chunk"
          ? {
              fileName: o.fileName,
              type: o.type,
              isEntry: o.isEntry,
              dynamicImports: o.dynamicImports,
              importedCss: o.viteMetadata?.importedCss,
            }
          : { fileName: o.fileName, type: o.type },
      );
      const problem = preloadHelperProblem(outputs, loaded);
      if (problem) this.error(problem);
    },
  };
}
