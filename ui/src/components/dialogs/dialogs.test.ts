// The dialogs over a fresh store: the shared frame's closing and focus rules, and each dialog's
// own checks before it hands on to the store.

import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, nextTick, ref } from "vue";
import { Toaster, toast } from "vue-sonner";
import { heldBackend, settle } from "@/bridge/heldBackend";
import CertificateTrustDialog from "@/components/dialogs/CertificateTrustDialog.vue";
import ConnectDialog from "@/components/dialogs/ConnectDialog.vue";
import JoinChannelDialog from "@/components/dialogs/JoinChannelDialog.vue";
import ModalFrame from "@/components/dialogs/ModalFrame.vue";
import ShellModalFrame from "@/components/shell/ModalFrame.vue";
import NetworkDialog from "@/components/dialogs/NetworkDialog.vue";
import PromptDialog from "@/components/dialogs/PromptDialog.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState } from "@/state/appState";
import { savedServer } from "@/state/testFixtures";

afterEach(unmountAll);

const panel = () => document.body.querySelector<HTMLElement>("[role=dialog]");
const buttonNamed = (name: string) =>
  [...document.body.querySelectorAll<HTMLButtonElement>("button")].find(
    (b) => b.textContent!.trim() === name || b.getAttribute("aria-label") === name,
  )!;
const typeInto = (element: HTMLInputElement, text: string) => {
  element.value = text;
  element.dispatchEvent(new Event("input"));
};
const press = (target: EventTarget) => target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }));

describe("the modal frame", () => {
  const open = ref(false);
  const closes = vi.fn();
  const Host = defineComponent(() => () => [
    h("button", { id: "opener" }, "Open"),
    h("ol", { "data-sonner-toaster": "" }, [h("li", { "data-sonner-toast": "" }, [h("button", { id: "toast" }, "Dismiss")])]),
    h(ModalFrame, { open: open.value, title: "Join channel", onClose: () => (closes(), (open.value = false)) }, () => [
      h("input", { id: "first" }),
      h("button", { id: "last" }, "Join"),
    ]),
  ]);

  async function opened() {
    open.value = false;
    closes.mockClear();
    await nextTick();
    document.getElementById("opener")!.focus();
    open.value = true;
    await nextTick();
    await nextTick();
  }

  it("gives the first control the focus, keeps Tab inside and gives the focus back on closing", async () => {
    mountWithStore(Host, () => ({}));
    await opened();
    expect(document.activeElement?.id).toBe("first");
    const close = buttonNamed("Close");
    close.focus();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    expect(document.activeElement?.id).toBe("first");
    document.getElementById("first")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true }));
    expect(document.activeElement).toBe(close);
    close.click();
    await nextTick();
    expect(panel()).toBeNull();
    expect(document.activeElement?.id).toBe("opener");
  });

  it.each([
    ["Escape", () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["a press outside", () => press(document.getElementById("opener")!)],
  ])("%s closes", async (_name, act) => {
    mountWithStore(Host, () => ({}));
    await opened();
    act();
    await nextTick();
    expect(closes).toHaveBeenCalledTimes(1);
    expect(document.activeElement?.id).toBe("opener");
  });

  it("the mouse press that closes it does not take the focus it gave back", async () => {
    mountWithStore(Host, () => ({}));
    await opened();
    const outside = document.body;
    press(outside);
    await nextTick();
    const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    outside.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    // Should the focus fall to the page all the same, it comes back when the press ends.
    (document.activeElement as HTMLElement).blur();
    outside.dispatchEvent(new MouseEvent("pointerup", { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve));
    expect(document.activeElement?.id).toBe("opener");
    const later = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    outside.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  it("a press inside the panel or on a toast keeps it open", async () => {
    mountWithStore(Host, () => ({}));
    await opened();
    press(document.getElementById("first")!);
    press(document.getElementById("toast")!);
    document.getElementById("toast")!.focus();
    await nextTick();
    expect(closes).not.toHaveBeenCalled();
    expect(panel()).not.toBeNull();
    expect(document.activeElement?.id).toBe("toast");
  });
});

describe("stacked modal frames", () => {
  it("the frame opened last is drawn over the others, even one its component mounted earlier", async () => {
    // The question belongs to a component mounted before the dialog it is asked from.
    const question = ref(false);
    const manager = ref(false);
    const Host = defineComponent(() => () => [
      h(ModalFrame, { open: question.value, title: "Delete it?", onClose: () => (question.value = false) }, () => [h("button", "Delete")]),
      h(ModalFrame, { open: manager.value, title: "Servers", onClose: () => (manager.value = false) }, () => [h("button", "Delete…")]),
    ]);
    mountWithStore(Host, () => ({}));
    const layer = (title: string) => {
      const frame = [...document.body.querySelectorAll<HTMLElement>("[role=dialog]")].find((d) => d.textContent!.includes(title))!;
      const overlay = frame.previousElementSibling as HTMLElement;
      expect(overlay.hasAttribute("data-modal-overlay")).toBe(true);
      expect(overlay.style.zIndex).toBe(frame.style.zIndex);
      return Number(frame.style.zIndex);
    };
    manager.value = true;
    await nextTick();
    await nextTick();
    expect(layer("Servers")).toBe(50);
    question.value = true;
    await nextTick();
    await nextTick();
    expect(layer("Delete it?")).toBeGreaterThan(layer("Servers"));
    // Closed and opened again, the question is still on top; alone again, the manager is back at its level.
    question.value = false;
    await nextTick();
    question.value = true;
    await nextTick();
    expect(layer("Delete it?")).toBeGreaterThan(layer("Servers"));
    question.value = false;
    manager.value = false;
    await nextTick();
    manager.value = true;
    await nextTick();
    expect(layer("Servers")).toBe(50);
  });
});

describe("toasts over an open dialog", () => {
  // Hidden from assistive technology: marked hidden itself or below something that is, or
  // outside an open panel that tells the engine everything around it is inert.
  const hidden = (element: Element) =>
    !!element.closest("[aria-hidden=true], [inert]") ||
    [...document.querySelectorAll("[aria-modal=true]")].some((modal) => !modal.contains(element));
  const frames = [
    ["the dialogs' frame", ModalFrame],
    ["the channel-mode editor's frame", ShellModalFrame],
  ] as const;

  it.each(frames)("%s hides the page but not the toasts, and shows the page again on closing", async (_name, Frame) => {
    const open = ref(false);
    const Host = defineComponent(() => () => [
      h("main", { id: "page" }, [h("button", "Behind")]),
      h(Toaster),
      h(Frame, { open: open.value, "onUpdate:open": (v: boolean) => (open.value = v), title: "Join channel", onClose: () => (open.value = false) }, () => [
        h("button", "Join"),
      ]),
    ]);
    mountWithStore(Host, () => ({}));
    toast.error("Server not found.", { id: "before" });
    open.value = true;
    await settle();
    toast("Joined.", { id: "after" });
    await settle();
    const toasts = [...document.querySelectorAll("[data-sonner-toast]")];
    expect(toasts.map((t) => t.textContent)).toEqual([expect.stringContaining("Joined."), expect.stringContaining("Server not found.")]);
    for (const shown of toasts) expect(hidden(shown)).toBe(false);
    expect(hidden(panel()!)).toBe(false);
    expect(hidden(document.getElementById("page")!)).toBe(true);
    open.value = false;
    await settle();
    expect(hidden(document.getElementById("page")!)).toBe(false);
    toast.dismiss();
  });

  it("a frame opened over another hides the one below until it closes", async () => {
    const lower = ref(true);
    const upper = ref(false);
    const Host = defineComponent(() => () => [
      h(Toaster),
      h(ModalFrame, { open: lower.value, title: "Servers", onClose: () => (lower.value = false) }, () => [h("button", "Delete…")]),
      h(ModalFrame, { open: upper.value, title: "Delete it?", onClose: () => (upper.value = false) }, () => [h("button", "Delete")]),
    ]);
    mountWithStore(Host, () => ({}));
    await settle();
    const named = (title: string) => [...document.querySelectorAll("[role=dialog]")].find((d) => d.textContent!.includes(title))!;
    toast("Saved.");
    upper.value = true;
    await settle();
    expect([hidden(named("Servers")), hidden(named("Delete it?")), hidden(document.querySelector("[data-sonner-toast]")!)]).toEqual([
      true,
      false,
      false,
    ]);
    upper.value = false;
    await settle();
    expect(hidden(named("Servers"))).toBe(false);
    toast.dismiss();
  });
});

describe("the join dialog", () => {
  it.each([
    ["  dev  ", "#dev"],
    ["&local", "&local"],
    ["#chan", "#chan"],
  ])("joins %j as %j and closes on success", async (typed, name) => {
    heldBackend();
    const open = ref(true);
    const { store } = mountWithStore(JoinChannelDialog, () => ({ open: open.value, "onUpdate:open": (v: boolean) => (open.value = v) }));
    store.servers = [savedServer(1)];
    store.ui.joinServerId = 1;
    const join = vi.fn(async () => "");
    store.join = join;
    await nextTick();
    typeInto(panel()!.querySelector<HTMLInputElement>("[aria-label=Channel]")!, typed);
    typeInto(panel()!.querySelector<HTMLInputElement>("[aria-label=Key]")!, " k ");
    buttonNamed("Join").click();
    await settle();
    expect(join).toHaveBeenCalledWith(1, name, "k");
    expect(open.value).toBe(false);
  });

  it("opens a channel already joined, closes and sends nothing, also while another join waits", async () => {
    const backend = heldBackend({ set_buffer_closed: () => null, list_buffers: () => [], load_history: () => [], load_draft: () => null });
    const open = ref(true);
    const { store } = mountWithStore(JoinChannelDialog, () => ({ open: open.value, "onUpdate:open": (v: boolean) => (open.value = v) }));
    store.servers = [savedServer(1)];
    store.ui.joinServerId = 1;
    const state = serverState(store, 1);
    Object.assign(state, { status: "connected", joined: ["#kivo"], channels: ["#kivo"], pendingChannel: "#slow" });
    await nextTick();
    typeInto(panel()!.querySelector<HTMLInputElement>("[aria-label=Channel]")!, "KIVO");
    panel()!.querySelector<HTMLInputElement>("[aria-label=Channel]")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect([open.value, store.selectedId, state.channel, state.pendingChannel]).toEqual([false, 1, "#kivo", "#slow"]);
    expect(backend.commands("join_channel")).toEqual([]);
  });

  it("a blank name asks for one; a refusal stays with the typed text; Enter joins while the button waits", async () => {
    heldBackend();
    const { store } = mountWithStore(JoinChannelDialog, () => ({ open: true }));
    store.servers = [savedServer(1)];
    store.ui.joinServerId = 1;
    const join = vi.fn(async () => "Wait for the current join to finish.");
    store.join = join;
    await nextTick();
    buttonNamed("Join").click();
    await settle();
    expect(panel()!.textContent).toContain("Enter a channel name");
    expect(join).not.toHaveBeenCalled();
    serverState(store, 1).pendingChannel = "#rust";
    const channel = panel()!.querySelector<HTMLInputElement>("[aria-label=Channel]")!;
    typeInto(channel, "go");
    await nextTick();
    expect(buttonNamed("Join").disabled).toBe(true);
    channel.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(join).toHaveBeenCalledWith(1, "#go", "");
    expect(panel()!.textContent).toContain("Wait for the current join to finish.");
    expect(channel.value).toBe("go");
  });
});

describe("the network dialog", () => {
  it.each([
    ["0", "Enter a port from 1 to 65535, or leave it empty."],
    ["70000", "Enter a port from 1 to 65535, or leave it empty."],
    ["12ab", "Enter a port from 1 to 65535, or leave it empty."],
  ])("a port of %j is refused and nothing is sent", async (typed, sentence) => {
    const backend = heldBackend();
    const { store } = mountWithStore(NetworkDialog, () => ({}));
    store.servers = [savedServer(1)];
    store.openAddNetwork(1);
    await nextTick();
    typeInto(document.getElementById("network-port") as HTMLInputElement, typed);
    buttonNamed("Add network").click();
    await settle();
    expect(panel()!.textContent).toContain(sentence);
    expect(backend.commands()).toEqual([]);
  });

  it("an empty port sends null, waits for the bouncer and ignores a second submit", async () => {
    const backend = heldBackend();
    const { store } = mountWithStore(NetworkDialog, () => ({}));
    store.servers = [savedServer(1)];
    store.openAddNetwork(1);
    await settle();
    expect(document.activeElement?.id).toBe("network-name");
    typeInto(document.getElementById("network-name") as HTMLInputElement, "Libera");
    typeInto(document.getElementById("network-port") as HTMLInputElement, " ");
    buttonNamed("Add network").click();
    panel()!.querySelector("form")!.dispatchEvent(new Event("submit"));
    (await backend.take("add_network")).resolve(null);
    await nextTick();
    expect(backend.commands("add_network")).toEqual([
      { id: 1, settings: { name: "Libera", host: "", port: null, tls: true, nickname: "", username: "", realname: "" }, password: null },
    ]);
    expect(panel()!.textContent).toContain("Waiting for the bouncer…");
    expect(buttonNamed("Add network").disabled).toBe(true);
  });
});

describe("the prompt dialog", () => {
  it("a second Enter while the first submission runs does nothing; a failure stays under the field", async () => {
    heldBackend();
    const { store } = mountWithStore(PromptDialog, () => ({}));
    let fail: (reason: string) => void = () => {};
    const submit = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    store.ui.prompt = { title: "Kick bob", description: "", value: "spam", confirmLabel: "Kick", submit };
    await settle();
    const input = panel()!.querySelector("input")!;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([4, 4]);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(submit).toHaveBeenCalledTimes(1);
    expect(submit).toHaveBeenCalledWith("spam");
    fail("No such nick.");
    await settle();
    expect(panel()!.querySelector("[role=alert]")!.textContent).toBe("No such nick.");
    expect(store.ui.prompt).not.toBeNull();
  });
});

describe("Enter in a composition", () => {
  // The Enter that confirms an input method's composition; the second form is WebKit's.
  const composingEnters = () => [
    new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true }),
    new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, bubbles: true, cancelable: true }),
  ];

  it("only confirms the composition in the join and prompt dialogs", async () => {
    heldBackend();
    const join = mountWithStore(JoinChannelDialog, () => ({ open: true }));
    join.store.servers = [savedServer(1)];
    join.store.ui.joinServerId = 1;
    join.store.join = vi.fn(async () => "");
    await nextTick();
    for (const field of panel()!.querySelectorAll("input")) {
      typeInto(field, "\u304b");
      for (const enter of composingEnters()) expect(field.dispatchEvent(enter)).toBe(true);
    }
    await settle();
    expect(join.store.join).not.toHaveBeenCalled();
    unmountAll();

    const prompt = mountWithStore(PromptDialog, () => ({}));
    const submit = vi.fn(async () => {});
    prompt.store.ui.prompt = { title: "Set topic", description: "", value: "\u304b", confirmLabel: "Set", submit };
    await settle();
    for (const enter of composingEnters()) expect(panel()!.querySelector("input")!.dispatchEvent(enter)).toBe(true);
    await settle();
    expect(submit).not.toHaveBeenCalled();
  });
});

describe("the connect dialog", () => {
  it("a server without TLS offers no secrets", async () => {
    heldBackend();
    const { store } = mountWithStore(ConnectDialog, () => ({}));
    store.servers = [savedServer(1, { tls: false })];
    store.useSasl = true;
    Object.assign(store.ui, { connectOpen: true, connectServerId: 1 });
    await nextTick();
    expect(panel()!.textContent).toContain("Server passwords and SASL sign-in require a secure connection.");
    expect([...panel()!.querySelectorAll("[role=switch]")].every((s) => (s as HTMLButtonElement).disabled)).toBe(true);
    expect(panel()!.querySelector("input")).toBeNull();
  });

  it("a typed certificate must be saved before Connect is allowed; Connect hands on and closes", async () => {
    heldBackend();
    const { store } = mountWithStore(ConnectDialog, () => ({}));
    store.servers = [savedServer(1)];
    Object.assign(store.ui, { connectOpen: true, connectServerId: 1 });
    store.useClientCertificate = true;
    await nextTick();
    expect(buttonNamed("Connect").disabled).toBe(true);
    expect(buttonNamed("Save certificate").disabled).toBe(true);
    store.servers = [savedServer(1, { clientCertPath: "/c.pem", clientKeyPath: "/k.pem" })];
    await nextTick();
    expect(panel()!.textContent).toContain("Key: /k.pem");
    expect(buttonNamed("Connect").disabled).toBe(false);
    store.connect = vi.fn(async () => {});
    panel()!.querySelector("form")!.dispatchEvent(new Event("submit"));
    expect(store.connect).toHaveBeenCalledWith(1);
    store.credentialBusy = true;
    await nextTick();
    expect(buttonNamed("Connect").disabled).toBe(true);
  });
});

describe("the certificate dialog", () => {
  it("shows the fingerprint, ignores a second press while trusting and keeps a failure on screen", async () => {
    heldBackend();
    const { store } = mountWithStore(CertificateTrustDialog, () => ({}));
    store.ui.certificate = { serverId: 5, fingerprint: "AB:CD:EF", reason: "self-signed" };
    let fail: (reason: string) => void = () => {};
    store.trustReviewedCertificate = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    await nextTick();
    await nextTick();
    expect(document.activeElement).toBe(buttonNamed("Cancel"));
    expect(panel()!.textContent).toContain("—");
    expect(panel()!.textContent).toContain("AB:CD:EF");
    buttonNamed("Trust and connect").click();
    buttonNamed("Trust and connect").click();
    expect(store.trustReviewedCertificate).toHaveBeenCalledTimes(1);
    fail("The server is gone.");
    await settle();
    expect(panel()!.querySelector("[role=alert]")!.textContent).toBe("The server is gone.");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(store.ui.certificate).toBeNull();
  });
});
