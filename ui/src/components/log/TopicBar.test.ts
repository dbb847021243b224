import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick, reactive } from "vue";
import TopicBar from "@/components/log/TopicBar.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";

afterEach(unmountAll);

const text = (el: Element) => el.textContent!.replace(/\s+/g, " ").trim();

describe("TopicBar", () => {
  it.each([
    ["", "no topic set"],
    ["\x02\x03\x0f", "no topic set"],
    ["\x02Welcome\x02 to #k", "Welcome to #k"],
  ])("topic %j reads %j", (topic, shown) => {
    const { root } = mountWithStore(TopicBar, () => ({ topic }));
    expect(text(root.querySelector("[data-topic]")!)).toBe(shown);
  });
});

describe("TopicBar toggle", () => {
  it("offers expanding a topic that overflows and collapses again on a new topic", async () => {
    const props = reactive({ topic: "short" });
    const { root } = mountWithStore(TopicBar, () => ({ topic: props.topic }));
    const text = root.querySelector<HTMLElement>("[data-topic]")!;
    let contentHeight = 16;
    Object.defineProperty(text, "scrollHeight", { get: () => contentHeight });
    Object.defineProperty(text, "clientHeight", { get: () => 16 });
    const toggle = () => root.querySelector("button")?.getAttribute("aria-label") ?? null;

    contentHeight = 64;
    props.topic = "a long topic\nover lines";
    await vi.waitFor(() => expect(toggle()).toBe("Expand topic"));
    root.querySelector("button")!.click();
    await nextTick();
    expect(toggle()).toBe("Collapse topic");
    expect(text.className).toContain("max-h-48");

    contentHeight = 16;
    props.topic = "short again";
    await vi.waitFor(() => expect(toggle()).toBeNull());
    expect(text.className).toContain("truncate");
  });

  // Collapsed, the topic stays on one line: one longer than the bar runs on past its end, where
  // "…" cuts it, and the bar offers the rest.
  it("cuts a long topic at the end of one line and offers the rest", async () => {
    const props = reactive({ topic: "short" });
    const { root } = mountWithStore(TopicBar, () => ({ topic: props.topic }));
    const text = root.querySelector<HTMLElement>("[data-topic]")!;
    let contentWidth = 100;
    Object.defineProperty(text, "scrollWidth", { get: () => contentWidth });
    Object.defineProperty(text, "clientWidth", { get: () => 300 });
    Object.defineProperty(text, "scrollHeight", { get: () => 16 });
    Object.defineProperty(text, "clientHeight", { get: () => 16 });
    const toggle = () => root.querySelector("button")?.getAttribute("aria-label") ?? null;

    contentWidth = 900;
    props.topic = `a topic of ${"many words ".repeat(40)}`;
    await vi.waitFor(() => expect(toggle()).toBe("Expand topic"));
    const collapsed = [...text.classList];
    expect(collapsed).toContain("truncate");
    // Nothing in the collapsed box lets the text wrap onto a second line.
    expect(collapsed.filter((c) => c.startsWith("whitespace-") || c.startsWith("line-clamp"))).toEqual([]);
    root.querySelector("button")!.click();
    await nextTick();
    expect([...text.classList]).toEqual(expect.arrayContaining(["whitespace-pre-wrap", "max-h-48"]));
    expect(text.classList.contains("truncate")).toBe(false);
  });
});
