import { describe, expect, it } from "vitest";
import { pageQueueLock } from "./lock";

describe("pageQueueLock", () => {
  it("runs holders of one name one after another, and a failing holder releases the lock", async () => {
    const lock = pageQueueLock();
    const order: string[] = [];
    let release: () => void = () => {};
    const first = lock("n", async () => {
      order.push("first in");
      await new Promise<void>((r) => (release = r));
      order.push("first out");
      throw new Error("refresh failed");
    });
    const second = lock("n", async () => {
      order.push("second");
      return 2;
    });
    const other = lock("other", async () => void order.push("other name"));
    await other;
    expect(order).toEqual(["first in", "other name"]);
    release();
    await expect(first).rejects.toThrow("refresh failed");
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(["first in", "other name", "first out", "second"]);
  });
});
