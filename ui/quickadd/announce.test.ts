import { describe, expect, it } from "vitest";
import { statusAnnouncement } from "./announce";
import { MSG_QUEUED } from "./form";
import { harness, settle } from "./test-fakes";

describe("what the panel says", () => {
  it.each([
    ["idle", "", null],
    ["saving", "", { text: "Adding…", urgency: "polite" }],
    ["done", "", { text: "Added “Water the plants”", urgency: "polite" }],
    ["error", "Could not add task", { text: "Could not add task", urgency: "assertive" }],
    ["error", "", null],
    ["queued", MSG_QUEUED, { text: MSG_QUEUED, urgency: "polite" }],
  ] as const)("%s %j", (status, message, said) => {
    expect(statusAnnouncement(status, message, "  Water the plants ")).toEqual(said);
  });

  it("says the add's progress and result as they happen, before the panel hides", async () => {
    const h = harness();
    await h.qa.panel.wakeUp();
    const heard: string[] = [];
    const stop = [h.qa.live.polite, h.qa.live.assertive].map((s) => s.subscribe((m) => heard.push(m.text)));
    h.qa.form.setTitle("Water the plants");
    const added = h.qa.form.submit();
    expect(heard).toContain("Adding…");
    await added;
    expect(heard.at(-1)).toBe("Added “Water the plants”");
    expect(h.hides).toHaveLength(0); // still shown: the hide comes 550 ms later
    stop.forEach((s) => s());
  });

  it("says an error assertively, and a sign-in's progress and refusal", async () => {
    const h = harness();
    await h.qa.panel.wakeUp();
    h.client.on("createTask", async () => Promise.reject(new Error("Request failed (503)")));
    h.qa.form.setTitle("T");
    await h.qa.form.submit();
    expect(h.qa.live.assertive.value.text).toBe("Request failed (503)");

    h.loginReplies.push({ success: false, error: "Invalid email or password" });
    h.qa.panel.setEmail("ann@x.test");
    h.qa.panel.setPassword("wrong");
    const signingIn = h.qa.panel.signIn();
    expect(h.qa.live.polite.value.text).toBe("Signing in…");
    await signingIn;
    await settle();
    expect(h.qa.live.assertive.value.text).toBe("Invalid email or password");
  });
});
