import { afterEach, describe, expect, it, vi } from "vitest";
import { createApp, nextTick, type App } from "vue";
import AppShell from "@/components/AppShell.vue";
import { fakeShell } from "@/bridge/testBridge";
import type { Server } from "@/bridge/records";
import { appStateKey, createAppState, serverState, type AppState } from "@/state/appState";

let app: App | null = null;
let store: AppState;
afterEach(() => {
  app?.unmount();
  app = null;
  store.stop();
  document.body.innerHTML = "";
});

async function mountShell() {
  fakeShell((message) => (message.command === "about" ? { version: "2.0.0", platform: "linux", arch: "x86_64" } : null));
  const root = document.createElement("div");
  document.body.append(root);
  app = createApp(AppShell);
  app.provide(appStateKey, store);
  app.mount(root);
  await nextTick();
  return root;
}

const server = (id: number, name: string) => ({ id, name, host: "h", port: 6697, nickname: "ann", tls: true, autoconnect: false }) as Server;

describe("the placeholder shell", () => {
  it("lists servers and conversations and shows the open conversation's topic and log", async () => {
    store = createAppState();
    store.loading = false;
    store.servers = [server(1, "Libera"), server(2, "OFTC")];
    const state = serverState(store, 1);
    state.channels.push("#kivo", "bob");
    state.channel = "#kivo";
    state.rooms.push({ name: "#kivo", topic: "Welcome \x02home\x02", members: [], modes: [] });
    state.lines.push(
      { id: 1, sender: "bob", target: "#KIVO", text: "hi ann", at: 1000, sent: false },
      { id: 2, sender: "bob", target: "bob", text: "private", at: 2000, sent: false },
    );
    store.selectedId = 1;
    store.view = "buffer";
    const calls = { selectServer: vi.fn(), selectBuffer: vi.fn(), toggleStatus: vi.fn(), markSeen: vi.fn() };
    Object.assign(store, calls);
    const root = await mountShell();

    const buttons = [...root.querySelectorAll("nav button")].map((b) => b.textContent!.trim());
    expect(buttons).toEqual(["Libera", "*", "#kivo", "bob", "OFTC", "*"]);
    expect(root.querySelector("#kivo-root h1")!.textContent).toBe("kivo");

    const log = root.querySelector("[role=log]")!;
    expect([...log.querySelectorAll("[data-line]")].map((row) => row.getAttribute("data-line"))).toEqual(["1"]);
    expect(log.querySelector("[data-mention]")!.textContent).toBe("ann");
    expect(root.querySelector("[data-topic]")!.textContent).toContain("Welcome home");

    const click = (name: string, nth = 0) =>
      [...root.querySelectorAll<HTMLButtonElement>("nav button")].filter((b) => b.textContent!.trim() === name)[nth].click();
    click("OFTC");
    click("bob");
    click("*");
    click("*", 1);
    expect(calls.selectServer).toHaveBeenCalledWith(2);
    expect(calls.selectBuffer).toHaveBeenCalledWith(1, "bob");
    expect(calls.toggleStatus.mock.calls).toEqual([[1], [2]]);
  });

  it("puts a failed action's sentence into the error", async () => {
    store = createAppState();
    store.loading = false;
    store.servers = [server(1, "Libera")];
    store.selectServer = vi.fn(async () => Promise.reject("Server not found."));
    const root = await mountShell();
    root.querySelector<HTMLButtonElement>("nav button")!.click();
    await vi.waitFor(() => expect(store.error).toBe("Server not found."));
    expect(root.querySelector("main")!.textContent).toContain("Connect to a server to get started");
  });
});
