import { afterEach, describe, expect, it, vi } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import SettingsDialog from "@/components/settings/SettingsDialog.vue";
import { serverState } from "@/state/appState";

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
  const startEdit = vi.fn((id: number) => {
    store.editingId = id;
    store.adding = false;
  });
  Object.assign(store, { startEdit, startAdd: vi.fn(), removeSelected: vi.fn() });
  store.servers = [{ id: 1, name: "Libera", parentId: null } as Server, { id: 2, name: "Net", parentId: 1 } as Server];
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
    expect(startEdit).toHaveBeenCalledWith(1);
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
    expect(store.removeSelected).toHaveBeenCalledWith(true);
    expect(store.removeConfirm).toBe(1);
  });
});
