// The application's flow over a back end the test settles: the History page's actions, the close
// request's bounded waits, quitting, upgrading and the update check.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { Server, StoredLine } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { internals, serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { waitBound } from "@/state/appFlow";
import { addLine } from "@/state/lines";
import type { Line } from "@/state/serverState";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;

const fail = (sentence: string) => () => Promise.reject(sentence);
const line = (id: number | null, target: string): Line => ({ id, sender: "bob", target, text: `line ${id}`, at: (id ?? 0) * 10, sent: false });
const row = (id: number): StoredLine => ({ id, sender: "bob", text: `row ${id}`, createdAt: id * 10 });

function start(answers: Parameters<typeof heldBackend>[0] = {}) {
  backend = heldBackend(answers);
  store = createAppState();
}

afterEach(() => {
  store.stop();
  vi.useRealTimers();
});

describe("history actions", () => {
  it("applies retention: null days for unlimited, and reloads every listed conversation and the status view", async () => {
    start({
      set_retention: () => null,
      history_settings: () => ({ enabled: true, retentionDays: null, cleanupConfirmed: true }),
      load_history: (args) => (args.buffer === "#b" ? Promise.reject("disk") : args.buffer === "*" ? [row(5)] : [row(7), row(8)]),
    });
    store.servers = [{ id: 1, name: "Libera" } as Server];
    const state = serverState(store, 1);
    state.channels = ["#a", "#b"];
    for (const l of [line(1, "#a"), line(5, "*"), line(null, "#a")]) addLine(state, l);
    store.retentionChoice = "unlimited";
    store.retentionConfirm = true;
    await store.applyRetention();
    expect(backend.commands("set_retention")).toEqual([{ days: null, confirmed: true }]);
    expect(backend.commands("load_history").map((a) => (a as { buffer: string }).buffer)).toEqual(["*", "#a", "#b"]);
    expect(state.lines.map((l) => l.id).sort()).toEqual([5, 7, 8, null].sort());
    expect(state.error).toBe("The retention policy was applied, but saved history could not be reloaded.");
    expect(store.retentionConfirm).toBe(false);
    expect(store.settingsBusy).toBe(false);
  });

  it("a failed retention says so and keeps every line", async () => {
    start({ set_retention: fail("locked") });
    const state = serverState(store, 1);
    addLine(state, line(1, "#a"));
    store.retentionChoice = "30";
    await store.applyRetention();
    expect(backend.commands("set_retention")).toEqual([{ days: 30, confirmed: true }]);
    expect(store.error).toBe("Could not apply the retention policy. Check your local database.");
    expect(state.lines).toHaveLength(1);
  });

  it("clears history and deletes only the backups listed when the confirmation opened", async () => {
    let listed = [{ name: "a.db", bytes: 1 }, { name: "b.db", bytes: 1 }];
    start({
      list_backups: () => listed,
      clear_history: () => ({ count: 12, throughId: 40 }),
      delete_backups: (args) => ({ deleted: (args.names as string[]).slice(1), failed: (args.names as string[]).slice(0, 1) }),
    });
    const state = serverState(store, 1);
    for (const l of [line(39, "#a"), line(41, "#a"), line(null, "#a")]) addLine(state, l);
    await store.prepareClear();
    expect(store.clearConfirm).toBe(true);
    expect(store.deleteWithHistory).toBe(false);
    listed = [...listed, { name: "c.db", bytes: 1 }];
    store.deleteWithHistory = true;
    await store.clearSavedHistory();
    expect(backend.commands("delete_backups")).toEqual([{ names: ["a.db", "b.db"], confirmed: true }]);
    expect(state.lines.map((l) => l.id)).toEqual([41, null]);
    expect(internals(store).clearedThrough).toBe(40);
    expect(store.notice).toBe("Cleared 12 saved messages. Drafts were kept. Deleted 1 selected backups.");
    expect(store.error).toBe("1 backups could not be deleted. History was already cleared.");
    expect(store.clearConfirm).toBe(false);
  });

  it("deleting three ticked backups of which one fails counts both and keeps the failed one ticked", async () => {
    start({ delete_backups: () => ({ deleted: ["a", "c"], failed: ["b"] }), list_backups: () => [{ name: "b", bytes: 1 }] });
    store.selectedBackups = ["a", "b", "c"];
    store.backupConfirm = true;
    await store.deleteSelectedBackups();
    expect(store.notice).toBe("Deleted 2 backups.");
    expect(store.error).toBe("1 selected backups could not be deleted.");
    expect(store.selectedBackups).toEqual(["b"]);
    expect(store.backupConfirm).toBe(false);
    expect(store.backups).toEqual([{ name: "b", bytes: 1 }]);
  });

  it("says the backups were deleted when only reading the list again fails, and drops them from the list", async () => {
    const listed = [{ name: "a", bytes: 1 }, { name: "b", bytes: 1 }, { name: "c", bytes: 1 }];
    for (const failed of [[], ["b"]]) {
      start({
        clear_history: () => ({ count: 3, throughId: null }),
        delete_backups: (args) => ({ deleted: (args.names as string[]).filter((n) => !failed.includes(n)), failed }),
        list_backups: fail("The disk is gone."),
      });
      const some = failed.length > 0 ? "1 selected backups could not be deleted. " : "";
      store.backups = listed;
      store.selectedBackups = ["a", "b"];
      await store.deleteSelectedBackups();
      expect([store.notice, store.error]).toEqual([
        `Deleted ${2 - failed.length} backups.`,
        `${some}The list of backups could not be read again.`,
      ]);
      expect(store.backups.map((b) => b.name)).toEqual(failed.length > 0 ? ["b", "c"] : ["c"]);

      Object.assign(store, { backups: listed, clearBackupSnapshot: ["a", "b"], deleteWithHistory: true });
      await store.clearSavedHistory();
      expect([store.notice, store.error]).toEqual([
        `Cleared 3 saved messages. Drafts were kept. Deleted ${2 - failed.length} selected backups.`,
        `${failed.length > 0 ? "1 backups could not be deleted. History was already cleared. " : ""}The list of backups could not be read again.`,
      ]);
      store.stop();
    }
  });

  it.each([
    ["prepareClear", "list_backups", "Could not list backups. History was not cleared."],
    ["clearSavedHistory", "clear_history", "Could not clear saved history."],
    ["deleteSelectedBackups", "delete_backups", "Could not delete the selected backups."],
    ["toggleHistory", "set_history_enabled", "Could not update history settings."],
  ] as const)("%s reports a failed %s with its sentence", async (action, command, sentence) => {
    start({ [command]: fail("no") });
    store.notice = "earlier";
    store.clearConfirm = action === "clearSavedHistory";
    await (store[action] as (value?: boolean) => Promise<void>)(true);
    expect(store.error).toBe(sentence);
    expect(store.settingsBusy).toBe(false);
    expect(store.clearConfirm).toBe(action === "clearSavedHistory");
  });
});

describe("closing the window", () => {
  const request = () => {
    let prevented = false;
    return { preventDefault: () => (prevented = true), get defaultPrevented() { return prevented; } };
  };

  it("never waits longer than its three bounds for a hung page or back end, then closes", async () => {
    vi.useFakeTimers();
    start();
    internals(store).draftSaves.set("1/#a", { value: "", version: 0, done: new Promise(() => {}) });
    await store.start(); // the start-up settings load hangs
    const close = request();
    let done = false;
    void store.handleCloseRequest(close).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(3 * waitBound - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(close.defaultPrevented).toBe(false);
    expect(backend.commands("general_settings")).toHaveLength(2);
  });

  const general = (trayMissing: boolean) => ({ settings: { keepRunning: true }, trayMissing, updatesSupported: false, error: null });

  it.each([
    ["hides to the tray once one shows the icon", true, false, true],
    ["closes once no tray shows the icon", false, true, false],
  ])("asks at the close whether a tray shows the icon: %s", async (_, missingAtStart, missingAtClose, hidden) => {
    let calls = 0;
    start({ general_settings: () => general(++calls === 1 ? missingAtStart : missingAtClose) });
    await store.start();
    await settle();
    const close = request();
    await store.handleCloseRequest(close);
    expect(calls).toBe(2);
    expect(close.defaultPrevented).toBe(hidden);
    expect(backend.posted.some((p) => p.operation === "window.hide")).toBe(hidden);
  });

  it("lets the start-up settings decide when the close's own question is not answered in time", async () => {
    vi.useFakeTimers();
    let calls = 0;
    start({ general_settings: () => (++calls === 1 ? general(false) : new Promise(() => {})) });
    await store.start();
    await vi.advanceTimersByTimeAsync(0);
    const close = request();
    let done = false;
    void store.handleCloseRequest(close).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(waitBound - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(close.defaultPrevented).toBe(true);
  });

  it("hides to the tray although the start-up settings never arrived", async () => {
    vi.useFakeTimers();
    start();
    await store.start();
    const close = request();
    let done = false;
    void store.handleCloseRequest(close).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    const second = backend.held.filter((call) => call.name === "general_settings")[1];
    second.resolve(general(false));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(close.defaultPrevented).toBe(true);
    expect(backend.posted.some((p) => p.operation === "window.hide")).toBe(true);
  });

  it("closes when keep-running is on but the tray icon is missing", async () => {
    start({ general_settings: () => general(true) });
    await store.start();
    const close = request();
    await store.handleCloseRequest(close);
    expect(close.defaultPrevented).toBe(false);
  });

  it("quits from the tray's menu after the drafts are saved", async () => {
    start({ quit_app: () => null });
    await store.start();
    await settle();
    backend.emit("quit-requested");
    await settle();
    expect(backend.commands("quit_app")).toHaveLength(1);
  });
});

describe("upgrade", () => {
  it("opens the profile and takes the stored general settings at once", async () => {
    start({
      upgrade_profile: () => null,
      profile_needs_upgrade: () => false,
      list_servers: () => [],
      list_archived_servers: () => [],
      pending_credential_cleanup: () => 0,
      autoconnect: () => [],
      general_settings: () => ({ settings: { notifyDirect: false, checkUpdates: true }, trayMissing: false, updatesSupported: true, error: null }),
    });
    store.upgradeNeeded = true;
    await store.upgrade();
    expect(store.upgradeNeeded).toBe(false);
    expect(store.general.notifyDirect).toBe(false);
    expect(store.updatesSupported).toBe(true);
    expect(store.saving).toBe(false);
    // The check a start would have made runs now.
    await settle();
    expect(backend.posted.filter((p) => p.operation === "updater.check")).toHaveLength(1);
  });

  it("keeps the upgrade screen with the back end's sentence", async () => {
    start({ upgrade_profile: fail("The profile could not be backed up.") });
    store.upgradeNeeded = true;
    await store.upgrade();
    expect(store.upgradeNeeded).toBe(true);
    expect(store.error).toBe("The profile could not be backed up.");
  });
});

describe("updates", () => {
  it("checks, installs and restarts; a refused package keeps the running copy with its sentence", async () => {
    start({ "updater.check": () => ({ version: "1.2.0" }), "updater.download_and_install": fail("The signature did not verify.") });
    await store.checkUpdate();
    expect(store.update).toEqual({ available: "1.2.0", status: "kivo 1.2.0 is available.", busy: false });
    await store.installAndRestart();
    expect(store.update.status).toBe("The update could not be installed: The signature did not verify.");
    expect(store.update.busy).toBe(false);
    expect(backend.posted.some((p) => p.operation === "process.restart")).toBe(false);
  });

  it("the daily timer asks only when the copy updates itself and checks are on", async () => {
    vi.useFakeTimers();
    start();
    const checks = () => backend.posted.filter((p) => p.operation === "updater.check").length;
    store.updatesSupported = true;
    store.dailyUpdateCheck();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(0);
    store.general.checkUpdates = true;
    await vi.advanceTimersByTimeAsync(86_400_000);
    expect(checks()).toBe(1);
    store.updatesSupported = false;
    store.dailyUpdateCheck();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(1);
  });

  it("reports a failing notification once", () => {
    start();
    store.notifyFailed("The name org.freedesktop.Notifications was not provided by any .service files.");
    expect(store.error).toBe(
      "Notifications could not be shown: The name org.freedesktop.Notifications was not provided by any .service files.",
    );
    store.error = "";
    store.notifyFailed("still none");
    expect(store.error).toBe("");
  });
});
