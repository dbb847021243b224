// Conversation actions, selection and the store's start and stop over a back end the test settles.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { joinAnswerMs } from "@/state/conversations";
import { applyEvent, applySnapshot } from "@/state/live";
import type { Line, ServerState } from "@/state/serverState";
import { message, sequenced, snapshot } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;
let state: ServerState;
let revision = 0;

const instant = { set_buffer_closed: () => null, list_buffers: () => [], load_history: () => [], load_draft: () => null, mark_read: () => null };
const line = (id: number | null, target: string, over: Partial<Line> = {}): Line => ({ id, sender: "bob", target, text: "x", at: (id ?? 0) * 10, sent: false, ...over });

function start(answers: Parameters<typeof heldBackend>[0] = {}) {
  backend = heldBackend({ ...instant, ...answers });
  store = createAppState();
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as Server, { id: 2, name: "Other" } as Server];
  state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot());
}

afterEach(() => store.stop());

describe("markSeen", () => {
  beforeEach(() => start());

  it("sends one read marker per new line from others, never for * and never while disconnected", async () => {
    const say = (sender: string, time: number) =>
      applyEvent(store, 1, state, sequenced(++revision, message(sender, "#kivo", "hi", { time })));
    say("bob", 1000);
    store.markSeen(1, "#KIVO");
    store.markSeen(1, "#kivo");
    say("alice", 2000);
    store.markSeen(1, "#kivo");
    say("bob", 3000);
    store.markSeen(1, "#kivo");
    applyEvent(store, 1, state, sequenced(++revision, message("server", "*", "motd", { time: 4000 })));
    store.markSeen(1, "*");
    expect(state.unread).toEqual([]);
    say("bob", 5000);
    state.status = "disconnected";
    store.markSeen(1, "#kivo");
    expect(state.unread).toEqual([]);
    expect(backend.commands("mark_read")).toEqual([
      { id: 1, target: "#KIVO", time: 1000 },
      { id: 1, target: "#kivo", time: 3000 },
    ]);
  });
});

describe("closing conversations", () => {
  beforeEach(() => start());

  it("hides a private conversation and opens the next listed one, then the status view", async () => {
    store.selectedId = 1;
    store.view = "buffer";
    state.channels = ["bob"];
    state.channel = "bob";
    state.status = "disconnected";
    state.closeConfirm = "bob";
    await store.confirmClose(1, state);
    expect([state.channels, state.channel, store.view, state.hidden]).toEqual([[], "", "status", ["bob"]]);
    expect(backend.commands("set_buffer_closed").at(-1)).toEqual({ id: 1, buffer: "bob", closed: true });
    expect(backend.commands("part_channel")).toEqual([]);

    state.channels = ["carol", "#kivo", "#dev"];
    state.channel = "carol";
    store.view = "buffer";
    state.closeConfirm = "carol";
    await store.confirmClose(1, state);
    expect([state.channels, state.channel, store.view]).toEqual([["#kivo", "#dev"], "#kivo", "buffer"]);
  });

  it("leaves a joined channel and hides it only when the left event comes; one leave at a time", async () => {
    state.status = "connected";
    state.channel = "#kivo";
    state.closeConfirm = "#kivo";
    const leaving = store.confirmClose(1, state);
    expect(state.pendingPart).toBe("#kivo");
    state.closeConfirm = "#dev";
    await store.confirmClose(1, state);
    expect(state.closeConfirm).toBe("#dev");
    const part = await backend.take("part_channel");
    expect(part.args).toEqual({ id: 1, channel: "#kivo", reason: "" });
    part.resolve(null);
    await leaving;
    expect(state.channels).toContain("#kivo");
    applyEvent(store, 1, state, sequenced(++revision, { type: "left", channel: "#kivo" }));
    await settle();
    expect([state.channels, state.channel, state.hidden]).toEqual([["#dev"], "#dev", ["#kivo"]]);
  });

  it("a refused leave says why and frees the guard", async () => {
    state.status = "connected";
    state.closeConfirm = "#kivo";
    const leaving = store.confirmClose(1, state);
    (await backend.take("part_channel")).reject("Not connected.");
    await leaving;
    expect([state.pendingPart, state.error, state.channels]).toEqual(["", "Not connected.", ["#kivo", "#dev"]]);
  });
});

describe("joining", () => {
  beforeEach(() => start());

  it("guards one join at a time and answers failures as text", async () => {
    expect(await store.join(9, "#x")).toBe("Connect before joining a channel.");
    const first = store.join(1, "  #new ", "key");
    expect(await store.join(1, "#other")).toBe("Wait for the current join to finish.");
    const call = await backend.take("join_channel");
    expect(call.args).toEqual({ id: 1, channel: "#new", key: "key" });
    call.reject("Not connected.");
    expect([await first, state.pendingChannel]).toEqual(["Not connected.", ""]);
  });

  it("joinListed opens a joined channel and selects the server of a new join", async () => {
    expect(await store.joinListed(1, "#KIVO")).toBe("");
    expect([store.selectedId, state.channel, store.view]).toEqual([1, "#kivo", "buffer"]);
    const joining = store.joinListed(2, "#fresh");
    expect(await joining).toBe("Connect before joining a channel.");
    serverState(store, 2);
    const again = store.joinListed(2, "#fresh");
    (await backend.take("join_channel")).resolve(null);
    expect(await again).toBe("");
    expect(store.selectedId).toBe(2);
  });
});

describe("joining a channel already joined", () => {
  it("opens it, selecting its server, and sends nothing, also while another join waits", async () => {
    // What the Join dialog asks for: alice is in #kivo and #dev on server 1.
    const cases = [
      { name: "#kivo", selected: 1, open: "#dev", waiting: "", shows: "#kivo" },
      { name: " #DEV ", selected: 1, open: "#kivo", waiting: "", shows: "#dev" },
      { name: "#dev", selected: 2, open: "#kivo", waiting: "", shows: "#dev" },
      { name: "#Kivo", selected: 1, open: "#dev", waiting: "#slow", shows: "#kivo" },
    ];
    for (const { name, selected, open, waiting, shows } of cases) {
      start();
      serverState(store, 2);
      store.selectedId = selected;
      state.channel = open;
      state.pendingChannel = waiting;
      expect(await store.join(1, name, "key")).toBe("");
      await settle();
      expect({ name, selected: store.selectedId, open: state.channel, view: store.view, pending: state.pendingChannel }).toEqual({
        name,
        selected: 1,
        open: shows,
        view: "buffer",
        pending: waiting,
      });
      expect(backend.commands("join_channel")).toEqual([]);
      store.stop();
    }
  });
});

describe("a join the server never answers", () => {
  afterEach(() => vi.useRealTimers());

  it("frees the guard after a while with a sentence; a late joined event still lists and opens it", async () => {
    vi.useFakeTimers();
    start({ join_channel: () => null });
    store.selectedId = 1;
    expect(await store.join(1, "#quiet")).toBe("");
    await vi.advanceTimersByTimeAsync(joinAnswerMs - 1);
    expect(await store.join(1, "#next")).toBe("Wait for the current join to finish.");
    expect(state.error).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect([state.pendingChannel, state.error]).toEqual(["", "The server did not answer the request to join #quiet."]);
    state.channel = "";
    applyEvent(store, 1, state, sequenced(++revision, { type: "joined", channel: "#quiet" }));
    await vi.advanceTimersByTimeAsync(0);
    expect([state.joined, state.channels, state.channel, state.error]).toEqual([["#kivo", "#dev", "#quiet"], ["#kivo", "#dev", "#quiet"], "#quiet", ""]);
  });

  it("ends only the wait it was set for: an answered join, or one asked again, leaves no sentence behind", async () => {
    vi.useFakeTimers();
    start({ join_channel: () => null });
    expect(await store.join(1, "#a")).toBe("");
    await vi.advanceTimersByTimeAsync(10_000);
    applyEvent(store, 1, state, sequenced(++revision, { type: "joinFailed", channel: "#a", reason: "Invite only." }));
    await vi.advanceTimersByTimeAsync(10_000);
    state.error = "";
    expect(await store.join(1, "#a")).toBe("");
    await vi.advanceTimersByTimeAsync(joinAnswerMs - 1);
    expect([state.pendingChannel, state.error]).toEqual(["#a", ""]);
    applyEvent(store, 1, state, sequenced(++revision, { type: "joined", channel: "#a" }));
    await vi.advanceTimersByTimeAsync(joinAnswerMs);
    expect([state.pendingChannel, state.error]).toEqual(["", ""]);
  });
});

describe("opening conversations", () => {
  beforeEach(() => start());

  it("openQuery refuses what is no nickname and opens the rest, selecting its server", async () => {
    for (const name of ["#chan", ":x", "*", "a b", ""]) await store.openQuery(1, name);
    expect(state.channels).toEqual(["#kivo", "#dev"]);
    state.hidden.push("bob");
    await store.openQuery(1, "Bob");
    expect([store.selectedId, state.channels, state.channel, state.hidden, store.view]).toEqual([
      1, ["#kivo", "#dev", "Bob"], "Bob", [], "buffer",
    ]);
    await store.openConversation(1, "BOB");
    expect([state.channels.length, state.channel]).toEqual([3, "Bob"]);
  });

  it("selectServer shows the open conversation or the first listed one, toggleStatus switches views", async () => {
    store.selectedId = 2;
    store.removeConfirm = 2;
    const selecting = store.selectServer(1);
    expect([store.removeConfirm, store.view]).toEqual([null, "status"]);
    await selecting;
    expect([state.channel, store.view]).toEqual(["#kivo", "buffer"]);
    await store.toggleStatus(1);
    expect(store.view).toBe("status");
    await store.toggleStatus(1);
    expect(store.view).toBe("buffer");
    const other = serverState(store, 2);
    await store.toggleStatus(2);
    expect([store.selectedId, store.view, other.channel]).toEqual([2, "status", ""]);
    await store.toggleStatus(2);
    expect(store.view).toBe("status");
    store.view = "monitor";
    store.closeView("monitor");
    expect(store.view).toBe("status");
    await store.selectBuffer(1, "#dev");
    expect([store.selectedId, state.channel, store.view]).toEqual([1, "#dev", "buffer"]);
  });

  // From another server, each way of going to Libera's #dev: the sidebar's row, a feed row or a
  // query, and a join of a channel already joined.
  const goingTo: [string, () => Promise<unknown>][] = [
    ["selectBuffer", () => store.selectBuffer(1, "#dev")],
    ["openConversation", () => store.openConversation(1, "#DEV")],
    ["join", () => store.join(1, "#dev")],
  ];
  it.each(goingTo)("%s from another server shows that conversation and none other on the way", async (_, go) => {
    state.joined.push("#dev");
    state.channel = "#kivo";
    store.selectedId = 2;
    const shown: string[] = [];
    const stopWatching = watch(() => store.shownBuffer, (name) => shown.push(name), { flush: "sync" });
    await go();
    stopWatching();
    expect([store.selectedId, store.shownBuffer, [...new Set(shown)]]).toEqual([1, "#dev", ["#dev"]]);
  });

  it("selectServer says when the conversations cannot be listed", async () => {
    start({ list_buffers: () => Promise.reject("database is locked") });
    await store.selectServer(2);
    expect(store.connections.get(2)?.error).toBe("Could not load saved conversations.");
  });
});

describe("clearing a conversation", () => {
  it.each([
    [7, [3, 8, 9, null]],
    [null, [1, 3, 7, 8, 9, null]],
  ])("through %s drops that conversation's lines at or below the mark and its unstored lines", async (throughId, kept) => {
    start({ clear_buffer: () => ({ throughId }) });
    state.lines = [line(1, "#kivo"), line(3, "#dev"), line(null, "#KIVO"), line(7, "#kivo"), line(8, "#kivo"), line(9, "#dev"), line(null, "#dev")];
    await store.clearConversation(1, "#Kivo");
    expect(state.lines.map((l) => l.id).sort()).toEqual([...kept].sort());
    expect(state.cleared).toEqual({ "#kivo": throughId ?? 0 });
  });

  it("keeps everything when the store refuses", async () => {
    start({ clear_buffer: () => Promise.reject("database is locked") });
    state.lines = [line(1, "#kivo")];
    await store.clearConversation(1, "#kivo");
    expect([state.lines.length, state.error]).toEqual([1, "database is locked"]);
  });
});

describe("WHOIS", () => {
  beforeEach(() => start());
  const reply = (nickname: string, code: number, params: string[]) =>
    applyEvent(store, 1, state, sequenced(++revision, { type: "whois", nickname, code, params }));

  it("gathers the replies for the nickname asked about until the end", async () => {
    const asking = store.openWhois(1, "Bob");
    (await backend.take("whois")).resolve(null);
    await asking;
    reply("carol", 311, ["carol", "c", "h", "*", "Carol"]);
    reply("bob", 330, ["bob", "bobacct", "is logged in as"]);
    reply("bob", 318, ["bob", "End"]);
    reply("bob", 301, ["bob", "late"]);
    expect(store.ui.whois).toEqual({ serverId: 1, nick: "Bob", lines: [{ label: "Account", text: "bobacct" }], done: true });
  });

  it("ends at 401 or a refused request with one unlabelled line", async () => {
    void store.openWhois(1, "nobody");
    reply("nobody", 401, ["nobody", "No such nick/channel"]);
    expect(store.ui.whois?.lines).toEqual([{ label: "", text: "No such nick/channel" }]);
    expect(store.ui.whois?.done).toBe(true);
    const asking = store.openWhois(1, "bob");
    (await backend.take("whois", { nickname: "bob" })).reject("Not connected.");
    await asking;
    expect(store.ui.whois).toEqual({ serverId: 1, nick: "bob", lines: [{ label: "", text: "Not connected." }], done: true });
  });
});

describe("start and stop", () => {
  const live = { id: 1, name: "Libera", nickname: "alice", casemapping: "ascii" } as Server;
  const general = { notifyDirect: false, keepRunning: true };

  it("load the profile, follow the live servers, auto-connect and load the settings", async () => {
    backend = heldBackend({
      ...instant,
      profile_needs_upgrade: () => false,
      list_servers: () => [live],
      list_archived_servers: () => [{ ...live, id: 5, casemapping: "rfc1459" }],
      pending_credential_cleanup: () => 2,
      list_buffers: (args) => (args.id === 1 ? ["#kivo", "*"] : ["#old"]),
      autoconnect: () => [{ id: 1, error: null }, { id: 3, error: "No saved password." }],
      general_settings: () => ({ settings: general, trayMissing: true, updatesSupported: true, error: null }),
    });
    store = createAppState();
    await store.start();
    const [first, second] = [await backend.take("subscribe_server"), await backend.take("subscribe_server")];
    expect([store.loading, store.pendingCleanup, store.archived.length, store.updatesSupported]).toEqual([false, 2, 1, true]);
    expect([store.general.notifyDirect, store.general.keepRunning]).toEqual([false, false]);
    const one = store.connections.get(1)!;
    expect([one.casemapping, one.channels, store.connections.get(5)?.channels]).toEqual(["ascii", ["#kivo"], ["#old"]]);
    expect([one.status, store.connections.get(3)?.error]).toEqual(["connecting", "No saved password."]);
    first.resolve(null);
    second.resolve({ subscription: 4, snapshot: { revision: 0, state: snapshot() } });
    await backend.take("next_events", { subscription: 4 });
    store.stop();
    expect(backend.commands("unsubscribe")).toEqual([{ subscription: 4 }]);
    expect(backend.posted).toContainEqual({ operation: "event.unlisten", args: { event: "quit-requested" } });
  });

  it("a failed profile load says so; an upgrade stops it early", async () => {
    backend = heldBackend({ ...instant, profile_needs_upgrade: () => false, list_servers: () => Promise.reject("locked"), general_settings: () => Promise.reject("x") });
    store = createAppState();
    await store.start();
    await settle();
    expect([store.error, store.loading]).toEqual(["Could not load your local profile. Restart kivo and try again.", false]);
    store.stop();
    backend = heldBackend({ ...instant, profile_needs_upgrade: () => true, general_settings: () => Promise.reject("x") });
    store = createAppState();
    await store.start();
    await settle();
    expect([store.upgradeNeeded, store.loading, backend.commands("list_servers")]).toEqual([true, false, []]);
  });

  it("a refused auto-connect shows the back end's sentence", async () => {
    backend = heldBackend({
      ...instant,
      profile_needs_upgrade: () => false,
      list_servers: () => [],
      list_archived_servers: () => [],
      pending_credential_cleanup: () => 0,
      autoconnect: () => Promise.reject("The profile is locked."),
      general_settings: () => Promise.reject("x"),
    });
    store = createAppState();
    await store.start();
    await settle();
    expect([store.error, store.loading]).toEqual(["The profile is locked.", false]);
  });

  it("quit from the tray ends the program", async () => {
    backend = heldBackend({ ...instant, profile_needs_upgrade: () => true, general_settings: () => Promise.reject("x"), quit_app: () => null });
    store = createAppState();
    await store.start();
    await settle();
    backend.emit("quit-requested");
    await settle();
    expect(backend.commands("quit_app")).toEqual([{}]);
  });

  it("a listener whose registration completes after stop is removed at once", async () => {
    backend = heldBackend({ ...instant, "event.listen": () => new Promise((resolve) => setTimeout(resolve, 5)), profile_needs_upgrade: () => true, general_settings: () => Promise.reject("x") });
    store = createAppState();
    await store.start();
    store.stop();
    await new Promise((resolve) => setTimeout(resolve, 20));
    const unlistened = backend.posted.filter((p) => p.operation === "event.unlisten").map((p) => p.args.event);
    expect(unlistened.sort()).toEqual(["quit-requested", "window-close-requested"]);
  });
});
