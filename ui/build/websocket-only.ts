// The companion's real-time channel connects over WebSocket only and never
// falls back to long-polling, yet engine.io-client's transport registry pulls
// its polling (XHR, fetch) and WebTransport transports into the bundle, and the
// XHR transport's module runs start-up code (a probe request object and a
// page-hide listener for its pending requests) even when it is never used.
// This build plugin replaces the registry with one holding the WebSocket
// transport alone and lets the bundler drop those transport modules;
// socket.io-client and the rest of engine.io-client stay untouched.
//
// The registry is matched by its path inside the package and its source is
// checked against the shape it is known to have, and the finished bundle is
// checked to hold the WebSocket transport and none of the others, so an update
// of the library that moves or changes these modules stops the build instead
// of silently shipping without the replacement (or with a broken one).
import type { Plugin } from "vite";

const ESM = String.raw`[\\/]node_modules[\\/]engine\.io-client[\\/]build[\\/]esm[\\/]`;

export const REGISTRY = new RegExp(String.raw`${ESM}transports[\\/]index\.js$`);
export const WEBSOCKET = new RegExp(String.raw`${ESM}transports[\\/]websocket\.js$`);
/** Modules that only the other transports use; their start-up code serves those transports alone. */
export const OTHER_TRANSPORTS = new RegExp(
  String.raw`${ESM}(transports[\\/](polling|polling-xhr|polling-fetch|webtransport)|contrib[\\/]has-cors)\.js$`,
);

/** Lines the registry must hold for the replacement to be equivalent for WebSocket. */
const EXPECTED = [
  /^import \{ WS \} from "\.\/websocket\.node\.js";$/m,
  /^export const transports = \{$/m,
  /^\s*websocket: WS,$/m,
];

/** The registry module with the WebSocket transport alone. */
export const WEBSOCKET_REGISTRY = `import { WS } from "./websocket.node.js";
export const transports = { websocket: WS };
`;

/** The replacement for the registry's source; fails when the source is not the known registry. */
export function replaceRegistry(code: string): string {
  const missing = EXPECTED.filter((line) => !line.test(code));
  if (missing.length > 0) {
    throw new Error(
      `engine.io-client's transport registry no longer has the expected form (missing ${missing.join(", ")}); ` +
        "review the WebSocket-only replacement",
    );
  }
  return WEBSOCKET_REGISTRY;
}

/** What is wrong with the bundled modules (ids without query), or null when WebSocket is the only transport. */
export function transportProblem(moduleIds: readonly string[], registryReplaced: boolean): string | null {
  if (!registryReplaced) {
    return "engine.io-client's transport registry was not found; the WebSocket-only replacement did not apply";
  }
  const leftover = moduleIds.filter((id) => OTHER_TRANSPORTS.test(id));
  if (leftover.length > 0)
    return `the bundle still holds transports other than WebSocket: ${leftover.join(", ")}`;
  if (!moduleIds.some((id) => WEBSOCKET.test(id)))
    return "the bundle lost engine.io-client's WebSocket transport";
  return null;
}

const pathOf = (id: string) => id.split("?")[0] ?? id;

export function websocketOnly(): Plugin {
  let replaced = false;
  return {
    name: "velbrook:websocket-only",
    apply: "build",
    enforce: "pre",
    buildStart() {
      replaced = false;
    },
    transform(code, id) {
      const file = pathOf(id);
      if (OTHER_TRANSPORTS.test(file)) return { code, moduleSideEffects: false };
      if (!REGISTRY.test(file)) return null;
      try {
        code = replaceRegistry(code);
      } catch (err) {
        this.error(`${id}: ${(err as Error).message}`);
      }
      replaced = true;
      return { code, map: null };
    },
    generateBundle(_options, bundle) {
      const modules = Object.values(bundle).flatMap((output) =>
        output.type === "chunk" ? Object.keys(output.modules).map(pathOf) : [],
      );
      const problem = transportProblem(modules, replaced);
      if (problem) this.error(problem);
    },
  };
}
