import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge, installFakeBridge, removeFakeBridge } from "../tests/fake-bridge";
import { putToStorage, toBase64 } from "./storage";

describe("toBase64", () => {
  it.each([0, 1, 2, 3, 0x8000, 0x8000 * 2 + 5])("encodes %d bytes like the standard encoder", (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) % 256);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("putToStorage", () => {
  beforeEach(() => installFakeBridge({ label: "quickadd" }));
  afterEach(() => removeFakeBridge());

  it("sends one PUT with only the content type through the native client and yields its status", async () => {
    const fake = fakeBridge();
    fake.handlers["http.fetch"] = () => 7;
    fake.handlers["http.fetch_send"] = () => ({
      status: 403,
      statusText: "Forbidden",
      url: "",
      headers: [],
      rid: 8,
    });
    fake.handlers["resources.close"] = () => null;
    const status = await putToStorage("https://b.localhost/k?sig=1", "image/png", new Uint8Array([1, 2, 3]));
    expect(status).toBe(403);
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      [
        "http.fetch",
        {
          method: "PUT",
          url: "https://b.localhost/k?sig=1",
          headers: [["Content-Type", "image/png"]],
          body: "AQID",
        },
      ],
      ["http.fetch_send", { rid: 7 }],
      ["resources.close", { rid: 8 }],
    ]);
  });

  it("fails with the native refusal text for a URL outside the scope", async () => {
    fakeBridge().failures["http.fetch"] = "url not allowed on the configured scope: https://elsewhere/";
    await expect(putToStorage("https://elsewhere/", "text/plain", new Uint8Array())).rejects.toBe(
      "url not allowed on the configured scope: https://elsewhere/",
    );
    expect(fakeBridge().callsOf("http.fetch_send")).toEqual([]);
  });
});
