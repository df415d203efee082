import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { options } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge, installFakeBridge, removeFakeBridge } from "../tests/fake-bridge";
import { QuickAddApp } from "./QuickAddApp";
import { harness, settle, type Harness } from "./test-fakes";

let h: Harness;

async function mount(options?: Parameters<typeof harness>[0]) {
  h = harness(options);
  const view = render(<QuickAddApp qa={h.qa} />);
  await settle(20);
  return view;
}

const pill = (label: string) => screen.getByTitle(label).closest("button")!;

beforeEach(() => installFakeBridge({ label: "quickadd" }));
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

describe("the panel as drawn", () => {
  it("shows the title field, the personal chip with a star, More…, the pills and the idle hint", async () => {
    const { container } = await mount({ recents: { recentLists: [{ id: "r1", name: "Recent one" }] } });
    expect(screen.getByPlaceholderText("Add a task…")).toBeTruthy();
    const chips = [...container.querySelectorAll(".qa-chips .qa-chip")].map((c) => c.textContent);
    expect(chips).toEqual(["★ My Tasks", "Recent one", "More…"]);
    expect(container.querySelector(".qa-chip.active")!.textContent).toBe("★ My Tasks");
    const pills = [...container.querySelectorAll(".qa-attrs .qa-pill")].map((p) => p.textContent);
    expect(pills).toEqual([
      "Me",
      "Priority",
      "Work date",
      "☆",
      "Description",
      "Labels",
      "✓Mark complete",
      "◷Start timer",
      "◴Time logged",
      "◷Estimate",
      "Attach files",
    ]);
    expect(pill("Me").className).toContain("active");
    expect(pill("Priority").className).toContain("muted");
    expect(container.querySelector(".qa-footer .qa-hint")!.textContent).toBe("Enter to add · Esc to dismiss");
    expect(screen.getByText("Add a Task").getAttribute("aria-disabled")).toBe("true");
  });

  it("an Enter and its answer redraw only the title row and the footer", async () => {
    const { container } = await mount();
    const title = screen.getByPlaceholderText("Add a task…");
    fireEvent.input(title, { target: { value: "Quick" } });
    await settle(20);
    const drawn = new Set<string>();
    const before = options.diffed;
    options.diffed = (vnode) => {
      if (typeof vnode.type === "function") drawn.add(vnode.type.name);
      before?.(vnode);
    };
    try {
      fireEvent.keyDown(title, { key: "Enter" });
      await settle(20);
    } finally {
      options.diffed = before;
    }
    expect(container.querySelector(".qa-ok")!.textContent).toBe("Added ✓");
    // (and the live region that reads the new status out)
    expect([...drawn].sort()).toEqual(["Footer", "LiveRegions", "StatusLine", "TitleRow"]);
  });

  it("Enter in the title adds the task and the footer says Added ✓", async () => {
    const { container } = await mount();
    const title = screen.getByPlaceholderText("Add a task…");
    fireEvent.input(title, { target: { value: "From the keyboard" } });
    fireEvent.keyDown(title, { key: "Enter" });
    await settle(20);
    expect(h.client.callsOf("createTask")).toHaveLength(1);
    expect(container.querySelector(".qa-ok")!.textContent).toBe("Added ✓");
  });

  it("a draft brought back says why and offers Discard, which empties the form", async () => {
    const { container } = await mount();
    h.client.on("createTask", async () => {
      throw new Error("Simulated failure (503)");
    });
    const title = screen.getByPlaceholderText("Add a task…");
    fireEvent.input(title, { target: { value: "Not lost" } });
    fireEvent.keyDown(title, { key: "Enter" });
    await settle(20);
    await h.qa.panel.wakeUp();
    await settle(20);
    expect(container.querySelector(".qa-footer .qa-err")!.textContent).toBe(
      "Not added yet: Simulated failure (503). Enter to retry",
    );
    expect((screen.getByPlaceholderText("Add a task…") as HTMLInputElement).value).toBe("Not lost");
    fireEvent.click(screen.getByText("Discard"));
    await settle(20);
    expect((screen.getByPlaceholderText("Add a task…") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText("Discard")).toBeNull();
  });

  it("a duration menu shows its hint and read-back, marks bad text invalid, and Enter closes it", async () => {
    const { container } = await mount();
    fireEvent.click(pill("Estimate"));
    const field = screen.getByPlaceholderText("1 hour 20 minutes");
    expect(screen.getByText("Time estimate")).toBeTruthy();
    expect(container.querySelector(".qa-duration-hint")!.textContent).toBe(
      "1d = 8h · 1w = 5d · Try 1h 20m or 1:20.",
    );
    fireEvent.input(field, { target: { value: "1 mo" } });
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(container.querySelector(".qa-duration-readback")!.textContent).toBe("Enter a positive duration");
    fireEvent.input(field, { target: { value: "1d 4h" } });
    expect(field.getAttribute("aria-invalid")).toBe("false");
    expect(container.querySelector(".qa-duration-readback")!.textContent).toBe("12h");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(container.querySelector(".qa-duration-menu")).toBeNull();
    expect(pill("Estimate 12h")).toBeTruthy();
  });

  it("Escape closes an open menu first and hides the panel the second time", async () => {
    const { container } = await mount();
    fireEvent.click(pill("Priority"));
    expect(container.querySelectorAll(".qa-menu .qa-opt-row")).toHaveLength(6);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(container.querySelector(".qa-menu")).toBeNull();
    expect(h.hides).toHaveLength(0);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(h.hides).toHaveLength(1);
  });

  it("the labels menu asks for a list, then shows groups with a search", async () => {
    const { container } = await mount();
    h.client.on("listLabels", async () => ({
      groups: [
        {
          group: { id: "g", name: "Area" },
          labels: [
            { id: "l1", name: "Backend" },
            { id: "l2", name: "Docs", color: "#0f0" },
          ],
        },
      ],
    }));
    fireEvent.click(container.querySelector(".qa-chip-more")!);
    await settle(20);
    fireEvent.click(screen.getByText("List 1"));
    await settle(20);
    fireEvent.click(pill("Labels in List 1"));
    expect(screen.getByPlaceholderText("Search labels in List 1…")).toBeTruthy();
    expect(container.querySelector(".qa-grouphead")!.textContent).toBe("Area");
    fireEvent.input(screen.getByPlaceholderText("Search labels in List 1…"), { target: { value: "zzz" } });
    expect(screen.getByText("No labels match")).toBeTruthy();
    fireEvent.input(screen.getByPlaceholderText("Search labels in List 1…"), { target: { value: "doc" } });
    fireEvent.click(screen.getByText("Docs"));
    expect(container.querySelector(".qa-labelsel .qa-labelchip")!.getAttribute("title")).toBe("Remove label");
    expect(pill("Labels in List 1").textContent).toBe("Docs");
  });

  it("shows the sign-in view with its texts when nobody is signed in", async () => {
    await mount({ session: { accessToken: null, refreshToken: null, userId: null } });
    h.session.set({ isAuthenticated: false });
    await settle();
    expect(screen.getByText("Sign in to Velbrook")).toBeTruthy();
    expect(screen.getByPlaceholderText("Enter your password")).toBeTruthy();
    expect(screen.getByText("Task title, labels and completion unlock after sign-in.")).toBeTruthy();
    expect(screen.getByText("Sign In").getAttribute("aria-disabled")).toBe("true");
  });

  it("wakes up on quickadd:show and hides on a focus loss", async () => {
    await mount();
    const title = screen.getByPlaceholderText("Add a task…");
    fireEvent.input(title, { target: { value: "draft" } });
    fakeBridge().emit("quickadd:show", null);
    await settle();
    expect((screen.getByPlaceholderText("Add a task…") as HTMLInputElement).value).toBe("");
    expect(h.session.ctl.hydrations).toBe(2);

    vi.useFakeTimers();
    try {
      fakeBridge().emit("focus-changed", false);
      vi.advanceTimersByTime(200);
      expect(h.hides).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
