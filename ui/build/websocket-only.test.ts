// @vitest-environment node
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { OTHER_TRANSPORTS, REGISTRY, WEBSOCKET, replaceRegistry, transportProblem } from "./websocket-only";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const esm = path.join(ui, "node_modules/engine.io-client/build/esm");
const registryFile = path.join(esm, "transports/index.js");
const installed = readFileSync(registryFile, "utf8");

describe("the WebSocket-only transport registry", () => {
  it("replaces the installed registry with the WebSocket transport alone", () => {
    expect(REGISTRY.test(registryFile)).toBe(true);
    const replacement = replaceRegistry(installed);
    expect(replacement).toContain("websocket: WS");
    expect(replacement).not.toMatch(/polling|webtransport|XHR|WT/);
  });

  it.each([
    [
      "the WebSocket transport renamed",
      installed.replace("websocket: WS,", "websocket: WebSocketTransport,"),
    ],
    ["the import moved", installed.replace('"./websocket.node.js"', '"./ws.js"')],
    ["the export renamed", installed.replace("export const transports", "export const registry")],
  ])("stops the build with %s", (_name, changed) => {
    expect(() => replaceRegistry(changed)).toThrow("no longer has the expected form");
  });

  it("names the modules of the installed library by their paths", () => {
    const file = (name: string) => path.join(esm, name);
    expect(WEBSOCKET.test(file("transports/websocket.js"))).toBe(true);
    for (const name of ["polling.js", "polling-xhr.js", "polling-fetch.js", "webtransport.js"]) {
      expect(readFileSync(file(`transports/${name}`), "utf8").length).toBeGreaterThan(0);
      expect(OTHER_TRANSPORTS.test(file(`transports/${name}`))).toBe(true);
    }
    expect(OTHER_TRANSPORTS.test(file("contrib/has-cors.js"))).toBe(true);
    expect(OTHER_TRANSPORTS.test(file("transports/websocket.js"))).toBe(false);
    expect(OTHER_TRANSPORTS.test(file("socket.js"))).toBe(false);
  });

  const ws = path.join(esm, "transports/websocket.js");
  const xhr = path.join(esm, "transports/polling-xhr.js");
  const socket = path.join(esm, "socket.js");
  it.each<[string, string[], boolean, string | null]>([
    ["WebSocket alone", [socket, ws], true, null],
    ["registry never seen", [socket, ws], false, "registry was not found"],
    ["polling left in", [socket, ws, xhr], true, "transports other than WebSocket"],
    ["WebSocket dropped", [socket], true, "lost engine.io-client's WebSocket transport"],
  ])("checks the bundle: %s", (_name, modules, replaced, problem) => {
    const found = transportProblem(modules, replaced);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });
});
