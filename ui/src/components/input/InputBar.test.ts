import { afterEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { closeFrame, openFrame } from "@/components/dialogs/modalStack";
import InputBar from "@/components/input/InputBar.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState } from "@/state/appState";
import { applySnapshot } from "@/state/live";
import { member, snapshot } from "@/state/testFixtures";

afterEach(unmountAll);

// alice in #kivo (members alice, bob, alan, alice2 → "alice" and "alan" match "al"), selected.
async function mount() {
  const backend = heldBackend({ save_draft: () => null, send_message: () => [null, false, "alice", true], set_typing: () => null });
  const { root, store } = mountWithStore(InputBar, () => ({}));
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as Server];
  const state = serverState(store, 1);
  applySnapshot(
    store,
    1,
    state,
    snapshot({ channels: [{ name: "#kivo", topic: "", members: [member("alice", "o"), member("bob"), member("alan")], modes: [] }], joined: ["#kivo"] }),
  );
  state.loaded["#kivo"] = true;
  store.selectedId = 1;
  state.channel = "#kivo";
  store.view = "buffer";
  await nextTick();
  const area = root.querySelector<HTMLTextAreaElement>("#message")!;
  const type = async (text: string) => {
    area.value = text;
    area.setSelectionRange(text.length, text.length);
    area.dispatchEvent(new Event("input"));
    await nextTick();
  };
  const press = async (key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent("keydown", { key, cancelable: true, ...init });
    area.dispatchEvent(event);
    await nextTick();
    await nextTick();
    return event.defaultPrevented;
  };
  return { backend, store, state, root, area, type, press };
}

describe("InputBar", () => {
  it("recalls sent lines with Up and Down, and returns to the text being written", async () => {
    const { store, type, press, area } = await mount();
    for (const text of ["a", "b", "c"]) {
      await type(text);
      await press("Enter");
      await settle();
    }
    await type("draft");
    const recalled: string[] = [];
    for (let n = 0; n < 4; n++) {
      await press("ArrowUp");
      recalled.push(store.messageInput);
    }
    for (let n = 0; n < 3; n++) {
      area.setSelectionRange(area.value.length, area.value.length);
      await press("ArrowDown");
      recalled.push(store.messageInput);
    }
    expect(recalled).toEqual(["c", "b", "a", "a", "b", "c", "draft"]);
    expect(await press("ArrowDown")).toBe(false);
  });

  it("leaves the keys that confirm or steer an input method's composition to it", async () => {
    const { store, type, press, backend } = await mount();
    await type("earlier");
    await press("Enter");
    await settle();
    await type("\u3053\u3093");
    // Composing: Enter confirms, the arrows pick a candidate; the second form is WebKit's.
    for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
      for (const key of ["Enter", "ArrowUp"]) expect(await press(key, init)).toBe(false);
    }
    await settle();
    expect(backend.commands("send_message")).toEqual([{ id: 1, target: "#kivo", text: "earlier" }]);
    expect(store.messageInput).toBe("\u3053\u3093");
    expect(await press("Enter")).toBe(true);
    await settle();
    expect(backend.commands("send_message").at(-1)).toEqual({ id: 1, target: "#kivo", text: "\u3053\u3093" });
  });

  it("does nothing on Enter with only spaces, and keeps the text of a refused command", async () => {
    const { store, state, type, press, backend } = await mount();
    await type("   ");
    await press("Enter");
    expect(await press("ArrowUp")).toBe(false);
    await type("/join");
    await press("Escape");
    await press("Enter");
    await settle();
    expect(state.error).toMatch(/^Use \/join/);
    expect(store.messageInput).toBe("/join");
    expect(backend.commands("join_channel")).toEqual([]);
  });

  it("offers /j and /join for /j, takes one with Tab, and hides the offer on Escape until the text changes", async () => {
    const { store, root, type, press } = await mount();
    const offered = () => [...root.querySelectorAll("[role=option]")].map((option) => option.textContent!.trim());
    await type("/j");
    expect(offered()).toEqual(["/j", "/join"]);
    await press("ArrowDown");
    expect(root.querySelector("[data-selected]")!.textContent!.trim()).toBe("/join");
    await press("Tab");
    expect(store.messageInput).toBe("/join ");
    expect(offered()).toEqual([]);
    await type("/n");
    await press("Escape");
    expect(offered()).toEqual([]);
    await type("/no");
    expect(offered()).toEqual(["/notice"]);
  });

  it("cycles Tab over alan, alice, alan at the start of the text", async () => {
    const { store, type, press } = await mount();
    await type("al");
    const seen: string[] = [];
    for (let n = 0; n < 3; n++) {
      await press("Tab");
      seen.push(store.messageInput);
    }
    expect(seen).toEqual(["alan, ", "alice, ", "alan, "]);
  });

  it("is disabled until the conversation's history loaded, and says why it cannot send", async () => {
    const { state, area, store } = await mount();
    expect(area.placeholder).toBe("Send message...");
    state.joined = [];
    await nextTick();
    expect(area.placeholder).toBe("Not in this channel");
    store.view = "status";
    await nextTick();
    expect(area.placeholder).toBe("Command... (try /join #channel)");
    state.channel = "#other";
    store.view = "buffer";
    await nextTick();
    expect(area.disabled).toBe(true);
  });

  it("gives the focus up while its conversation loads and takes it back once loaded, unless it went elsewhere", async () => {
    const { state, area } = await mount();
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    try {
      for (const [channel, moveAway] of [["#a", false], ["#b", true]] as const) {
        area.focus();
        state.channel = channel;
        await nextTick();
        await nextTick();
        expect(area.disabled).toBe(true);
        expect(document.activeElement).not.toBe(area);
        if (moveAway) elsewhere.focus();
        state.loaded[channel] = true;
        await nextTick();
        await nextTick();
        await nextTick();
        expect(document.activeElement).toBe(moveAway ? elsewhere : area);
      }
    } finally {
      elsewhere.remove();
    }
  });

  it("takes the focus when the conversation changes, but not from a field in an open dialog nor from a menu", async () => {
    const { state, area, store } = await mount();
    const other = () => {
      state.channel = state.channel === "#kivo" ? "#other" : "#kivo";
      state.loaded[state.channel] = true;
    };
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    try {
      elsewhere.focus();
      other();
      await nextTick();
      await nextTick();
      expect(document.activeElement).toBe(area);

      // A dialog that is not one of the shell's own (a bouncer's network form, say) is being typed in
      // while a server connects behind it and another conversation gets selected.
      const frame = Symbol("network form");
      openFrame(frame);
      elsewhere.focus();
      other();
      await nextTick();
      await nextTick();
      expect(document.activeElement).toBe(elsewhere);
      closeFrame(frame);
      expect(store.view).toBe("buffer");

      // A menu opened meanwhile holds the focus, and would close if it lost it.
      const menu = document.createElement("div");
      menu.setAttribute("role", "menu");
      const item = document.createElement("button");
      item.setAttribute("role", "menuitem");
      menu.append(item);
      document.body.append(menu);
      item.focus();
      other();
      await nextTick();
      await nextTick();
      expect(document.activeElement).toBe(item);
      menu.remove();
    } finally {
      elsewhere.remove();
    }
  });

  it("measures a new text without letting its row change height meanwhile, and then takes the text's height", async () => {
    const { area, type } = await mount();
    const row = area.parentElement!;
    // A small layout: at "auto" the field is one row high, else as high as set; its row is the
    // field plus the row's padding and border, and no less than the row's min-height. Reading the
    // field's content height lays the page out: the row's height then is the one the log above
    // it gets for that moment, and a log at its end loses its place when that one differs.
    const line = 20;
    const padding = 8;
    const frame = 17;
    const rows = (text: string) => Math.max(1, Math.ceil(text.length / 40));
    const fieldHeight = () => (["", "auto"].includes(area.style.height) ? line + padding : parseFloat(area.style.height));
    const rowHeight = () => Math.max(parseFloat(row.style.minHeight) || 0, fieldHeight() + frame);
    const laidOut: number[] = [];
    Object.defineProperty(area, "clientWidth", { get: () => 300 });
    Object.defineProperty(area, "scrollHeight", {
      get: () => {
        laidOut.push(rowHeight());
        return rows(area.value) * line + padding;
      },
    });
    Object.defineProperty(row, "offsetHeight", { get: () => Math.round(rowHeight()) });
    row.getBoundingClientRect = () => new DOMRect(0, 0, 300, rowHeight());

    // Three rows, one character more at three rows, five rows, back to two, emptied.
    for (const length of [100, 101, 200, 60, 0]) {
      const text = "x".repeat(length);
      const before = rowHeight();
      laidOut.length = 0;
      await type(text);
      await new Promise((done) => setTimeout(done));
      expect(laidOut.length, `${length} characters`).toBeGreaterThan(0);
      expect(laidOut, `${length} characters`).toEqual(laidOut.map(() => before));
      expect(area.style.height, `${length} characters`).toBe(`${rows(text) * line + padding}px`);
      expect(row.style.minHeight).toBe("");
    }
  });
});
