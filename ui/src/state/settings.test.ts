// The settings panes' state and opening the dialog, over a back end the test settles.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { GeneralSettings, Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import type { AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { generalPane, mentionsPane, monitorPane, proxyPane } from "@/state/settings";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;

const fail = (sentence: string) => () => Promise.reject(sentence);
const switches = (over: Partial<GeneralSettings> = {}): GeneralSettings => ({
  showJoin: true, showPart: true, showQuit: true, showKick: true, showNickChange: true,
  replyVersion: true, replyTime: true, replyPing: true, replySource: true, keepRunning: false,
  notifyDirect: true, notifyMentions: true, notifyChannel: false, notifyContent: false, notifySound: false,
  sendTyping: false, checkUpdates: false, ...over,
});

function start(answers: Parameters<typeof heldBackend>[0] = {}) {
  backend = heldBackend({
    general_settings: () => ({ settings: switches(), trayMissing: true, updatesSupported: true, error: null }),
    "autostart.is_enabled": () => true,
    ...answers,
  });
  store = createAppState();
}

afterEach(() => store.stop());

describe("the General page", () => {
  it("two quick switches give two writes in order, the second carrying both", async () => {
    start();
    const general = generalPane(store);
    await general.load();
    expect(general.pane.trayMissing).toBe(true);
    expect(general.pane.autostart).toBe(true);
    void general.change("showJoin", false);
    const last = general.change("notifySound", true);
    const first = await backend.take("set_general_settings");
    expect(backend.held.some((call) => call.name === "set_general_settings")).toBe(false);
    first.resolve(null);
    const second = await backend.take("set_general_settings");
    expect(first.args.settings).toEqual(switches({ showJoin: false }));
    expect(second.args.settings).toEqual(switches({ showJoin: false, notifySound: true }));
    second.resolve(null);
    await last;
    expect(store.general).toEqual(switches({ showJoin: false, notifySound: true }));
    expect(general.pane.trayMissing).toBe(false);
  });

  it("while keep-running is on, each save asks again whether a tray shows the icon", async () => {
    let missing = true;
    start({
      set_general_settings: () => null,
      general_settings: () => ({ settings: switches(), trayMissing: missing, updatesSupported: true, error: null }),
    });
    const general = generalPane(store);
    await general.load();
    await general.change("keepRunning", true);
    expect(general.pane.trayMissing).toBe(true);
    expect(store.general.keepRunning).toBe(false);
    missing = false;
    await general.change("showJoin", false);
    expect(general.pane.trayMissing).toBe(false);
    expect(store.general).toEqual(switches({ keepRunning: true, showJoin: false }));
  });

  it("turning update checks on runs a check; turning them off does not", async () => {
    start({ set_general_settings: () => null, "updater.check": () => null });
    const general = generalPane(store);
    await general.load();
    const checks = () => backend.posted.filter((p) => p.operation === "updater.check").length;
    await general.change("checkUpdates", true);
    await settle();
    expect(checks()).toBe(1);
    expect(store.update.status).toBe("kivo is up to date.");
    await general.change("checkUpdates", false);
    expect(checks()).toBe(1);
  });

  it("a refused write keeps the old record and shows the sentence; a refused log-in switch says why", async () => {
    start({ set_general_settings: fail("The profile is read-only."), "autostart.enable": fail("no autostart folder") });
    const general = generalPane(store);
    await general.load();
    await general.change("showJoin", false);
    expect(general.pane.record?.showJoin).toBe(true);
    expect(general.pane.error).toBe("The profile is read-only.");
    await general.changeAutostart(true);
    expect(general.pane.error).toBe("Starting at login could not be changed on this system: no autostart folder");
  });

  it("a failed load shows only its sentence", async () => {
    start({ general_settings: fail("Could not read the stored settings.") });
    const general = generalPane(store);
    await general.load();
    expect(general.pane.record).toBeNull();
    expect(general.pane.error).toBe("Could not read the stored settings.");
  });
});

const scope = (channels: string[] = [], servers: string[] = []) => ({ channels, servers, criteria: [] });

describe("the rule pages", () => {
  it("unchanged mention rules keep Save disabled, also after editing back", async () => {
    const stored = {
      nickname: { include: scope(["#a"]), exclude: scope(["*"]), caseInsensitive: true },
      matches: [{ words: ["deploy", "go live"], caseInsensitive: false, include: scope(), exclude: scope([], ["OFTC"]) }],
    };
    start({ mention_rules: () => stored, set_mention_rules: () => null });
    const mentions = mentionsPane();
    expect(mentions.changed()).toBe(false);
    await mentions.load();
    expect(mentions.pane.form.groups[0].words).toBe("deploy, go live");
    expect(mentions.changed()).toBe(false);
    mentions.pane.form.groups[0].words = "deploy";
    expect(mentions.changed()).toBe(true);
    mentions.pane.form.groups[0].words = "deploy,go live";
    expect(mentions.changed()).toBe(false);
    mentions.pane.form.groups.push({ include: { channels: "", servers: "", rules: [] }, exclude: { channels: "", servers: "", rules: [] }, words: " , ", caseInsensitive: false });
    expect(mentions.changed()).toBe(false);
    mentions.pane.form.nickname.include.rules.push({ users: "bob", channels: "", server: "" });
    await mentions.save();
    expect(backend.commands("set_mention_rules")).toEqual([
      { rules: { ...stored, nickname: { ...stored.nickname, include: { ...scope(["#a"]), criteria: [{ users: ["bob"], channels: [], server: "" }] } } } },
    ]);
  });

  it("a first failed load offers an empty form that replaces the stored rules; a later one keeps the form", async () => {
    let answer: () => unknown = fail("The rules could not be read.");
    start({ monitor_rules: () => answer() });
    const monitor = monitorPane();
    await monitor.load();
    expect(monitor.pane.loaded).toBe(true);
    expect(monitor.changed()).toBe(true);
    expect(monitor.pane.error).toBe("The rules could not be read. Saving replaces them.");
    answer = () => ({ include: scope(["#x"]), exclude: scope() });
    await monitor.load();
    expect(monitor.pane.form.include.channels).toBe("#x");
    answer = fail("Gone.");
    await monitor.load();
    expect(monitor.pane.form.include.channels).toBe("#x");
    expect(monitor.pane.error).toBe("Gone.");
  });
});

describe("the profile-wide proxy", () => {
  const socks = { kind: "socks5", host: "proxy.example.net", port: 1080, username: "me" } as const;

  it("SOCKS5 with a saved password changed to Tor stores no user name and deletes the password", async () => {
    start({ proxy_settings: () => socks, set_proxy_settings: () => null, delete_proxy_password: () => null });
    const proxy = proxyPane();
    await proxy.load();
    expect(proxy.changed()).toBe(false);
    proxy.pane.kind = "tor";
    proxy.pane.host = "127.0.0.1";
    proxy.pane.port = "";
    expect(proxy.passwordGoes()).toBe(true);
    await proxy.save();
    expect(backend.commands().map((entry) => (entry as [string])[0])).toEqual(["proxy_settings", "set_proxy_settings", "delete_proxy_password"]);
    expect(backend.commands("set_proxy_settings")).toEqual([{ settings: { kind: "tor", host: "127.0.0.1", port: 0, username: "" } }]);
    expect(backend.commands("delete_proxy_password")).toEqual([{ id: null, confirmed: true }]);
    expect(proxy.pane.notice).toBe("Proxy saved. It applies to new connections.");
  });

  it("typing only a password enables Save, which stores the same settings and then the password", async () => {
    start({ proxy_settings: () => socks, set_proxy_settings: () => null, save_proxy_password: () => null });
    const proxy = proxyPane();
    await proxy.load();
    proxy.pane.password = "secret";
    expect(proxy.changed()).toBe(true);
    await proxy.save();
    expect(backend.commands().map((entry) => (entry as [string])[0])).toEqual(["proxy_settings", "set_proxy_settings", "save_proxy_password"]);
    expect(backend.commands("set_proxy_settings")).toEqual([{ settings: socks }]);
    expect(backend.commands("save_proxy_password")).toEqual([{ id: null, input: { password: "secret" } }]);
    expect(proxy.pane.password).toBe("");
  });

  it("a bad port stops the save; a refusal shows the back end's sentence", async () => {
    start({ proxy_settings: () => socks, set_proxy_settings: fail("Enter the proxy's address and port.") });
    const proxy = proxyPane();
    await proxy.load();
    proxy.pane.port = "70000";
    await proxy.save();
    expect(proxy.pane.error).toBe("Enter a proxy port from 1 to 65535.");
    expect(backend.commands("set_proxy_settings")).toEqual([]);
    proxy.pane.port = " ";
    await proxy.save();
    expect(backend.commands("set_proxy_settings")).toEqual([{ settings: { ...socks, port: 0 } }]);
    expect(proxy.pane.error).toBe("Enter the proxy's address and port.");
    expect(proxy.pane.busy).toBe(false);
  });
});

describe("opening the settings", () => {
  it("with a bouncer network selected, opens at the first top-level server; with none, starts a new one", async () => {
    start();
    const startEdit = vi.fn();
    const startAdd = vi.fn();
    Object.assign(store, { startEdit, startAdd });
    store.servers = [
      { id: 1, name: "Bouncer", parentId: null } as Server,
      { id: 2, name: "Network", parentId: 1 } as Server,
      { id: 3, name: "OFTC", parentId: null } as Server,
    ];
    store.selectedId = 2;
    store.error = "old";
    store.openSettings();
    expect(startEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }));
    expect(store.ui).toMatchObject({ settingsOpen: true, settingsPage: "servers" });
    expect(store.error).toBe("");
    store.openSettings("servers", 3);
    expect(startEdit).toHaveBeenLastCalledWith(expect.objectContaining({ id: 3 }));
    store.servers = [];
    store.openSettings("servers");
    expect(startAdd).toHaveBeenCalledTimes(1);
  });

  it("opening the History page loads its settings and backups", async () => {
    start({ history_settings: () => ({ enabled: true, retentionDays: 45, cleanupConfirmed: true }), list_backups: () => [] });
    store.openSettings("history");
    await settle();
    expect(store.historyConfig?.retentionDays).toBe(45);
    expect(store.retentionChoice).toBe("45");
  });
});
