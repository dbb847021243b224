import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Server } from "@/bridge/records";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { installToastRules, untilClosed, type Toaster } from "@/state/toastRules";

let store: AppState;
let toaster: { error: ReturnType<typeof vi.fn>; message: ReturnType<typeof vi.fn>; dismiss: ReturnType<typeof vi.fn> };
let remove: () => void;

const server = (id: number, name: string) => ({ id, name }) as Server;

beforeEach(() => {
  store = createAppState();
  toaster = { error: vi.fn(), message: vi.fn(), dismiss: vi.fn() };
  remove = installToastRules(store, toaster as unknown as Toaster);
  toaster.error.mockClear();
  toaster.message.mockClear();
  toaster.dismiss.mockClear();
});
afterEach(() => {
  remove();
  store.stop();
});

describe("the global error", () => {
  it("shows one toast until closed, replaced on change, dismissed when empty", () => {
    store.error = "Server not found.";
    expect(toaster.error).toHaveBeenLastCalledWith("Server not found.", { id: "app-1", duration: untilClosed });
    store.error = "Connections are unavailable.";
    expect(toaster.error).toHaveBeenLastCalledWith("Connections are unavailable.", { id: "app-1", duration: untilClosed });
    store.error = "";
    expect(toaster.dismiss).toHaveBeenLastCalledWith("app-1");
  });

  // The toast area carries a dismissal out at its next frame: one of an earlier showing must not
  // meet a later toast, as when the window drew no frames meanwhile.
  it("dismisses nothing that is not shown, and shows each time under a new id", () => {
    const fresh = createAppState();
    const spy = { error: vi.fn(), message: vi.fn(), dismiss: vi.fn() };
    const stop = installToastRules(fresh, spy as unknown as Toaster);
    expect(spy.dismiss).not.toHaveBeenCalled();
    fresh.update.available = "2.1.0";
    fresh.update.available = null;
    fresh.update.available = "2.2.0";
    fresh.error = "Server not found.";
    fresh.error = "";
    fresh.error = "Still not found.";
    expect(spy.dismiss.mock.calls).toEqual([["update-1"], ["app-1"]]);
    expect(spy.message.mock.calls.map((call) => call[1].id)).toEqual(["update-1", "update-2"]);
    expect(spy.error.mock.calls.map((call) => call[1].id)).toEqual(["app-1", "app-2"]);
    stop();
    fresh.stop();
  });

  it("gives way to the history settings page, and comes back when it closes or changes page", () => {
    store.error = "Clearing failed.";
    store.ui.settingsOpen = true;
    store.ui.settingsPage = "history";
    expect(toaster.dismiss).toHaveBeenLastCalledWith("app-1");
    toaster.error.mockClear();

    store.ui.settingsPage = "general";
    expect(toaster.error).toHaveBeenCalledWith("Clearing failed.", { id: "app-2", duration: untilClosed });
    store.ui.settingsPage = "history";
    toaster.error.mockClear();
    store.ui.settingsOpen = false;
    expect(toaster.error).toHaveBeenCalledWith("Clearing failed.", { id: "app-3", duration: untilClosed });
  });
});

describe("server errors", () => {
  it("show a numbered toast per change, titled with the server's name", () => {
    store.servers = [server(1, "Libera")];
    store.archived = [server(2, "Old net")];
    serverState(store, 1).error = "Ping timeout";
    expect(toaster.error).toHaveBeenLastCalledWith("Libera", {
      id: "server-1-1",
      description: "Ping timeout",
      duration: untilClosed,
    });

    serverState(store, 2).error = "Server not found.";
    expect(toaster.error).toHaveBeenLastCalledWith("Old net", expect.objectContaining({ id: "server-2-2" }));
    serverState(store, 3).error = "Lost";
    expect(toaster.error).toHaveBeenLastCalledWith("kivo", expect.objectContaining({ id: "server-3-3" }));

    // The same text again shows nothing new.
    toaster.error.mockClear();
    serverState(store, 1).error = "Ping timeout";
    expect(toaster.error).not.toHaveBeenCalled();

    // A change dismisses the old toast first, then shows a new one.
    serverState(store, 1).error = "Connection refused";
    expect(toaster.dismiss).toHaveBeenLastCalledWith("server-1-1");
    expect(toaster.error).toHaveBeenLastCalledWith("Libera", expect.objectContaining({ id: "server-1-4" }));

    // Cleared: dismissed, nothing new.
    toaster.error.mockClear();
    serverState(store, 1).error = "";
    expect(toaster.dismiss).toHaveBeenLastCalledWith("server-1-4");
    expect(toaster.error).not.toHaveBeenCalled();
  });

  it("dismiss the toast of a server whose state is removed", () => {
    serverState(store, 5).error = "Lost";
    store.connections.delete(5);
    expect(toaster.dismiss).toHaveBeenLastCalledWith("server-5-1");
  });
});

describe("updates and information", () => {
  it("offer an available update until it is gone", () => {
    const install = vi.fn();
    store.installAndRestart = install;
    store.update.available = "2.1.0";
    expect(toaster.message).toHaveBeenLastCalledWith("kivo 2.1.0 is available", {
      id: "update-1",
      duration: untilClosed,
      action: { label: "Install and restart", onClick: expect.any(Function) },
    });
    toaster.message.mock.calls[0][1].action.onClick();
    expect(install).toHaveBeenCalledTimes(1);
    store.update.available = null;
    expect(toaster.dismiss).toHaveBeenLastCalledWith("update-1");
  });

  it("show every new information note once, with the ordinary time-out", () => {
    store.info = { title: "Saved", description: "The server was saved." };
    store.info = { title: "Copied" };
    expect(toaster.message.mock.calls).toEqual([
      ["Saved", { description: "The server was saved." }],
      ["Copied", {}],
    ]);
  });
});
