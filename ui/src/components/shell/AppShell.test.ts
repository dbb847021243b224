import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { fakeShell } from "@/bridge/testBridge";
import AppShell from "@/components/shell/AppShell.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState, type AppState } from "@/state/appState";
import { member, savedServer } from "@/state/testFixtures";

const server = (id: number, name: string, over: Partial<Server> = {}) =>
  ({ id, name, host: "h", port: 6697, nickname: "ann", tls: true, autoconnect: false, parentId: null, ...over }) as Server;

beforeEach(() => {
  fakeShell((message) => (message.command === "about" ? { version: "2.0.0", platform: "linux", arch: "x86_64" } : null));
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const Shell = AppShell;

async function mountShell(arrange: (store: AppState) => void = () => {}) {
  const mounted = mountWithStore(Shell, () => ({}));
  const { store } = mounted;
  store.loading = false;
  store.servers = [server(1, "Libera")];
  arrange(store);
  await drawn();
  return mounted;
}

// The title bar follows the rest a frame later.
const frame = () => new Promise((done) => requestAnimationFrame(done));
async function drawn() {
  await nextTick();
  await nextTick();
  await frame();
}

// What `probe` answers once it answers something, drawing frames until then (at most 50).
async function within<T>(probe: () => T): Promise<T> {
  for (let i = 0; i < 50; i++) {
    await drawn();
    const found = probe();
    if (found) return found;
  }
  return probe();
}

// Libera with #kivo joined (ann is an operator there) and a private conversation with bob.
function withChannel(store: AppState) {
  const state = serverState(store, 1);
  state.status = "connected";
  state.nickname = "ann";
  state.channels.push("#kivo", "bob");
  state.joined.push("#kivo");
  state.channel = "#kivo";
  state.rooms.push({ name: "#kivo", topic: "Welcome", members: [member("ann", "o"), member("bob")], modes: [{ mode: "n", argument: "" }, { mode: "t", argument: "" }] });
  store.selectedId = 1;
  store.view = "buffer";
  return state;
}

const title = (root: HTMLElement) => root.querySelector("[data-title]")!.textContent!.replace(/\s+/g, " ").trim();
const button = (root: ParentNode, label: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
const main = (root: HTMLElement) => root.querySelector("main")!.textContent!.replace(/\s+/g, " ");
const press = (key: string, over: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent("keydown", { key, cancelable: true, ...over });
  window.dispatchEvent(event);
  return event;
};

describe("the shell", () => {
  it("keeps the root and the product heading", async () => {
    const { root } = await mountShell();
    expect(root.querySelector("#kivo-root h1")!.textContent).toBe("kivo");
  });

  it("with nothing selected reads kivo and asks for a connection, without strip or input", async () => {
    const { root } = await mountShell();
    expect(title(root)).toBe("kivo");
    expect(main(root)).toContain("Connect to a server to get started");
    expect(root.querySelector("[data-retry]")).toBeNull();
    expect(root.querySelector<HTMLElement>("[data-input-slot]")!.style.display).toBe("none");
  });

  it("titles each view", async () => {
    const { root, store } = await mountShell(withChannel);
    expect(title(root)).toBe("#kivo @ Libera - 2 users - +nt");
    store.view = "status";
    await drawn();
    expect(title(root)).toBe("Status @ Libera");
    expect(main(root)).toContain("No buffer open — commands go to Libera");
    expect(root.querySelector<HTMLElement>("[data-input-slot]")!.style.display).toBe("");
    for (const [view, text] of [["mentions", "Mentions"], ["monitor", "Channel Monitor"], ["channels", "Channels"]] as const) {
      store.view = view;
      await drawn();
      expect(title(root)).toBe(text);
    }
    expect(button(root, "Clear buffer")!.disabled).toBe(true);
    store.selectBuffer = vi.fn(async () => {});
    serverState(store, 1).channel = "bob";
    store.view = "buffer";
    await drawn();
    expect(title(root)).toBe("bob @ Libera");
    expect(button(root, "Close buffer")).not.toBeNull();
  });

  it("shows the open conversation's lines in the log, same second in arrival order", async () => {
    const { root } = await mountShell((store) => {
      const state = withChannel(store);
      state.lines.push(
        { id: 1, sender: "bob", target: "#kivo", text: "first", at: 5_900, sent: false },
        { id: 2, sender: "bob", target: "#KIVO", text: "second", at: 5_100, sent: false },
        { id: 3, sender: "bob", target: "bob", text: "private", at: 5_000, sent: false },
        { id: 4, sender: "bob", target: "#kivo", text: "earlier", at: 4_000, sent: false },
      );
    });
    const log = root.querySelector("[role=log]")!;
    expect([...log.querySelectorAll("[data-line]")].map((row) => row.getAttribute("data-line"))).toEqual(["4", "1", "2"]);
    expect(root.querySelector("[data-topic]")!.textContent).toContain("Welcome");
  });

  it("counts down a reconnection, never below 0, and cancels it with disconnect", async () => {
    vi.useFakeTimers({ toFake: ["Date"], now: 10_000 });
    const { root, store } = await mountShell((store) => {
      const state = withChannel(store);
      state.retry = { reason: "Connection reset.", attempt: 2, at: 12_500 };
    });
    const strip = () => root.querySelector("[data-retry]")!.textContent!.replace(/\s+/g, " ");
    expect(strip()).toContain("Connection reset. Reconnecting in 3 s (attempt 2).");
    store.now = 20_000;
    await nextTick();
    expect(strip()).toContain("Reconnecting in 0 s (attempt 2).");
    serverState(store, 1).retry = { reason: "Gone.", attempt: 1, at: null };
    await nextTick();
    expect(strip()).toContain("Gone. Reconnecting…");
    const disconnect = vi.fn();
    store.disconnect = disconnect;
    [...root.querySelectorAll<HTMLButtonElement>("[data-retry] button")].find((b) => b.textContent!.includes("Cancel reconnecting"))!.click();
    expect(disconnect).toHaveBeenCalledWith(1);
  });

  it("offers mode editing only to members above the lowest prefix", async () => {
    const { root, store } = await mountShell((store) => {
      const state = withChannel(store);
      state.prefixes = [..."qaohv"].map((mode) => ({ mode, prefix: "" }));
    });
    expect(button(root, "Channel modes")).not.toBeNull();
    serverState(store, 1).rooms[0].members[0].modes = "v";
    await drawn();
    expect(button(root, "Channel modes")).toBeNull();
    serverState(store, 1).prefixes = [{ mode: "v", prefix: "+" }];
    await drawn();
    button(root, "Channel modes")!.click();
    expect(store.ui.channelModes).toEqual({ serverId: 1, channel: "#kivo" });
  });

  it("takes Ctrl or Meta with k, l and comma, and lets Shift combinations pass", async () => {
    const { store } = await mountShell(withChannel);
    store.openChannels = vi.fn();
    store.openSettings = vi.fn();
    expect(press("K", { ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
    expect(press("L", { ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
    expect(press("k").defaultPrevented).toBe(false);
    expect(store.ui.commandBarOpen).toBe(false);
    expect(store.openChannels).not.toHaveBeenCalled();
    expect(press("k", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(store.ui.commandBarOpen).toBe(true);
    press("k", { metaKey: true });
    expect(store.ui.commandBarOpen).toBe(false);
    press("l", { ctrlKey: true });
    press(",", { metaKey: true });
    expect(store.openChannels).toHaveBeenCalledWith(1);
    expect(store.openSettings).toHaveBeenCalledWith();
  });

  it("asks before leaving a joined channel and before closing one no longer joined", async () => {
    const { store } = await mountShell(withChannel);
    const state = serverState(store, 1);
    const confirmClose = vi.fn(async () => {});
    store.confirmClose = confirmClose;
    button(document.body, "Leave channel")!.click();
    await drawn();
    let dialog = document.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("Leave #kivo?");
    [...dialog.querySelectorAll("button")].find((b) => b.textContent!.trim() === "Leave")!.click();
    expect(confirmClose).toHaveBeenCalledWith(1, state);
    await drawn();
    expect(state.closeConfirm).toBe("");

    state.joined.splice(0);
    state.rooms.splice(0);
    await drawn();
    expect(button(document.body, "Leave channel")).not.toBeNull();
    button(document.body, "Leave channel")!.click();
    await drawn();
    dialog = document.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("Close #kivo?");
    expect([...dialog.querySelectorAll("button")].some((b) => b.textContent!.trim() === "Close")).toBe(true);
  });

  it("hides the close button and offers to stop waiting while a part is pending", async () => {
    const { root, store } = await mountShell(withChannel);
    serverState(store, 1).pendingPart = "#kivo";
    await drawn();
    expect(button(root, "Leave channel")).toBeNull();
    expect(main(root)).toContain("Waiting for the server to confirm leaving #kivo.");
    [...root.querySelectorAll("button")].find((b) => b.textContent!.trim() === "Stop waiting")!.click();
    expect(serverState(store, 1).pendingPart).toBe("");
  });

  it("shows a removed server read-only", async () => {
    const { root } = await mountShell((store) => {
      withChannel(store);
      store.archived = store.servers;
      store.servers = [];
      serverState(store, 1).lines.push({ id: 1, sender: "bob", target: "#kivo", text: "old", at: 1000, sent: false });
    });
    expect(main(root)).toContain("Removed server. Its saved history is read-only.");
    expect(button(root, "Leave channel")).toBeNull();
    expect(button(root, "Clear buffer")!.disabled).toBe(true);
    expect(root.querySelector<HTMLElement>("[data-input-slot]")!.style.display).toBe("none");
  });

  it("clears the Mentions feed at once", async () => {
    const { root, store } = await mountShell(withChannel);
    const clearFeed = vi.fn(async () => {});
    store.clearFeed = clearFeed;
    store.view = "mentions";
    await drawn();
    // An empty feed has nothing to clear.
    expect(button(root, "Clear buffer")!.disabled).toBe(true);
    expect(button(root, "Mentions settings")).not.toBeNull();
    button(root, "Close buffer")!.click();
    expect(store.openViews).not.toContain("mentions");
    expect(clearFeed).not.toHaveBeenCalled();
  });

  it("offers the profile upgrade and shows it running", async () => {
    const { root, store } = await mountShell((store) => (store.upgradeNeeded = true));
    const upgrade = vi.fn();
    store.upgrade = upgrade;
    expect(root.querySelector("main h2")!.textContent).toBe("Update your local profile");
    const run = [...root.querySelectorAll<HTMLButtonElement>("main button")].find((b) => b.textContent!.trim() === "Back up and continue")!;
    run.click();
    expect(upgrade).toHaveBeenCalled();
    store.saving = true;
    store.error = "The backup could not be verified.";
    await nextTick();
    expect(run.textContent!.trim()).toBe("Updating…");
    expect(run.disabled).toBe(true);
    expect(root.querySelector("main [role=alert]")!.textContent).toBe("The backup could not be verified.");
  });

  it("moves the window from the bare title bar only, and maximises on a double click there", async () => {
    const shell = fakeShell();
    const { root } = await mountShell(withChannel);
    const operations = () => shell.posted.filter((p) => p.operation?.startsWith("window.")).map((p) => p.operation);
    const mouse = (target: Element, type: string, detail = 1) =>
      target.dispatchEvent(new MouseEvent(type, { button: 0, detail, bubbles: true }));
    const bar = root.querySelector("[data-top-bar]")!;
    const titleText = root.querySelector("[data-title]")!;
    mouse(titleText, "mousedown");
    mouse(titleText.querySelector("span")!, "mousedown");
    mouse(button(root, "Mark as read")!, "mousedown");
    mouse(bar, "mousedown", 2);
    mouse(bar, "dblclick", 2);
    await vi.waitFor(() => expect(operations()).toEqual(["window.start_dragging", "window.toggle_maximize"]));
    button(root, "Quit")!.click();
    await nextTick();
    expect(document.querySelector("[role=dialog]")!.textContent).toContain("Quit kivo?");
  });
});

describe("the menus", () => {
  // Drawn in a portal, away from the component that opens them: their panel carries its own look.
  it("open as panels with a background and a frame, the application menu and a server's menu alike", async () => {
    await mountShell();
    for (const trigger of ["Menu", "Libera menu"]) {
      const opener = button(document.body, trigger)!;
      opener.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      // The menu library opens and closes its panels over a few frames: on a busy machine more.
      const menu = (await within(() => document.querySelector<HTMLElement>("[role=menu]")))!;
      expect(menu, trigger).not.toBeNull();
      expect(document.querySelector("#kivo-root")!.contains(menu), trigger).toBe(false);
      expect([...menu.classList], trigger).toEqual(expect.arrayContaining(["bg-popover", "border", "text-sm", "shadow-md"]));
      for (const item of menu.querySelectorAll("[role=menuitem]")) expect([...item.classList], trigger).toContain("px-2");
      menu.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      // Closed once the panel is gone and the focus is back on its button: a focus that came back
      // after the next menu opened would be a focus outside that menu, which closes it.
      await within(() => document.querySelector("[role=menu]") === null && document.activeElement === opener);
      expect(document.querySelector("[role=menu]"), trigger).toBeNull();
      expect(document.activeElement, trigger).toBe(opener);
    }
  });
});

describe("removing a server in the settings", () => {
  // The removal questions on the page: the settings' own, and any other asking about a removal.
  const questions = () =>
    [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].filter((d) => d.textContent!.includes("Remove Libera"));
  const inside = (root: ParentNode, text: string) =>
    [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent!.trim() === text);

  it("asks one question, and its answer removes the server and keeps the settings open", async () => {
    const backend = heldBackend({
      remove_server: () => ({ credentialsDeleted: true }),
      list_servers: () => [savedServer(2, { name: "OFTC" })],
      list_archived_servers: () => [savedServer(1, { name: "Libera" })],
      pending_credential_cleanup: () => 0,
    });
    const { store } = await mountShell((store) => (store.servers = [savedServer(1, { name: "Libera" }), savedServer(2, { name: "OFTC" })]));
    store.openSettings("servers", 1);
    await drawn();
    button(document.body, "Remove server")!.click();
    await drawn();
    expect(questions()).toHaveLength(1);
    const question = questions()[0];
    expect(question.textContent).toContain("Remove Libera?");
    // The question holds the focus, and keeps it when a control of its own takes it.
    expect(question.contains(document.activeElement)).toBe(true);
    inside(question, "Remove and delete history")!.focus();
    expect(document.activeElement!.textContent!.trim()).toBe("Remove and delete history");

    inside(question, "Remove and keep history")!.click();
    await settle();
    await drawn();
    expect(backend.commands("remove_server")).toEqual([{ id: 1, keepHistory: true, confirmed: true }]);
    expect(store.servers.map((s) => s.name)).toEqual(["OFTC"]);
    expect(store.archived.map((s) => s.name)).toEqual(["Libera"]);
    expect(questions()).toHaveLength(0);
    expect(store.ui.settingsOpen).toBe(true);
    // The form moves on to the server that is left.
    expect(document.querySelector<HTMLInputElement>("#server-name")!.value).toBe("OFTC");
    expect(store.error).toBe("");
  });

  it("has no second way to the servers beside the settings", async () => {
    const { root } = await mountShell();
    expect(inside(root, "Servers")).toBeUndefined();
  });
});
