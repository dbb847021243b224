// Bouncer networks and server removal over a back end whose answers the test settles.

import { afterEach, describe, expect, it } from "vitest";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { hooks } from "@/state/hooks";
import { applyEvent, applySnapshot } from "@/state/live";
import { credentialsLeftText } from "@/state/removal";
import { savedServer, sequenced, snapshot } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;

const bouncer = savedServer(1, { name: "Soju" });
const network = (id: number, netid: string, over: Partial<Server> = {}) =>
  savedServer(id, { name: `net ${netid}`, parentId: 1, netid, autoconnect: true, ...over });

function start(answers: Parameters<typeof heldBackend>[0] = {}, servers: Server[] = [bouncer]) {
  backend = heldBackend({ list_buffers: () => [], load_history: () => [], load_draft: () => null, ...answers });
  store = createAppState();
  store.servers = servers;
}

afterEach(() => store.stop());

const answer = (request: string, error: string | null = null) => ({ type: "bouncerAnswer" as const, request, netid: "", error });

describe("the network table", () => {
  it("follows the bouncer's reports and edits a network from them", () => {
    start({}, [bouncer, network(2, "7")]);
    const table = hooks(store).bouncerTable;
    table(1, { type: "bouncerNetworks", networks: [{ netid: "7", attributes: { name: "Libera", host: "irc.libera.chat", port: "0" } }] });
    table(1, { type: "bouncerNetworkChanged", network: { netid: "7", attributes: { host: "", nickname: "ann" } } });
    table(1, { type: "bouncerNetworkChanged", network: { netid: "8", attributes: { name: "new" } } });
    expect(store.networkAttributes[1]).toEqual({ "7": { name: "Libera", port: "0", nickname: "ann" }, "8": { name: "new" } });
    expect(store.networkSettings(2)).toEqual({ name: "Libera", host: "", port: null, tls: true, nickname: "ann", username: "", realname: "" });
    table(1, { type: "bouncerNetworkChanged", network: { netid: "7", attributes: { port: "6697", tls: "0" } } });
    expect(store.networkSettings(2)).toMatchObject({ port: 6697, tls: false });
    expect(store.isBouncer(1)).toBe(false);
    serverState(store, 1).status = "connected";
    expect(store.isBouncer(1)).toBe(true);
    table(1, { type: "bouncerNetworkRemoved", netid: "7" });
    expect(store.networkSettings(2)).toBeNull();
    table(1, { type: "bouncerBound", netid: "7" });
    expect(store.networkAttributes[1]).toBeUndefined();
  });
});

describe("network requests", () => {
  it("a refusal then an acceptance across a reopened dialog: the refusal is shown nowhere, the acceptance closes", async () => {
    start();
    store.openAddNetwork(1);
    store.ui.network!.settings.name = "first";
    store.ui.network!.password = "pw";
    const first = store.saveNetwork();
    expect(store.ui.network!.password).toBe("");
    (await backend.take("add_network")).resolve(null);
    await first;
    store.ui.network = null;
    store.openAddNetwork(1);
    store.ui.network!.settings.name = "second";
    const second = store.saveNetwork();
    expect(backend.commands("add_network")[0]).toEqual({ id: 1, settings: expect.objectContaining({ name: "first" }), password: { password: "pw" } });
    (await backend.take("add_network")).resolve(null);
    await second;
    hooks(store).bouncerAnswer(1, answer("ADDNETWORK", "Name taken."));
    expect(store.ui.network).toMatchObject({ busy: true, error: "" });
    hooks(store).bouncerAnswer(1, answer("DELNETWORK"));
    expect(store.ui.network).not.toBeNull();
    hooks(store).bouncerAnswer(1, answer("ADDNETWORK"));
    expect(store.ui.network).toBeNull();
    expect(store.error).toBe("");
  });

  it("a refusal after a password asks for it again; a refused deletion is the page's error", async () => {
    start({ change_network: () => null });
    store.servers = [bouncer, network(2, "7")];
    hooks(store).bouncerTable(1, { type: "bouncerNetworks", networks: [{ netid: "7", attributes: { name: "Libera" } }] });
    store.openEditNetwork(2);
    store.ui.network!.password = "pw";
    await store.saveNetwork();
    expect(backend.commands("change_network")[0]).toMatchObject({ id: 2, password: { password: "pw" } });
    hooks(store).bouncerAnswer(1, answer("CHANGENETWORK", "Bad host."));
    expect(store.ui.network).toMatchObject({ busy: false, error: "Bad host. Enter the password again.", password: "" });
    hooks(store).bouncerAnswer(1, answer("DELNETWORK", "No such network."));
    expect(store.error).toBe("No such network.");
  });

  it("a failed command withdraws its ticket and empties the typed password too", async () => {
    start();
    store.openAddNetwork(1);
    store.ui.network!.password = "pw";
    const saving = store.saveNetwork();
    void store.saveNetwork();
    (await backend.take("add_network")).reject("Not connected.");
    await saving;
    expect(backend.commands("add_network")).toHaveLength(1);
    expect(store.ui.network).toMatchObject({ busy: false, password: "", error: "Not connected. Enter the password again." });
    expect(store.pendingNetworkRequests[1]).toEqual([]);
  });

  it("a lost bouncer fails its waiting dialog", async () => {
    start({ add_network: () => null });
    store.openAddNetwork(1);
    await store.saveNetwork();
    hooks(store).failBouncerRequests(1, "The bouncer disconnected before answering. Try again once it is connected.");
    expect(store.ui.network).toMatchObject({ busy: false, error: "The bouncer disconnected before answering. Try again once it is connected." });
    expect(store.pendingNetworkRequests[1]).toBeUndefined();
  });
});

describe("refreshing after a bouncer change", () => {
  it("a full list connects every auto-connect network; a change connects only the new ones", async () => {
    const listed = [bouncer, network(2, "a"), network(3, "b"), network(4, "c", { autoconnect: false }), network(5, "d")];
    start({ list_servers: () => listed, list_archived_servers: () => [], connect_network: () => null, subscribe_server: () => null }, listed.slice(0, 4));
    serverState(store, 1).status = "connected";
    store.userDisconnectedNetworks.add(3);
    const refresh = hooks(store).bouncerRefresh;
    refresh(1, false);
    await settle();
    expect(backend.commands("connect_network")).toEqual([{ id: 5 }]);
    refresh(1, true);
    await settle();
    expect((backend.commands("connect_network") as Record<string, unknown>[]).map((args) => args.id)).toEqual([5, 2]);
  });

  it("a listing that came before the page subscribed reaches it through the snapshot", async () => {
    // Network 2 was already known to the page; network 3 the bouncer listed before the subscription.
    const listed = [bouncer, network(2, "a"), network(3, "b")];
    start({ list_servers: () => listed, list_archived_servers: () => [], connect_network: () => null, subscribe_server: () => null }, listed.slice(0, 2));
    const state = serverState(store, 1);
    const networks: { netid: string; attributes: Record<string, string> }[] = [
      { netid: "a", attributes: { name: "A" } },
      { netid: "b", attributes: { name: "B", host: "h" } },
    ];
    applySnapshot(store, 1, state, snapshot({ status: "connected", networks }));
    await settle();
    expect(store.isBouncer(1)).toBe(true);
    expect(store.networkSettings(3)).toMatchObject({ name: "B", host: "h" });
    expect(backend.commands("connect_network")).toEqual([{ id: 3 }]);
    // A snapshot without a listing leaves the table as it was.
    applySnapshot(store, 1, state, snapshot({ status: "connected" }));
    expect(store.networkAttributes[1]).toEqual({ a: { name: "A" }, b: { name: "B", host: "h" } });
  });

  it("the bouncer's events reach the table, the refresh and the waiting dialog", async () => {
    const listed = [bouncer, network(2, "a")];
    start({ list_servers: () => listed, list_archived_servers: () => [], connect_network: () => null, subscribe_server: () => null, add_network: () => null, disconnect_server: () => null }, [bouncer]);
    const state = serverState(store, 1);
    state.status = "connected";
    applyEvent(store, 1, state, sequenced(1, { type: "bouncerNetworks", networks: [{ netid: "a", attributes: { name: "A" } }] }));
    await settle();
    expect(store.isBouncer(1)).toBe(true);
    expect(backend.commands("connect_network")).toEqual([{ id: 2 }]);
    store.openAddNetwork(1);
    await store.saveNetwork();
    serverState(store, 2).status = "connected";
    applyEvent(store, 1, state, sequenced(2, { type: "disconnected", reason: "Disconnected." }));
    expect(store.ui.network).toMatchObject({ busy: false, error: "The bouncer disconnected before answering. Try again once it is connected." });
    await settle();
    expect(backend.commands("disconnect_server")).toEqual([{ id: 2, quit: "" }]);
  });

  it("stops a network the bouncer no longer serves", async () => {
    start({ list_servers: () => [bouncer], list_archived_servers: () => [network(2, "a")], disconnect_server: () => null });
    serverState(store, 2).status = "connected";
    hooks(store).bouncerRefresh(1, false);
    await settle();
    expect(backend.commands("disconnect_server")).toEqual([{ id: 2, quit: "" }]);
  });

  it("switching auto-connect off disconnects; on lets a user-disconnected network connect", async () => {
    let servers = [bouncer, network(2, "a")];
    start({
      set_network_connect: (args) => {
        servers = [bouncer, network(2, "a", { autoconnect: args.connect as boolean })];
        return null;
      },
      list_servers: () => servers,
      disconnect_server: () => null,
      connect_network: () => null,
      subscribe_server: () => null,
    }, servers);
    serverState(store, 1).status = "connected";
    serverState(store, 2).status = "connected";
    await store.toggleNetworkConnect(2);
    expect(backend.commands("set_network_connect")).toEqual([{ id: 2, connect: false }]);
    expect(store.connections.get(2)!.status).toBe("disconnected");
    store.userDisconnectedNetworks.add(2);
    await store.toggleNetworkConnect(2);
    expect(store.userDisconnectedNetworks.has(2)).toBe(false);
    expect(backend.commands("connect_network")).toEqual([{ id: 2 }]);
  });
});

describe("removing servers", () => {
  it("a failed removal resumes following the server and its running networks", async () => {
    start({}, [bouncer, network(2, "a"), network(3, "b")]);
    const states = [1, 2, 3].map((id) => serverState(store, id));
    states[1].status = "connected";
    const views = states.map((s) => s.view);
    const removing = store.removeSelected(1, false);
    expect(states.map((s) => s.view)).toEqual(views.map((v) => v + 1));
    expect(store.serverBusy).toBe(true);
    (await backend.take("remove_server", { id: 1, keepHistory: false, confirmed: true })).reject("The profile is busy.");
    await removing;
    expect([store.error, store.serverBusy]).toEqual(["The profile is busy.", false]);
    const follows = backend.held.filter((c) => c.name === "subscribe_server").map((c) => c.args.id);
    expect(follows.sort()).toEqual([1, 2]);
  });

  it("a removal keeping history selects the archived server; credentials left over are reported", async () => {
    start({
      remove_server: () => ({ credentialsDeleted: false }),
      list_servers: () => [savedServer(4)],
      list_archived_servers: () => [bouncer],
      pending_credential_cleanup: () => 1,
    }, [bouncer, network(2, "a"), savedServer(4)]);
    serverState(store, 1);
    serverState(store, 2);
    store.userDisconnectedNetworks.add(2);
    store.selectedId = 1;
    store.editingId = 1;
    store.removeConfirm = 1;
    await store.removeSelected(1, true);
    expect(store.error).toBe(credentialsLeftText);
    expect([store.removeConfirm, store.pendingCleanup, store.editingId, store.selectedId]).toEqual([null, 1, 4, 1]);
    expect(store.connections.has(2)).toBe(false);
    expect(store.userDisconnectedNetworks.size).toBe(0);
  });

  it("deleting an archived bouncer's history removes its archived networks too", async () => {
    start({ delete_archived_server: () => null });
    store.archived = [bouncer, network(2, "a"), savedServer(3)];
    store.selectedId = 2;
    store.archiveDeleteConfirm = 1;
    await store.deleteArchive(1);
    expect(store.archived.map((s) => s.id)).toEqual([3]);
    expect([store.selectedId, store.archiveDeleteConfirm]).toEqual([null, null]);
  });

  it("a clean-up that leaves secrets says so", async () => {
    start({ retry_credential_cleanup: () => 2 });
    await store.retryCleanup();
    expect([store.pendingCleanup, store.error]).toEqual([2, "Some saved credentials still could not be deleted from the system credential store."]);
  });
});
