// The title bar's buttons: each shows its label as a tooltip on hover (after a delay, at once
// when moving on from another) and on keyboard focus; a press never leaves one showing.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp, h, nextTick, type App } from "vue";
import IconButton from "@/components/shell/IconButton.vue";

let app: App | null = null;
let host: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.append(host);
  app = createApp({
    render: () => [h(IconButton, { label: "Quit", class: "quit" }), h(IconButton, { label: "Minimize" })],
  });
  app.mount(host);
});
afterEach(() => {
  app?.unmount();
  host.remove();
  vi.useRealTimers();
});

const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const tip = () => document.querySelector<HTMLElement>("[role=tooltip]");
const pointer = (target: EventTarget, type: string) => target.dispatchEvent(new PointerEvent(type, { pointerType: "mouse" }));
async function wait(ms: number) {
  vi.advanceTimersByTime(ms);
  await nextTick();
}

describe("the icon button's tooltip", () => {
  it("is not there until it shows, and takes the classes given to the button", () => {
    expect(tip()).toBeNull();
    expect(button("Quit").classList.contains("quit")).toBe(true);
  });

  it("shows the label after a hover of 700 ms, describes the button, and goes when the pointer leaves", async () => {
    pointer(button("Quit"), "pointerenter");
    await wait(699);
    expect(tip()).toBeNull();
    await wait(1);
    expect(tip()?.textContent?.trim()).toBe("Quit");
    expect(button("Quit").getAttribute("aria-describedby")).toBe(tip()!.id);
    pointer(button("Quit"), "pointerleave");
    await nextTick();
    expect(tip()).toBeNull();
    expect(button("Quit").hasAttribute("aria-describedby")).toBe(false);
  });

  it("shows at once on the next button within 300 ms of closing, and after the delay again later", async () => {
    pointer(button("Quit"), "pointerenter");
    await wait(700);
    pointer(button("Quit"), "pointerleave");
    pointer(button("Minimize"), "pointerenter");
    await nextTick();
    expect(tip()?.textContent?.trim()).toBe("Minimize");
    pointer(button("Minimize"), "pointerleave");
    await wait(400);
    pointer(button("Quit"), "pointerenter");
    await nextTick();
    expect(tip()).toBeNull();
  });

  it("closes on a press, and the focus the press gives does not bring it back", async () => {
    pointer(button("Quit"), "pointerenter");
    await wait(700);
    pointer(button("Quit"), "pointerdown");
    button("Quit").focus();
    await nextTick();
    expect(tip()).toBeNull();
    pointer(document, "pointerup");
  });

  it("shows at once on keyboard focus and closes on Escape and on blur", async () => {
    button("Minimize").focus();
    await nextTick();
    expect(tip()?.textContent?.trim()).toBe("Minimize");
    button("Minimize").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await nextTick();
    expect(tip()).toBeNull();
    button("Minimize").blur();
    button("Minimize").focus();
    await nextTick();
    expect(tip()).not.toBeNull();
    button("Minimize").blur();
    await nextTick();
    expect(tip()).toBeNull();
  });

  it("sits below the button and stays inside the window at its edge", async () => {
    const right = window.innerWidth;
    vi.spyOn(button("Quit"), "getBoundingClientRect").mockReturnValue(new DOMRect(right - 28, 10, 28, 28));
    button("Quit").focus();
    await nextTick();
    const shown = tip()!;
    vi.spyOn(shown, "offsetWidth", "get").mockReturnValue(60);
    await wait(20);
    expect(shown.style.top).toBe("42px");
    expect(parseFloat(shown.style.left)).toBe(right - 60 - 4);
  });
});
