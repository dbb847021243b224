import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { ChannelListSearch, Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import ChannelFinder from "@/components/input/ChannelFinder.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState } from "@/state/appState";

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const listed = (over: Partial<ChannelListSearch> = {}): ChannelListSearch => ({
  entries: [
    { channel: "#rust", users: 40, topic: "\x02Rust\x02 talk" },
    { channel: "#go", users: 1, topic: "" },
  ],
  total: 2,
  status: "updated",
  supportsList: true,
  connected: true,
  stalled: false,
  updatedSecondsAgo: 3700,
  ...over,
});

function mount(answers: Parameters<typeof heldBackend>[0]) {
  const backend = heldBackend(answers);
  const mounted = mountWithStore(ChannelFinder, () => ({ serverId: null, query: "" }));
  return { backend, ...mounted };
}

// The store must hold the server before the finder mounts; mount in two steps.
async function mountWithServer(answers: Parameters<typeof heldBackend>[0]) {
  const backend = heldBackend(answers);
  const { appStateKey } = await import("@/state/appState");
  const { createAppState } = await import("@/state/createAppState");
  const { createApp, h } = await import("vue");
  const store = createAppState();
  store.servers = [{ id: 1, name: "Libera" } as Server, { id: 2, name: "Idle" } as Server];
  serverState(store, 1).status = "connected";
  const root = document.createElement("div");
  document.body.append(root);
  const app = createApp({ render: () => h(ChannelFinder, { serverId: null, query: "" }) });
  app.provide(appStateKey, store);
  app.mount(root);
  return { backend, store, root, unmount: () => (app.unmount(), store.stop()) };
}

// A held call taken without waiting on a real timer (the test's timers are fake).
function grab(backend: ReturnType<typeof heldBackend>, name: string, query?: string) {
  const at = backend.held.findIndex((call) => call.name === name && (query === undefined || call.args.query === query));
  return backend.held.splice(at, 1)[0];
}

describe("ChannelFinder", () => {
  it("shows No servers without a live server and never calls the back end", async () => {
    const { backend, root } = mount({});
    await settle();
    expect(root.textContent).toContain("No servers");
    expect(backend.commands()).toEqual([]);
  });

  it("lists the answer with its age, and searches once per burst of keystrokes", async () => {
    vi.useFakeTimers();
    const { backend, root, unmount } = await mountWithServer({ request_channel_list: () => null, search_channel_list: () => listed() });
    await vi.advanceTimersByTimeAsync(0);
    expect([...root.querySelectorAll("[data-channel]")].map((row) => row.getAttribute("data-channel"))).toEqual(["#rust", "#go"]);
    expect(root.querySelector("[data-summary]")!.textContent).toBe("2 channels · updated 1h ago");
    expect(backend.commands("request_channel_list")).toEqual([{ id: 1, force: false }]);

    const input = root.querySelector<HTMLInputElement>("#channel-search")!;
    for (const text of ["r", "ru", "rus", "rust"]) {
      input.value = text;
      input.dispatchEvent(new Event("input"));
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(backend.commands("search_channel_list")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(120);
    expect(backend.commands("search_channel_list")).toEqual([{ id: 1, query: "" }, { id: 1, query: "rust" }]);
    unmount();
  });

  it("polls while the list arrives, drops a stale answer and shows the SAFELIST warning", async () => {
    vi.useFakeTimers();
    const { backend, root, unmount } = await mountWithServer({ request_channel_list: () => null });
    await vi.advanceTimersByTimeAsync(0);
    const first = grab(backend, "search_channel_list");
    first.resolve(listed({ entries: [], total: 0, status: "receiving" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(root.querySelector("[data-summary]")!.textContent).toBe("Loading channels...");
    await vi.advanceTimersByTimeAsync(500);
    const poll = grab(backend, "search_channel_list");
    const input = root.querySelector<HTMLInputElement>("#channel-search")!;
    input.value = "x";
    input.dispatchEvent(new Event("input"));
    await vi.advanceTimersByTimeAsync(120);
    const newest = grab(backend, "search_channel_list", "x");
    newest.resolve(listed({ entries: [], total: 0, status: "idle", supportsList: false, updatedSecondsAgo: null }));
    poll.resolve(listed());
    await vi.advanceTimersByTimeAsync(0);
    expect(root.querySelector("[data-channel]")).toBeNull();
    expect(root.textContent).toContain("Server does not register SAFELIST support");
    [...root.querySelectorAll("button")].find((button) => button.textContent === "Fetch channels")!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.commands("request_channel_list").at(-1)).toEqual({ id: 1, force: true });
    unmount();
  });

  // After a reconnection the finder may ask before the server's ISUPPORT is in: the first answers
  // say no SAFELIST, a later one says SAFELIST and nothing requested. Nobody else will ask then.
  it("asks for the list once the server turns out to announce SAFELIST after the first answer", async () => {
    vi.useFakeTimers();
    const unsupported = listed({ entries: [], total: 0, status: "idle", supportsList: false, updatedSecondsAgo: null });
    const idle = listed({ entries: [], total: 0, status: "idle", updatedSecondsAgo: null });
    for (const how of ["by itself", "when the user types"]) {
      let requests = 0;
      let announced = false;
      const { backend, root, unmount } = await mountWithServer({
        request_channel_list: () => void requests++,
        search_channel_list: () => (requests > 1 ? listed() : announced ? idle : unsupported),
      });
      await vi.advanceTimersByTimeAsync(0);
      expect(root.textContent).toContain("Server does not register SAFELIST support");
      announced = true;
      if (how === "when the user types") {
        const input = root.querySelector<HTMLInputElement>("#channel-search")!;
        input.value = "r";
        input.dispatchEvent(new Event("input"));
        await vi.advanceTimersByTimeAsync(120);
        input.value = "";
        input.dispatchEvent(new Event("input"));
        await vi.advanceTimersByTimeAsync(120);
      } else {
        await vi.advanceTimersByTimeAsync(500);
      }
      expect(backend.commands("request_channel_list"), how).toEqual([{ id: 1, force: false }, { id: 1, force: false }]);
      expect([...root.querySelectorAll("[data-channel]")].map((row) => row.getAttribute("data-channel")), how).toEqual(["#rust", "#go"]);
      unmount();
      unmountAll();
    }
  });

  it("keeps the SAFELIST warning of a server without it, and stops looking again after a few seconds", async () => {
    vi.useFakeTimers();
    const unsupported = listed({ entries: [], total: 0, status: "idle", supportsList: false, updatedSecondsAgo: null });
    const { backend, root, unmount } = await mountWithServer({ request_channel_list: () => null, search_channel_list: () => unsupported });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.commands("search_channel_list")).toHaveLength(21);
    expect(backend.commands("request_channel_list")).toEqual([{ id: 1, force: false }]);
    expect(root.textContent).toContain("Server does not register SAFELIST support");
    expect([...root.querySelectorAll("button")].map((button) => button.textContent)).toContain("Fetch channels");
    unmount();
  });

  // Connected and idle with SAFELIST after the finder's own request: nothing is coming, so the
  // list must not say it is loading. A failed request shows why; either way one click asks again.
  it("offers to fetch again instead of loading forever when its own request brought nothing", async () => {
    const idle = listed({ entries: [], total: 0, status: "idle", updatedSecondsAgo: null });
    const cases: [string, () => unknown, string | null][] = [
      ["refused", () => Promise.reject("The server is disconnected."), "The server is disconnected."],
      ["taken, yet still idle", () => null, null],
    ];
    for (const [how, request, alert] of cases) {
      const { backend, root, unmount } = await mountWithServer({ request_channel_list: request, search_channel_list: () => idle });
      for (let i = 0; i < 5; i++) await settle();
      const listArea = root.querySelector("[data-channel-finder] > :nth-child(2)")!;
      expect(listArea.textContent, how).not.toContain("Loading channels...");
      expect(listArea.textContent, how).toContain("The channel list could not be fetched.");
      expect(root.querySelector("[role=alert]")?.textContent ?? null, how).toBe(alert);
      const asked = backend.commands("request_channel_list").length;
      expect(asked, how).toBe(alert === null ? 2 : 1);
      [...listArea.querySelectorAll("button")].find((button) => button.textContent === "Retry")!.click();
      await settle();
      expect(backend.commands("request_channel_list").slice(asked), how).toEqual([{ id: 1, force: false }]);
      unmount();
      unmountAll();
    }
  });

  it("says in the list that its first search failed, and searches again from there", async () => {
    const { backend, root, unmount } = await mountWithServer({ request_channel_list: () => null });
    (await backend.take("search_channel_list")).reject("The channel list is unavailable.");
    await settle();
    const listArea = root.querySelector("[data-channel-finder] > :nth-child(2)")!;
    expect(listArea.textContent).not.toContain("Loading channels...");
    expect(listArea.textContent).toContain("The channel list could not be searched.");
    expect(root.querySelector("[role=alert]")!.textContent).toBe("The channel list is unavailable.");
    [...listArea.querySelectorAll("button")].find((button) => button.textContent === "Retry")!.click();
    (await backend.take("search_channel_list")).resolve(listed());
    await settle();
    expect(backend.commands("request_channel_list")).toEqual([{ id: 1, force: false }, { id: 1, force: false }]);
    expect([...root.querySelectorAll("[data-channel]")].map((row) => row.getAttribute("data-channel"))).toEqual(["#rust", "#go"]);
    expect(root.querySelector("[role=alert]")).toBeNull();
    unmount();
  });

  it("leaves the Enter of an input method's composition to it", async () => {
    const { root, store, unmount } = await mountWithServer({ request_channel_list: () => null, search_channel_list: () => listed() });
    await settle();
    store.joinListed = vi.fn(async () => "");
    const input = root.querySelector<HTMLInputElement>("#channel-search")!;
    for (const init of [{ isComposing: true }, { keyCode: 229 }])
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ...init }));
    await settle();
    expect(store.joinListed).not.toHaveBeenCalled();
    unmount();
  });

  it("joins the chosen channel with Enter and shows why it could not", async () => {
    const { root, store, unmount } = await mountWithServer({ request_channel_list: () => null, search_channel_list: () => listed() });
    await settle();
    store.joinListed = vi.fn(async () => "Wait for the current join to finish.");
    const input = root.querySelector<HTMLInputElement>("#channel-search")!;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    await nextTick();
    expect(store.joinListed).toHaveBeenCalledWith(1, "#go");
    expect(root.querySelector("[role=alert]")!.textContent).toBe("Wait for the current join to finish.");
    unmount();
  });
});
