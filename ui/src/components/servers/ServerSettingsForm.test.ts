// The server form as a person sees it: Save only for a change, locked while connected, the
// proxy password warning and the secret groups that act at once.

import { afterEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import ServerSettingsForm from "@/components/servers/ServerSettingsForm.vue";
import { serverState } from "@/state/appState";
import { savedServer } from "@/state/testFixtures";

afterEach(unmountAll);

const proxied = savedServer(3, {
  details: { ...savedServer(3).details, proxy: { kind: "socks5", host: "p", port: 1080, username: "ann" }, autojoin: ["#a", "#b"] },
});

async function mounted() {
  const backend = heldBackend();
  const view = mountWithStore(ServerSettingsForm, () => ({}));
  view.store.servers = [proxied];
  view.store.startEdit(proxied);
  await nextTick();
  return { backend, ...view };
}

const button = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent!.trim() === name);

describe("the server form", () => {
  it("an unchanged server cannot be saved; a change can, and Revert brings the saved values back", async () => {
    const { root, store } = await mounted();
    await nextTick();
    expect(button(root, "Save")!.disabled).toBe(true);
    expect(button(root, "Revert")).toBeUndefined();
    store.detailsForm.autojoin = "#a #b #c";
    await nextTick();
    expect(button(root, "Save")!.disabled).toBe(false);
    button(root, "Revert")!.click();
    await nextTick();
    expect(store.detailsForm.autojoin).toBe("#a\n#b");
    expect(button(root, "Save")!.disabled).toBe(true);
  });

  it("warns before a change drops the saved proxy password", async () => {
    const { root, store } = await mounted();
    store.detailsForm.proxy = "default";
    await nextTick();
    expect(root.textContent).toContain("Saving removes the saved proxy password.");
    expect(root.textContent).toContain("The proxy set in Settings › General, if any.");
  });

  it("a connected server is locked, but its NickServ password can still be saved", async () => {
    const { root, store, backend } = await mounted();
    serverState(store, 3).status = "connected";
    await nextTick();
    expect(root.textContent).toContain("Disconnect before editing this server.");
    expect(root.querySelector<HTMLInputElement>("#server-name")!.disabled).toBe(true);
    expect(button(root, "Save")!.disabled).toBe(true);
    const secret = root.querySelector<HTMLInputElement>("[id='secret-NickServ password']")!;
    secret.value = "pw";
    secret.dispatchEvent(new Event("input"));
    await nextTick();
    button(root, "Save password")!.click();
    await nextTick();
    expect(secret.value).toBe("");
    (await backend.take("save_nickserv_password", { id: 3 })).resolve(null);
    await settle();
    expect(backend.commands("save_nickserv_password")).toEqual([{ id: 3, input: { password: "pw" } }]);
    expect(root.textContent).toContain("NickServ password saved in the system credential store.");
  });

  it("loading a root file replaces the list in the form only; an unreadable one shows why", async () => {
    const { root, store, backend } = await mounted();
    store.detailsForm.trustedRoots = [{ der: "old", sha256: "00" }];
    const path = root.querySelector<HTMLInputElement>("#server-root")!;
    path.value = " /ca.pem ";
    path.dispatchEvent(new Event("input"));
    await nextTick();
    button(root, "Load")!.click();
    (await backend.take("load_trusted_roots", { path: "/ca.pem" })).resolve([{ der: "new", sha256: "AA:BB" }]);
    await settle();
    expect(store.detailsForm.trustedRoots).toEqual([{ der: "new", sha256: "AA:BB" }]);
    expect(root.textContent).toContain("AA:BB");
    path.value = "/nope.pem";
    path.dispatchEvent(new Event("input"));
    await nextTick();
    button(root, "Load")!.click();
    (await backend.take("load_trusted_roots")).reject("Could not read /nope.pem.");
    await settle();
    expect(root.querySelector("[role=alert]")!.textContent).toBe("Could not read /nope.pem.");
    expect(backend.commands("update_server")).toEqual([]);
  });
});
