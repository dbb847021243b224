import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import MessageRow from "@/components/log/MessageRow";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { fakeShell } from "@/bridge/testBridge";
import type { AppState } from "@/state/appState";
import type { Line } from "@/state/serverState";

let store: AppState;
afterEach(unmountAll);

function render(props: Record<string, unknown>): HTMLElement {
  const mounted = mountWithStore(MessageRow, () => props);
  store = mounted.store;
  return mounted.element;
}

const line = (fields: Partial<Line>): Line => ({ id: 1, sender: "bob", target: "#k", text: "hi", at: 0, sent: false, ...fields });
const text = (el: Element) => el.textContent!.replace(/\s+/g, " ").trim();
const mentions = (el: Element) => [...el.querySelectorAll("[data-mention]")].map((m) => m.textContent);

describe("MessageRow", () => {
  it("shows an action with a star, the sender and the text in italics", () => {
    const row = render({ message: line({ text: "\x01ACTION waves\x01" }) });
    expect(row.hasAttribute("data-action")).toBe(true);
    expect(text(row)).toMatch(/^\d\d:\d\d \* bob waves$/);
    expect(row.querySelector(".italic")!.textContent).toContain("waves");
  });

  it("shows a bare ACTION without text as an ordinary line, delimiters included", () => {
    const row = render({ message: line({ text: "\x01ACTION\x01" }) });
    expect(row.hasAttribute("data-action")).toBe(false);
    expect(text(row)).toContain("- bob \x01ACTION\x01");
  });

  it("shows a system line muted, without sender or marker, and never marks the nick in it", () => {
    const row = render({ message: line({ sender: "*", text: "ann joined" }), nick: "ann" });
    expect(row.hasAttribute("data-system")).toBe(true);
    expect(text(row)).toMatch(/^\d\d:\d\d ann joined$/);
    expect(mentions(row)).toEqual([]);
  });

  it("marks the own nick in other people's lines, not in the user's own", () => {
    expect(mentions(render({ message: line({ text: "ann: look, ANN" }), nick: "Ann" }))).toEqual(["ann", "ANN"]);
    expect(mentions(render({ message: line({ sender: "ANN", text: "I am ann" }), nick: "Ann" }))).toEqual([]);
    expect(mentions(render({ message: line({ sent: true, text: "ann" }), nick: "Ann" }))).toEqual([]);
  });

  it("renders formatting, colours and links", () => {
    const row = render({ message: line({ text: "\x02bold\x02 \x034,1red\x03 see https://x.example/a." }) });
    expect(row.querySelector(".font-bold")!.textContent).toBe("bold");
    const red = [...row.querySelectorAll<HTMLElement>("span")].find((el) => el.textContent === "red")!;
    expect([red.style.color, red.style.backgroundColor]).toEqual(["#ff0000", "#000000"]);
    expect(row.querySelector("a")!.getAttribute("href")).toBe("https://x.example/a");
  });

  it("opens a link in the system browser, not in the page", async () => {
    const shell = fakeShell();
    const row = render({ message: line({ text: "go https://x.example/a" }) });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    row.querySelector("a")!.dispatchEvent(click);
    await nextTick();
    expect(click.defaultPrevented).toBe(true);
    expect(shell.posted).toContainEqual({ operation: "opener.open_url", args: { url: "https://x.example/a" } });
  });

  it("says that a line was not confirmed by the server and sends it again from its button", () => {
    const message = line({ id: null, sender: "ann", sent: true, text: "still there?", unconfirmed: true });
    const row = render({ message, nick: "ann" });
    expect(row.hasAttribute("data-unconfirmed")).toBe(true);
    expect(text(row)).toMatch(/^\d\d:\d\d ! ann still there\? Not confirmed by the server\. It may not have been delivered\. Send again$/);
    const again = vi.fn();
    store.sendAgain = again;
    const button = row.querySelector("button")!;
    expect(text(button)).toBe("Send again");
    button.click();
    expect(again).toHaveBeenCalledWith(message);
    expect(render({ message: line({}) }).querySelector("[data-unconfirmed-note]")).toBeNull();
  });

  it("opens a feed line's conversation from its origin button", () => {
    const row = render({ message: line({ target: "#kivo", origin: { serverId: 3, server: "Libera" } }) });
    const open = vi.fn();
    store.openConversation = open;
    const button = row.querySelector("button")!;
    expect(text(button)).toBe("[Libera · #kivo]");
    button.click();
    expect(open).toHaveBeenCalledWith(3, "#kivo");
  });
});

