// Playwright fixtures shared by every browser test (companion and quick-add).
//
//   import { test, expect } from "../support/fixtures";
//
//   test("…", async ({ service, openPage }) => {
//     const page = await openPage({ label: "quickadd", signedIn: true });
//     await service.control.push({ id: "n1", title: "Hi" });
//     expect(await bridgeState(page, (f) => f.notifications)).toEqual([...]);
//   });
//
// Worker-scoped (one per worker, started on free ports):
// - `service`: the local task service (tools/task-service/server.mjs) with
//   `urls` (api, web, storage or null), `control` (push, expireTokens,
//   failNext, refuseRefresh, requests, tasks, sockets, reset) and `login()`
//   (a real token pair for the demo account). It is reset before each test.
// - `site`: the origin serving the page built by global-setup.ts.
// Test-scoped:
// - `openPage(options)`: opens a page with the native bridge replaced by the
//   in-memory stand-in of ../fake-bridge.ts (apiOrigin/webOrigin point at the
//   worker's service). `signedIn: true` stores a real session (tokens in the
//   stand-in's credentials, user fields in auth.json) before the page starts.
//   Any other FakeBridgeOptions (label, stores, results, failures, visible,
//   downloadEvents…) pass through.
// - `bridgeState(page, fn)`: reads the stand-in's control object in the page
//   (calls, notifications, credentials, stores…); `fn` runs in the browser.
// - `consoleLines`: every console line of pages opened with openPage.
import { test as base, expect, type Page } from "@playwright/test";
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installFakeBridge, type FakeBridgeControl, type FakeBridgeOptions } from "../fake-bridge";
import {
  DEMO_ACCOUNT,
  startTaskService,
  type RunningTaskService,
  type ServiceControl,
} from "../../../tools/task-service/server.mjs";

export { expect };
export type { ServiceControl };

export interface TokenPair {
  access_token: string;
  refresh_token: string;
  user: { id: string; email: string; display_name: string };
}

export interface TaskService extends RunningTaskService {
  /** Signs the demo account in (or another one) and returns its token pair. */
  login(email?: string, password?: string): Promise<TokenPair>;
}

export interface OpenPageOptions extends FakeBridgeOptions {
  signedIn?: boolean;
  /** Path on the site (default "/"). */
  path?: string;
}

const here = path.dirname(fileURLToPath(import.meta.url));
const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

async function serveDirectory(dir: string): Promise<{ url: string; server: Server }> {
  const root = path.resolve(dir);
  const server = createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = path.resolve(root, "." + (pathname === "/" ? "/index.html" : pathname));
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": MIME[path.extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}`, server };
}

export const test = base.extend<
  {
    openPage: (options?: OpenPageOptions) => Promise<Page>;
    consoleLines: string[];
    resetService: void;
  },
  { service: TaskService; site: string }
>({
  service: [
    async ({}, use) => {
      const certs = process.env.VELBROOK_TEST_CERTS;
      const svc = await startTaskService({
        apiPort: 0,
        webPort: 0,
        storagePort: 0,
        storageCert: certs ? path.join(certs, "server.pem") : null,
        storageKey: certs ? path.join(certs, "server.key") : null,
      });
      const login = async (email = DEMO_ACCOUNT.email, password = DEMO_ACCOUNT.password) => {
        const res = await fetch(`${svc.urls.api}/auth/login`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ email, password }),
        });
        const envelope = await res.json();
        if (!envelope.success) throw new Error(`login failed: ${envelope.error}`);
        return envelope.data as TokenPair;
      };
      await use({ ...svc, login });
      await svc.close();
    },
    { scope: "worker" },
  ],

  site: [
    async ({}, use) => {
      const dist = process.env.VELBROOK_TEST_DIST ?? path.resolve(here, "../../dist");
      const { url, server } = await serveDirectory(dist);
      await use(url);
      await new Promise((r) => server.close(r));
    },
    { scope: "worker" },
  ],

  resetService: [
    async ({ service }, use) => {
      service.control.reset();
      await use();
    },
    { auto: true },
  ],

  consoleLines: async ({}, use) => {
    await use([]);
  },

  openPage: async ({ page, service, site, consoleLines }, use) => {
    await use(async (options = {}) => {
      const { signedIn, path: at = "/", ...bridge } = options;
      const stores = { ...bridge.stores };
      let credentials = bridge.credentials;
      if (signedIn) {
        const pair = await service.login();
        credentials = { access_token: pair.access_token, refresh_token: pair.refresh_token };
        stores["auth.json"] = {
          userEmail: pair.user.email,
          displayName: pair.user.display_name,
          userId: pair.user.id,
          ...stores["auth.json"],
        };
      }
      page.on("console", (m) => consoleLines.push(m.text()));
      const init: FakeBridgeOptions = {
        ...bridge,
        stores,
        credentials,
        config: { apiOrigin: service.urls.api, webOrigin: service.urls.web, ...bridge.config },
      };
      // (the options are plain JSON; the cast keeps Playwright's recursive typing shallow)
      await page.addInitScript(installFakeBridge as (options: unknown) => void, init as unknown);
      await page.goto(site + at);
      return page;
    });
  },
});

/** Reads the native stand-in's state in the page. */
export function bridgeState<T>(page: Page, fn: (fake: FakeBridgeControl) => T): Promise<T> {
  return page.evaluate(`(${fn.toString()})(window.__VELBROOK_FAKE__)`) as Promise<T>;
}
