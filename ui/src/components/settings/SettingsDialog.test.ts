import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import SettingsDialog from "@/components/settings/SettingsDialog.vue";
import { serverState } from "@/state/appState";
import { savedServer } from "@/state/testFixtures";

afterEach(unmountAll);

const buttons = () => [...document.body.querySelectorAll("button")];
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;

function open() {
  heldBackend({
    general_settings: () => Promise.reject("unread"),
    proxy_settings: () => ({ kind: "none", host: "", port: 0, username: "" }),
    mention_rules: () => ({ nickname: { include: { channels: [], servers: [], criteria: [] }, exclude: { channels: [], servers: [], criteria: [] }, caseInsensitive: true }, matches: [] }),
  });
  const mounted = mountWithStore(SettingsDialog, () => ({}));
  const { store } = mounted;
  const startEdit = vi.fn((record: Server) => {
    store.editingId = record.id;
    store.adding = false;
  });
  Object.assign(store, { startEdit, startAdd: vi.fn(), removeSelected: vi.fn() });
  store.servers = [savedServer(1, { name: "Libera" }), savedServer(2, { name: "Net", parentId: 1 })];
  return { ...mounted, startEdit };
}

describe("SettingsDialog", () => {
  it("shows five pages in order, marks the current one and moves between them", async () => {
    const { store } = open();
    store.openSettings("general");
    await settle();
    await nextTick();
    const nav = document.body.querySelector('nav[aria-label="Settings pages"]')!;
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent?.trim())).toEqual([
      "Servers", "General", "History", "Channel monitor", "Mentions",
    ]);
    expect(nav.querySelector('[aria-current="page"]')?.textContent?.trim()).toBe("General");
    expect(document.body.textContent).toContain("unread");
    button("Mentions")!.click();
    await settle();
    await nextTick();
    expect(store.ui.settingsPage).toBe("mentions");
    expect(document.body.textContent).toContain("Your nickname");
  });

  it("lists only top-level servers and asks before removing a connected one", async () => {
    const { store, startEdit } = open();
    store.selectedId = 2;
    store.openSettings();
    await nextTick();
    expect(startEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
    const list = document.body.querySelector('[aria-label="Saved servers"]')!;
    expect(list.textContent?.trim()).toBe("Libera");
    serverState(store, 1).status = "connected";
    (document.body.querySelector('[aria-label="Remove server"]') as HTMLButtonElement).click();
    await nextTick();
    expect(store.removeConfirm).toBe(1);
    const dialog = document.body.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Remove Libera?");
    expect(dialog.textContent).toContain("kivo will disconnect first. Its saved server password");
    button("Remove and keep history")!.click();
    expect(store.removeSelected).toHaveBeenCalledWith(1, true);
    expect(store.removeConfirm).toBe(1);
  });
});

describe("the Servers page", () => {
  it("edits the chosen server in the hosted form, and the form's Remove asks about that server", async () => {
    heldBackend({ general_settings: () => Promise.reject("unread") });
    const { store } = mountWithStore(SettingsDialog, () => ({}));
    store.servers = [savedServer(1, { name: "Libera" }), savedServer(2, { name: "OFTC", host: "irc.oftc.net" })];
    store.openSettings("servers", 1);
    await nextTick();
    const name = () => document.body.querySelector<HTMLInputElement>("#server-name")!;
    expect(name().value).toBe("Libera");
    [...document.body.querySelectorAll<HTMLButtonElement>('[aria-label="Saved servers"] button')]
      .find((b) => b.textContent?.trim() === "OFTC")!
      .click();
    await nextTick();
    expect(store.editingId).toBe(2);
    expect(name().value).toBe("OFTC");
    expect(document.body.querySelector<HTMLInputElement>("#server-host")!.value).toBe("irc.oftc.net");
    expect(button("Save")!.disabled).toBe(true);
    button("Remove…")!.click();
    await nextTick();
    expect(store.removeConfirm).toBe(2);
    expect(document.body.querySelector('[role="alertdialog"]')!.textContent).toContain("Remove OFTC?");
  });
});
