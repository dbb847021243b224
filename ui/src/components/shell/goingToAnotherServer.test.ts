import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import { heldBackend, settle } from "@/bridge/heldBackend";
import AppShell from "@/components/shell/AppShell.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState, type AppState } from "@/state/appState";
import { addLine } from "@/state/lines";
import { savedServer } from "@/state/testFixtures";

beforeEach(() => {
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});
afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

const at = Date.UTC(2026, 4, 10, 12);
const frame = () => new Promise((done) => requestAnimationFrame(done));
async function drawn() {
  for (let i = 0; i < 3; i++) {
    await nextTick();
    await frame();
  }
}

// Alpha shows #a1; on Insp the person last had #common open, and someone mentioned them there
// since. Insp's #i1 has a line too.
function twoServers(store: AppState) {
  store.loading = false;
  store.servers = [savedServer(1, { name: "Alpha" }), savedServer(2, { name: "Insp" })];
  for (const [id, channels] of [
    [1, ["#a1"]],
    [2, ["#common", "#i1"]],
  ] as const) {
    const state = serverState(store, id);
    state.status = "connected";
    state.started = true;
    state.nickname = "ann";
    state.channels.push(...channels);
    state.joined.push(...channels);
    state.channel = channels[0];
    for (const name of channels) state.loaded[name] = true;
  }
  const insp = serverState(store, 2);
  addLine(insp, { id: 1, sender: "bob", target: "#common", text: "ann: look at this", at, sent: false });
  addLine(insp, { id: 2, sender: "carol", target: "#i1", text: "quiet here", at: at + 1000, sent: false });
  insp.mentions.push("#common");
  store.selectedId = 1;
  store.view = "buffer";
}

const row = (root: HTMLElement, server: string, name: string) => {
  const group = [...root.querySelectorAll<HTMLElement>("[data-server-group]")].find(
    (g) => g.querySelector("button")!.textContent!.trim() === server,
  )!;
  return [...group.querySelectorAll<HTMLButtonElement>("[data-buffer-row]")].find((r) => r.textContent!.trim() === name)!;
};

describe("going to a conversation of another server", () => {
  it("opens that conversation alone: the one the server showed last keeps its mention and gets no read marker", async () => {
    const backend = heldBackend({
      about: () => ({ version: "2.0.0", platform: "linux", arch: "x86_64" }),
      load_history: () => [],
      load_draft: () => null,
      mark_read: () => null,
      set_buffer_closed: () => null,
    });
    const { root, store } = mountWithStore(AppShell, () => ({}));
    twoServers(store);
    await drawn();

    row(root, "Insp", "#i1").click();
    // The server's conversations are listed while #i1 is already shown.
    const listing = await backend.take("list_buffers", { id: 2 });
    await drawn();
    listing.resolve(["#common", "#i1"]);
    await settle();
    await drawn();

    const insp = store.connections.get(2)!;
    expect([store.selectedId, insp.channel, store.view]).toEqual([2, "#i1", "buffer"]);
    expect(insp.mentions).toEqual(["#common"]);
    expect(backend.commands("mark_read")).toEqual([{ id: 2, target: "#i1", time: at + 1000 }]);
    expect(row(root, "Insp", "#common").getAttribute("aria-label")).toBe("#common, mentioned");
  });
});
