// The shortcuts over each kind of open dialog: the focus settles after a bounded number of moves,
// nothing changes behind the dialog, and Escape closes the topmost one and gives the focus back.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { fakeShell } from "@/bridge/testBridge";
import AppShell from "@/components/shell/AppShell.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState, type AppState } from "@/state/appState";
import { member, savedServer } from "@/state/testFixtures";

// Every focus move is counted; past a hundred the moves are stopped, so that two traps pulling the
// focus from each other end the test instead of holding it.
let moves = 0;
function count(event: FocusEvent) {
  moves++;
  if (moves > 100) event.stopImmediatePropagation();
}
beforeEach(() => {
  fakeShell(() => null);
  moves = 0;
  window.addEventListener("focusin", count, true);
});
afterEach(() => {
  window.removeEventListener("focusin", count, true);
  unmountAll();
});

const frame = () => new Promise((done) => requestAnimationFrame(done));
async function drawn() {
  for (let i = 0; i < 3; i++) {
    await nextTick();
    await frame();
  }
}

// Libera with #kivo joined (ann is an operator there), #kivo open.
async function mountShell() {
  const mounted = mountWithStore(AppShell, () => ({}));
  const { store } = mounted;
  store.loading = false;
  store.servers = [savedServer(1, { name: "Libera" })];
  const state = serverState(store, 1);
  state.status = "connected";
  state.nickname = "ann";
  state.channels.push("#kivo");
  state.joined.push("#kivo");
  state.channel = "#kivo";
  state.rooms.push({ name: "#kivo", topic: "Welcome", members: [member("ann", "o")], modes: [{ mode: "n", argument: "" }] });
  store.selectedId = 1;
  store.view = "buffer";
  await drawn();
  return store;
}

const dialogs: [string, string, (store: AppState) => void][] = [
  ["the leave confirmation", "Leave #kivo?", (store) => (serverState(store, 1).closeConfirm = "#kivo")],
  ["the join dialog", "Join channel", (store) => store.openJoin(1)],
  ["Settings", "Settings", (store) => store.openSettings()],
  ["the channel-mode editor", "Channel modes", (store) => (store.ui.channelModes = { serverId: 1, channel: "#kivo" })],
];

const openDialogs = () => [...document.querySelectorAll<HTMLElement>("[role=dialog], [role=alertdialog]")];
const dialogTitled = (title: string) => openDialogs().find((d) => d.querySelector("h2")?.textContent?.includes(title));
const commandBar = () => document.querySelector<HTMLElement>("[data-command-bar]");

function shortcut(key: string) {
  window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true, cancelable: true }));
}
function escape() {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
}

describe("a shortcut over an open dialog", () => {
  it.each(dialogs)("Ctrl+K over %s opens the command bar on top; Escape closes it, then the dialog", async (_name, title, open) => {
    const store = await mountShell();
    open(store);
    await drawn();
    const dialog = dialogTitled(title)!;
    expect(dialog).toBeTruthy();
    const focused = document.activeElement;
    expect(dialog.contains(focused)).toBe(true);

    moves = 0;
    shortcut("k");
    await drawn();
    expect(moves).toBeLessThan(10);
    expect(commandBar()!.contains(document.activeElement)).toBe(true);
    expect(Number(getComputedStyle(commandBar()!).zIndex)).toBeGreaterThan(Number(getComputedStyle(dialog).zIndex) || 0);

    escape();
    await drawn();
    expect(commandBar()).toBeNull();
    expect(dialogTitled(title)).toBe(dialog);
    expect(document.activeElement).toBe(focused);

    escape();
    await drawn();
    expect(dialogTitled(title)).toBeUndefined();
    expect(moves).toBeLessThan(20);
  });

  it.each(dialogs)("Ctrl+L and Ctrl+, over %s change nothing behind it, and Escape closes it", async (_name, title, open) => {
    const store = await mountShell();
    open(store);
    await drawn();
    const dialog = dialogTitled(title)!;
    const focused = document.activeElement;
    const before = { view: store.view, settingsOpen: store.ui.settingsOpen, page: store.ui.settingsPage };

    moves = 0;
    shortcut("l");
    shortcut(",");
    await drawn();
    expect(moves).toBeLessThan(10);
    expect({ view: store.view, settingsOpen: store.ui.settingsOpen, page: store.ui.settingsPage }).toEqual(before);
    expect(openDialogs()).toEqual([dialog]);
    expect(document.activeElement).toBe(focused);

    escape();
    await drawn();
    expect(openDialogs()).toEqual([]);
  });

  it("Ctrl+K twice with no dialog open opens the command bar and closes it, and Ctrl+L still opens the channel list", async () => {
    const store = await mountShell();
    shortcut("k");
    await drawn();
    expect(commandBar()).not.toBeNull();
    shortcut("k");
    await drawn();
    expect(commandBar()).toBeNull();
    shortcut("l");
    await drawn();
    expect(store.view).toBe("channels");
  });
});

describe("a dialog opened over a dialog of the component library", () => {
  it("holds the focus and Escape while on top, then the one below has them again", async () => {
    const store = await mountShell();
    store.openSettings();
    await drawn();
    const settings = dialogTitled("Settings")!;
    const inSettings = document.activeElement;
    expect(settings.contains(inSettings)).toBe(true);

    // A server's certificate is questioned while Settings is open.
    moves = 0;
    store.ui.certificate = { serverId: 1, fingerprint: "AA:BB", reason: "self-signed" };
    await drawn();
    const question = dialogTitled("Untrusted certificate")!;
    expect(moves).toBeLessThan(10);
    expect(question.contains(document.activeElement)).toBe(true);
    const cancel = [...question.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Cancel")!;
    expect(document.activeElement).toBe(cancel);

    // A press on the question is not a press outside Settings.
    cancel.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    await drawn();
    expect(store.ui.settingsOpen).toBe(true);

    escape();
    await drawn();
    expect(store.ui.certificate).toBeNull();
    expect(store.ui.settingsOpen).toBe(true);
    expect(document.activeElement).toBe(inSettings);
    expect(moves).toBeLessThan(20);
  });
});
