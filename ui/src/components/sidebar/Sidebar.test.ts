import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import Sidebar from "@/components/sidebar/Sidebar.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState, type AppState } from "@/state/appState";

afterEach(unmountAll);

const server = (id: number, name: string, over: Partial<Server> = {}) =>
  ({ id, name, host: "h", port: 6697, nickname: "ann", tls: true, autoconnect: false, parentId: null, ...over }) as Server;

async function mountSidebar(arrange: (store: AppState) => void) {
  const mounted = mountWithStore(Sidebar, () => ({}));
  mounted.store.loading = false;
  arrange(mounted.store);
  await nextTick();
  await frame();
  return mounted;
}

// The highlighted row follows the view a frame later.
const frame = () => new Promise((done) => requestAnimationFrame(done));

const groups = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>("[data-server-group]")].map((group) => ({
    name: group.querySelector("button")!.textContent!.trim(),
    indented: group.classList.contains("ml-3"),
    rows: [...group.querySelectorAll("[data-buffer-row]")].map((row) => row.textContent!.trim()),
  }));

describe("the sidebar", () => {
  it("lists servers with their networks indented, buffers in order, then removed servers", async () => {
    const { root } = await mountSidebar((store) => {
      store.servers = [server(1, "bnc"), server(2, "net", { parentId: 1 }), server(3, "lone", { parentId: 9 })];
      store.archived = [server(4, "old")];
      const bnc = serverState(store, 1);
      bnc.status = "connected";
      bnc.channels.push("#b", "alice", "#A", "Bob");
      serverState(store, 4).channels.push("#past");
    });
    await nextTick();
    expect(groups(root)).toEqual([
      { name: "bnc", indented: false, rows: ["#A", "#b", "alice", "Bob"] },
      { name: "net", indented: true, rows: [] },
      { name: "old", indented: false, rows: ["#past"] },
    ]);
    expect(root.textContent).toContain("Removed servers");
    const past = [...root.querySelectorAll("[data-buffer-row]")].at(-1)!;
    expect(past.querySelector("span:last-child")!.className).not.toContain("text-muted-foreground");
  });

  it("marks rows and opens and closes groups as the server connects", async () => {
    const { root, store } = await mountSidebar((store) => {
      store.servers = [server(1, "srv")];
      const state = serverState(store, 1);
      state.channels.push("#kivo", "bob", "zed");
      state.unread.push("bob", "*");
      state.mentions.push("#kivo");
      state.channel = "#KIVO";
      store.selectedId = 1;
      store.view = "buffer";
    });
    expect(groups(root)[0].rows).toEqual([]);
    const state = serverState(store, 1);
    state.status = "connected";
    await nextTick();
    const rows = [...root.querySelectorAll<HTMLElement>("[data-buffer-row]")];
    expect(rows.map((r) => [r.getAttribute("aria-label"), r.getAttribute("aria-current")])).toEqual([
      ["#kivo, mentioned", "page"],
      ["bob, unread", null],
      [null, null],
    ]);
    expect(root.querySelector("button[aria-label='srv, new server activity']")).not.toBeNull();
    state.status = "disconnected";
    await nextTick();
    expect(groups(root)[0].rows).toEqual([]);
    root.querySelector<HTMLButtonElement>("button[aria-label='Expand srv']")!.click();
    await nextTick();
    expect(groups(root)[0].rows).toEqual(["#kivo", "bob", "zed"]);
    const colours = [...root.querySelectorAll("[data-buffer-row] span:last-child")].map((span) => span.className);
    expect(colours.map((c) => ["text-destructive", "text-primary", "text-muted-foreground"].find((k) => c.includes(k)))).toEqual([
      "text-destructive",
      "text-primary",
      "text-muted-foreground",
    ]);
  });

  // Tailwind orders its rules by its own order, not by the class attribute's: an element holding
  // two border colours shows whichever the style sheet puts last.
  it("frames the open row and the open view with one border colour", async () => {
    const borderColours = (element: Element) => [...element.classList].filter((c) => /^border-(?!([trblxyse])(-|$)|\d)/.test(c));
    const { root, store } = await mountSidebar((store) => {
      store.servers = [server(1, "srv")];
      const state = serverState(store, 1);
      state.status = "connected";
      state.channels.push("#kivo", "bob");
      state.channel = "#kivo";
      store.selectedId = 1;
      store.view = "buffer";
      store.openViews.push("mentions", "monitor");
    });
    await nextTick();
    await frame();
    const rows = [...root.querySelectorAll("[data-buffer-row]")];
    expect(rows.map((row) => [row.getAttribute("aria-current"), borderColours(row)])).toEqual([
      ["page", ["border-border"]],
      [null, ["border-transparent"]],
    ]);
    store.view = "monitor";
    await nextTick();
    await frame();
    const views = [...root.querySelectorAll("[data-sidebar] > div:last-of-type > div > button:first-child")];
    expect(views.map((view) => [view.textContent!.trim(), view.getAttribute("aria-current"), borderColours(view)])).toEqual([
      ["Mentions", null, ["border-transparent"]],
      ["Channel Monitor", "page", ["border-border"]],
    ]);
    expect(root.querySelector("[data-buffer-row][aria-current]")).toBeNull();
  });

  it("words the credential notice and lists opened views", async () => {
    const { root, store } = await mountSidebar((store) => {
      store.pendingCleanup = 1;
    });
    expect(root.textContent).toContain("No servers.");
    expect(root.querySelector("[role=status]")!.textContent).toContain("1 removed server are still");
    store.pendingCleanup = 2;
    store.openViews.push("mentions", "channels");
    store.view = "mentions";
    await nextTick();
    await frame();
    expect(root.querySelector("[role=status]")!.textContent).toContain("2 removed servers are still");
    expect(root.querySelector("button[aria-current=page]")!.textContent!.trim()).toBe("Mentions");
    store.closeView = vi.fn();
    root.querySelector<HTMLButtonElement>("button[aria-label='Close Channels']")!.click();
    expect(store.closeView).toHaveBeenCalledWith("channels");
  });
});
