import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import CommandBar from "@/components/sidebar/CommandBar.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState, type AppState } from "@/state/appState";
import { commandEntries } from "@/state/commands";

const server = (id: number, name: string) => ({ id, name, host: "h", port: 6697, nickname: "ann", tls: true, autoconnect: false, parentId: null }) as Server;

// srv (connected; #kivo open, #dev and bob listed), far (reconnecting, with #far) and off (no state).
function arrange(store: AppState) {
  store.loading = false;
  store.servers = [server(1, "srv"), server(2, "far"), server(3, "off")];
  const srv = serverState(store, 1);
  srv.status = "connected";
  srv.channels.push("#kivo", "#dev", "bob");
  srv.channel = "#kivo";
  const far = serverState(store, 2);
  far.status = "reconnecting";
  far.channels.push("#far");
  store.selectedId = 1;
  store.view = "buffer";
}

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe("the command list", () => {
  it("lists entries in order, skips the open buffer and reconnecting servers", () => {
    const { store } = mountWithStore({ render: () => null }, () => ({}));
    arrange(store);
    const labels = commandEntries(store, false, () => {}).map((entry) => `${entry.category}: ${entry.label}`);
    expect(labels).toEqual([
      "Application: About kivo",
      "Application: Switch to dark theme",
      "Application: Hide server list",
      "Buffer: Toggle user list",
      "Buffer: Close buffer",
      "Buffer: Open channel list",
      "Buffer: Open channel monitor",
      "Buffer: Open mentions",
      "Buffer: Open #dev on srv",
      "Buffer: Open query with bob on srv",
      "Buffer: Open #far on far",
      "Server: Join a channel on srv",
      "Server: Disconnect from srv",
      "Server: Connect to off",
      "Configuration: Open settings",
    ]);
    store.view = "mentions";
    const inFeed = commandEntries(store, true, () => {}).map((entry) => entry.label);
    expect(inFeed).toContain("Close mentions");
    expect(inFeed).toContain("Switch to light theme");
    expect(inFeed).toContain("Open #kivo on srv");
    expect(inFeed).not.toContain("Close buffer");
  });

  it("marks as read the buffer shown when the list was built", () => {
    const { store } = mountWithStore({ render: () => null }, () => ({}));
    arrange(store);
    serverState(store, 1).unread.push("#kivo");
    store.markSeen = vi.fn();
    const entry = commandEntries(store, false, () => {}).find((e) => e.label === "Mark buffer as read")!;
    serverState(store, 1).channel = "#dev";
    entry.run();
    expect(store.markSeen).toHaveBeenCalledWith(1, "#kivo");
  });
});

describe("the command bar", () => {
  async function openBar() {
    const mounted = mountWithStore(CommandBar, () => ({}));
    arrange(mounted.store);
    mounted.store.ui.commandBarOpen = true;
    await nextTick();
    await nextTick();
    const input = document.querySelector<HTMLInputElement>("#command-bar-query")!;
    const text = (row: Element) => [...row.children].map((part) => part.textContent!.trim()).join(" ");
    const rows = () => [...document.querySelectorAll("[role=option]")].map(text);
    const selected = () => text(document.querySelector("[data-selected]")!);
    const type = async (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event("input"));
      await nextTick();
    };
    const key = async (name: string) => {
      const event = new KeyboardEvent("keydown", { key: name, cancelable: true, bubbles: true });
      input.dispatchEvent(event);
      await nextTick();
      return event;
    };
    return { ...mounted, input, rows, selected, type, key };
  }

  it("filters by every word in any order and wraps the selection", async () => {
    const bar = await openBar();
    await bar.type("srv join");
    expect(bar.rows()).toEqual(["Server Join a channel on srv"]);
    await bar.type("  SRV   open ");
    expect(bar.rows()).toEqual(["Buffer Open #dev on srv", "Buffer Open query with bob on srv"]);
    expect(bar.selected()).toBe("Buffer Open #dev on srv");
    expect((await bar.key("ArrowUp")).defaultPrevented).toBe(true);
    expect(bar.selected()).toBe("Buffer Open query with bob on srv");
    await bar.key("ArrowDown");
    expect(bar.selected()).toBe("Buffer Open #dev on srv");
    await bar.type("nothing like this");
    expect(document.body.textContent).toContain("No matching command");
    expect((await bar.key("Enter")).defaultPrevented).toBe(true);
    expect(bar.store.ui.commandBarOpen).toBe(true);
  });

  it("leaves the Enter and the arrows of an input method's composition to it", async () => {
    const bar = await openBar();
    await bar.type("srv open");
    for (const init of [{ isComposing: true }, { keyCode: 229 }])
      for (const key of ["ArrowDown", "Enter"]) {
        const event = new KeyboardEvent("keydown", { key, cancelable: true, bubbles: true, ...init });
        bar.input.dispatchEvent(event);
        await nextTick();
        expect(event.defaultPrevented).toBe(false);
      }
    expect(bar.selected()).toBe("Buffer Open #dev on srv");
    expect(bar.store.ui.commandBarOpen).toBe(true);
  });

  it("closes first and runs the entry on the next tick; opens with an empty query", async () => {
    vi.useFakeTimers();
    const bar = await openBar();
    bar.store.openJoin = vi.fn();
    await bar.type("srv join");
    await bar.key("Enter");
    expect(bar.store.ui.commandBarOpen).toBe(false);
    expect(bar.store.openJoin).not.toHaveBeenCalled();
    vi.advanceTimersByTime(5);
    expect(bar.store.openJoin).toHaveBeenCalledWith(1);
    bar.store.ui.commandBarOpen = true;
    await nextTick();
    await nextTick();
    expect(document.querySelector<HTMLInputElement>("#command-bar-query")!.value).toBe("");
  });
});
