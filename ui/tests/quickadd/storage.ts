// The native HTTP client's part in attachment uploads, for the browser specs:
// the stand-in bridge's http.fetch / http.fetch_send are answered by handlers
// that check the URL against the storage scope (https, a host under the
// storage domain) and forward the request from Node to the local storage
// server, trusting the test CA; `simulate` can answer a request itself.
import type { Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";

export interface ForwardedRequest {
  method: string;
  url: string;
  headers: [string, string][];
  /** The body's bytes. */
  body: Buffer;
}

export interface StorageStandIn {
  /** Every request that reached the stand-in's send step, in order. */
  sent: ForwardedRequest[];
  /** Answers a request with a status of its own instead of forwarding it (return null to forward). */
  simulate: ((req: ForwardedRequest) => number | null) | null;
}

/** Sends one request to the local storage server; *.localhost names resolve to the loopback address. */
function forward(req: ForwardedRequest, ca: Buffer): Promise<{ status: number; statusText: string }> {
  return new Promise((resolve, reject) => {
    const r = https.request(
      req.url,
      {
        method: req.method,
        headers: Object.fromEntries(req.headers),
        ca,
        lookup: (_host, _opts, cb) => cb(null, [{ address: "127.0.0.1", family: 4 }]),
      },
      (res) => {
        res.resume();
        res.on("end", () => resolve({ status: res.statusCode ?? 0, statusText: res.statusMessage ?? "" }));
      },
    );
    r.on("error", reject);
    r.end(req.body);
  });
}

/** Installs the stand-in in a page opened with the stand-in bridge; `storageDomain` as in the page's config. */
export async function installStorage(page: Page, storageDomain = "localhost"): Promise<StorageStandIn> {
  const certs = process.env.VELBROOK_TEST_CERTS;
  if (!certs) throw new Error("no test certificates: the storage server is off");
  const ca = readFileSync(path.join(certs, "ca.pem"));
  const standIn: StorageStandIn = { sent: [], simulate: null };

  await page.exposeFunction(
    "__qaStorageSend",
    async (req: { method: string; url: string; headers: [string, string][]; body: string }) => {
      const forwarded = { ...req, body: Buffer.from(req.body, "base64") };
      standIn.sent.push(forwarded);
      const simulated = standIn.simulate?.(forwarded) ?? null;
      const reply = simulated !== null ? { status: simulated, statusText: "" } : await forward(forwarded, ca);
      return { ...reply, url: req.url, headers: [], rid: 0 };
    },
  );
  await page.evaluate((domain) => {
    const fake = window.__VELBROOK_FAKE__!;
    const pending = new Map<number, unknown>();
    let next = 100;
    fake.handlers["http.fetch"] = (args) => {
      const url = new URL(String(args.url));
      if (url.protocol !== "https:" || !url.hostname.endsWith(`.${domain}`)) {
        throw `url not allowed on the configured scope: ${String(args.url)}`;
      }
      const rid = next++;
      pending.set(rid, args);
      return rid;
    };
    fake.handlers["http.fetch_send"] = async (args) => {
      const req = pending.get(args.rid as number);
      if (!req) throw `resource id ${String(args.rid)} is invalid`;
      pending.delete(args.rid as number);
      const send = (window as unknown as { __qaStorageSend(r: unknown): Promise<unknown> }).__qaStorageSend;
      return send(req);
    };
    fake.handlers["resources.close"] = () => null;
  }, storageDomain);
  return standIn;
}
