// Follow loops, conversation loading and the feeds over a back end whose answers the test settles.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watch } from "vue";
import type { Server, StoredLine } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { internals, serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { feeds } from "@/state/feeds";
import { followServer, loadConversation, resyncLookMs, resyncQuietMs, resyncedText } from "@/state/follow";
import { conversationLineLimit, conversationLines, holdReadingFrom, trimSlack } from "@/state/lines";
import type { ServerState } from "@/state/serverState";
import { message, sequenced, snapshot } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;
let state: ServerState;

const row = (id: number, target = "#kivo"): StoredLine => ({ id, sender: "bob", text: `${target} ${id}`, createdAt: id });
const topic = (revision: number, text: string) => sequenced(revision, { type: "topic", channel: "#kivo", topic: text });
const subscribed = (subscription: number, revision = 6) => ({ subscription, snapshot: { revision, state: snapshot() } });

function start(answers: Parameters<typeof heldBackend>[0] = {}) {
  backend = heldBackend({ set_buffer_closed: () => null, list_buffers: () => [], load_draft: () => null, ...answers });
  store = createAppState();
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as Server];
  state = serverState(store, 1);
}

// Follows server 1 up to its first next_events call.
async function followed(subscription = 12, revision = 6) {
  const loop = followServer(store, 1, state);
  (await backend.take("subscribe_server")).resolve(subscribed(subscription, revision));
  return { loop, poll: await backend.take("next_events", { subscription }) };
}

afterEach(() => {
  store.stop();
  vi.restoreAllMocks();
});

// Holds the loops' looks for a quiet feed after a resync until the test runs them.
function holdQuietWaits() {
  const waits: (() => void)[] = [];
  const real = globalThis.setTimeout;
  vi.spyOn(globalThis, "setTimeout").mockImplementation(((run: () => void, ms?: number, ...rest: unknown[]) => {
    if (ms !== resyncLookMs) return real.call(globalThis, run, ms, ...rest);
    waits.push(run);
    return 0;
  }) as typeof setTimeout);
  // Runs the looks due now, once the answers given so far have arrived.
  const look = async () => {
    await settle();
    for (const run of waits.splice(0)) run();
    await settle();
  };
  return { look };
}

describe("follow loops", () => {
  beforeEach(() => start({ load_history: () => [] }));

  it("two quick follows leave one loop: the stale one gives up its late subscription", async () => {
    const first = followServer(store, 1, state);
    const second = followServer(store, 1, state);
    const [one, two] = [await backend.take("subscribe_server"), await backend.take("subscribe_server")];
    one.resolve(subscribed(11));
    await first;
    expect(backend.commands("unsubscribe")).toEqual([{ subscription: 11 }]);
    expect(state.status).toBe("disconnected");
    two.resolve(subscribed(12));
    await backend.take("next_events", { subscription: 12 });
    expect(backend.commands("next_events")).toEqual([{ subscription: 12 }]);
    expect(internals(store).subscriptionIds.get(1)).toBe(12);
    void second;
  });

  it("applies only revisions after the snapshot's, in order, once", async () => {
    const { poll } = await followed(12, 6);
    poll.resolve({ type: "events", events: [topic(5, "five"), topic(6, "six"), topic(7, "seven")] });
    const again = await backend.take("next_events");
    expect(state.rooms[0].topic).toBe("seven");
    again.resolve({ type: "events", events: [topic(7, "seven again"), topic(8, "eight")] });
    await backend.take("next_events");
    expect(state.rooms[0].topic).toBe("eight");
  });

  it("sends the next read before applying a batch, and none after resync or closed", async () => {
    const { loop, poll } = await followed(12, 6);
    let readsWhenApplied = -1;
    const stopWatching = watch(
      () => state.rooms[0]?.topic,
      () => (readsWhenApplied = backend.commands("next_events").length),
      { flush: "sync" },
    );
    poll.resolve({ type: "events", events: [topic(7, "seven")] });
    const second = await backend.take("next_events", { subscription: 12 });
    stopWatching();
    expect(readsWhenApplied).toBe(2);
    second.resolve({ type: "events", events: [topic(8, "eight")] });
    (await backend.take("next_events", { subscription: 12 })).resolve({ type: "closed" });
    await loop;
    expect(state.rooms[0].topic).toBe("eight");
    expect(backend.commands("next_events")).toHaveLength(3);
    expect(backend.held).toEqual([]);
  });

  it("ends at closed, keeping the state the events left", async () => {
    const { loop, poll } = await followed();
    poll.resolve({ type: "closed" });
    await loop;
    expect(internals(store).subscriptionIds.has(1)).toBe(false);
    expect([state.status, state.joined]).toEqual(["connected", ["#kivo", "#dev"]]);
    expect(backend.held).toEqual([]);
  });

  it("ends at a failure, saying so, and at stop without touching the state", async () => {
    const { loop, poll } = await followed();
    poll.reject("The connection is gone.");
    await loop;
    expect([state.status, state.started, state.error]).toEqual(["disconnected", false, "The connection is gone."]);

    const next = await followed(13);
    store.stop();
    expect(backend.commands("unsubscribe")).toEqual([{ subscription: 13 }]);
    next.poll.reject("Unknown subscription.");
    await next.loop;
    expect(state.error).toBe("The connection is gone.");
  });

  it("a null subscription disconnects a started state and leaves a fresh one alone", async () => {
    const fresh = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(null);
    await fresh;
    expect([state.status, state.error]).toEqual(["disconnected", ""]);

    const { loop, poll } = await followed();
    poll.resolve({ type: "closed" });
    await loop;
    state.error = "kept";
    const again = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(null);
    await again;
    expect([state.status, state.started, state.joined, state.rooms, state.error]).toEqual(["disconnected", false, [], [], "kept"]);
  });

  it("opens the certificate dialog for an untrusted certificate on the first snapshot only", async () => {
    const loop = followServer(store, 1, state);
    const untrusted = { subscription: 1, snapshot: { revision: 0, state: snapshot({ untrustedCertificate: { fingerprint: "AB", reason: "Expired." } }) } };
    (await backend.take("subscribe_server")).resolve(untrusted);
    await settle();
    expect(store.ui.certificate).toEqual({ serverId: 1, fingerprint: "AB", reason: "Expired." });
    store.ui.certificate = null;
    (await backend.take("next_events")).resolve({ type: "resync" });
    (await backend.take("subscribe_server")).resolve(untrusted);
    await backend.take("next_events");
    expect(store.ui.certificate).toBeNull();
    void loop;
  });
});

describe("a resync", () => {
  let quiet: ReturnType<typeof holdQuietWaits>;
  beforeEach(() => (quiet = holdQuietWaits()));

  it("subscribes again, keeps unstored lines, merges missing stored rows and says so once the feed is quiet", async () => {
    start();
    state.error = "an old error";
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    const opening = loadConversation(store, 1, state, "#kivo");
    (await backend.take("load_history", { buffer: "#kivo" })).resolve([row(1), row(2)]);
    expect(await opening).toBe(true);
    const poll = await backend.take("next_events", { subscription: 12 });
    poll.resolve({
      type: "events",
      events: [
        sequenced(7, message("bob", "#kivo", "stored"), { storedId: 3 }),
        sequenced(8, message("bob", "#kivo", "not stored")),
      ],
    });
    (await backend.take("next_events")).resolve({ type: "resync" });
    (await backend.take("subscribe_server")).resolve(subscribed(14, 20));
    // The resync is the last thing the feed says: the reload still comes, after the wait.
    await backend.take("next_events", { subscription: 14 });
    expect(backend.held).toEqual([]);
    expect(state.error).toBe("an old error");
    await quiet.look();
    expect(state.error).toBe("");
    (await backend.take("load_history", { buffer: "#kivo" })).resolve([row(1), row(2), row(3), row(4), row(5)]);
    await settle();
    expect(state.lines.map((l) => l.id ?? l.text)).toEqual([1, 2, 3, "not stored", 4, 5]);
    expect(state.error).toBe(resyncedText);
    void loop;
  });

  it("that missed more than a page of a conversation reloads every row stored since its newest", async () => {
    const stored = Array.from({ length: 2500 }, (_, i) => row(i + 1));
    let count = 2;
    const saved = () => stored.slice(0, count);
    start({
      load_history: ({ buffer, after }) =>
        buffer !== "#kivo" ? [] : after === null ? saved().slice(-1000) : saved().filter((r) => r.id > (after as number)).slice(0, 1000),
    });
    state.loaded["#kivo"] = true;
    state.loaded["#dev"] = true;
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    const poll = await backend.take("next_events", { subscription: 12 });
    expect(state.lines.map((l) => l.id)).toEqual([1, 2]);
    // Rows 3 .. 2500 are stored while the page is away; the feed tells it to resync.
    count = 2500;
    poll.resolve({ type: "resync" });
    (await backend.take("subscribe_server")).resolve(subscribed(14, 3000));
    await backend.take("next_events", { subscription: 14 });
    await quiet.look();

    // A gap's pages are read a frame apart.
    await vi.waitFor(() => expect(state.lines).toHaveLength(stored.length));
    expect(backend.commands("load_history").slice(2)).toEqual([
      // The newest pages first (#kivo's holds 1501 .. 2500; #dev showed nothing stored, so it
      // gets the newest page alone, as on a first load), then #kivo's gap up to its newest page.
      { id: 1, buffer: "#kivo", after: null },
      { id: 1, buffer: "#dev", after: null },
      { id: 1, buffer: "#kivo", after: 2 },
      { id: 1, buffer: "#kivo", after: 1002 },
    ]);
    expect(state.lines.map((l) => l.id)).toEqual(stored.map((r) => r.id));
    expect(state.error).toBe(resyncedText);
    void loop;
  });

  // The feed falls behind twice under a flood while the reload of the first gap waits; each new
  // subscription shows the live lines given (stored ids) before it falls behind again or the
  // flood ends, with every id up to `through` stored by then.
  const floods: { name: string; subscriptions: { shown: number[]; through: number }[] }[] = [
    {
      name: "each after a few live lines",
      subscriptions: [
        { shown: [3001, 3002, 3003], through: 3003 },
        { shown: [6001, 6002], through: 6002 },
      ],
    },
    {
      // The first gap's last page reaches past the second subscription's lines: rows read by a
      // reload do not end the next gap, only lines the feed brought do.
      name: "the first gap's reload reading past the next subscription's lines, the last bringing none",
      subscriptions: [
        { shown: [1501, 1502, 1503], through: 3000 },
        { shown: [], through: 6000 },
      ],
    },
  ];
  it.each(floods)("that come one after another, $name, leave no stored line out", async ({ subscriptions }) => {
    const stored = Array.from({ length: subscriptions.at(-1)!.through }, (_, i) => row(i + 1));
    let count = 2;
    start({
      list_buffers: undefined as never,
      load_history: ({ after }) => stored.slice(0, count).filter((r) => r.id > ((after as number | null) ?? count - 1000)).slice(0, 1000),
    });
    state.loaded["#kivo"] = true;
    const live = (revision: number, id: number) => sequenced(revision, message("bob", "#kivo", `#kivo ${id}`), { storedId: id });
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    (await backend.take("list_buffers")).resolve([]);
    let waiting = await backend.take("next_events", { subscription: 12 });
    let subscription = 12;
    for (const { shown, through } of subscriptions) {
      count = shown.length > 0 ? shown[0] - 1 : through;
      waiting.resolve({ type: "resync" });
      (await backend.take("subscribe_server")).resolve(subscribed(++subscription, 100 * subscription));
      count = through;
      if (shown.length > 0) {
        const events = shown.map((id, i) => live(100 * subscription + 1 + i, id));
        (await backend.take("next_events", { subscription })).resolve({ type: "events", events });
      }
      waiting = await backend.take("next_events", { subscription });
    }
    // The feed goes quiet (a look after its last answer, then one without): one reload covers
    // both resyncs; a gap's pages are read a frame apart.
    await quiet.look();
    await quiet.look();
    (await backend.take("list_buffers")).resolve([]);
    // The page keeps the newest lines of a conversation: those of the gaps that stay are the
    // newest stored ones, none left out.
    await vi.waitFor(() => {
      const held = state.lines.map((l) => l.id);
      expect(held.length).toBeGreaterThanOrEqual(conversationLineLimit);
      expect(held).toEqual(stored.map((r) => r.id).slice(-held.length));
    });
    expect(state.error).toBe(resyncedText);
    void loop;
  });

  it("that come in a row are followed by one reload reading every gap the feed left", async () => {
    start({ load_history: undefined as never });
    state.loaded["#kivo"] = true;
    const live = (revision: number, id: number) => sequenced(revision, message("bob", "#kivo", `#kivo ${id}`), { storedId: id });
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    (await backend.take("load_history", { after: null })).resolve([]);
    let subscription = 12;
    const liveThen = async (id: number, answer: unknown) => {
      (await backend.take("next_events", { subscription })).resolve({ type: "events", events: [live(100 * subscription + 1, id)] });
      (await backend.take("next_events", { subscription })).resolve(answer);
    };
    const resubscribe = async () => (await backend.take("subscribe_server")).resolve(subscribed(++subscription, 100 * subscription));
    await liveThen(1, { type: "resync" });
    await resubscribe();
    // The feed answers between the looks: the reload waits, and the next resync finds it waiting.
    for (const id of [2001, 4001]) {
      (await backend.take("next_events", { subscription })).resolve({ type: "events", events: [live(100 * subscription + 1, id)] });
      await quiet.look();
      (await backend.take("next_events", { subscription })).resolve({ type: "resync" });
      await resubscribe();
    }
    await settle();
    expect(backend.held.map((call) => call.name)).toEqual(["next_events"]);
    expect(backend.commands("list_buffers")).toHaveLength(1);
    // No answer since the last resync: the reload comes.
    await quiet.look();
    (await backend.take("load_history", { after: null })).resolve([row(4001)]);
    (await backend.take("load_history", { after: 1 })).resolve([row(2)]);
    (await backend.take("load_history", { after: 2001 })).resolve([row(2002)]);
    (await backend.take("load_history", { after: 4001 })).resolve([]);
    await settle();
    expect(backend.commands("list_buffers")).toHaveLength(2);
    expect(backend.commands("load_history").map((args) => (args as { after: unknown }).after)).toEqual([null, null, 1, 2001, 4001]);
    expect(state.lines.map((l) => l.id)).toEqual([1, 2, 2001, 2002, 4001]);
    expect(state.error).toBe(resyncedText);
    void loop;
  });

  it("keeps the lines that arrive before and during the reload, each once", async () => {
    start({ load_history: undefined as never });
    state.loaded["#kivo"] = true;
    const live = (revision: number, id: number | null) =>
      sequenced(revision, message("bob", "#kivo", `#kivo ${id ?? "unstored"}`), id === null ? {} : { storedId: id });
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    (await backend.take("load_history", { after: null })).resolve([row(1)]);
    (await backend.take("next_events", { subscription: 12 })).resolve({ type: "resync" });
    (await backend.take("subscribe_server")).resolve(subscribed(13, 20));
    (await backend.take("next_events", { subscription: 13 })).resolve({ type: "events", events: [live(21, 4), live(22, null)] });
    // The feed keeps answering without another resync: the reload comes after a while.
    for (let looks = 1; looks < resyncQuietMs / resyncLookMs; looks++) {
      await quiet.look();
      (await backend.take("next_events", { subscription: 13 })).resolve({ type: "events", events: [] });
    }
    expect(backend.commands("load_history")).toHaveLength(1);
    await quiet.look();
    const newest = await backend.take("load_history", { after: null });
    // Lines keep coming while the reload waits for its page, one of them on it too.
    (await backend.take("next_events", { subscription: 13 })).resolve({ type: "events", events: [live(23, 5), live(24, 6)] });
    await settle();
    newest.resolve([row(1), row(2), row(3), row(4), row(5)]);
    (await backend.take("load_history", { after: 1 })).resolve([row(2), row(3), row(4), row(5)]);
    await settle();
    expect(state.lines.map((l) => l.id ?? l.text)).toEqual([1, 2, 3, 4, "#kivo unstored", 5, 6]);
    expect(state.error).toBe(resyncedText);
    void loop;
  });

  const endings: { name: string; end(): Promise<void> }[] = [
    { name: "a failed subscription", end: async () => (await backend.take("subscribe_server")).reject("Connections are unavailable.") },
    { name: "stop", end: async () => store.stop() },
    { name: "a newer loop", end: async () => void followServer(store, 1, state) },
  ];
  it.each(endings)("leaves saved history alone when the loop ended by $name before the feed was quiet", async ({ end }) => {
    start({ load_history: () => [] });
    state.loaded["#kivo"] = true;
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    (await backend.take("next_events")).resolve({ type: "resync" });
    await end();
    await settle();
    const error = state.error;
    const reads = backend.commands("load_history").length;
    await quiet.look();
    expect(backend.commands("load_history")).toHaveLength(reads);
    expect(state.error).toBe(error);
    void loop;
  });

  it("that cannot reload history says so", async () => {
    start({ load_history: () => Promise.reject("The profile is locked.") });
    state.loaded["#kivo"] = true;
    const loop = followServer(store, 1, state);
    (await backend.take("subscribe_server")).resolve(subscribed(12));
    (await backend.take("next_events")).resolve({ type: "resync" });
    (await backend.take("subscribe_server")).resolve(subscribed(13));
    await backend.take("next_events");
    await quiet.look();
    expect(state.error).toBe("This view fell behind and saved history could not be reloaded. Restart kivo to see it.");
    void loop;
  });
});

describe("loading a conversation", () => {
  beforeEach(() => start());

  it("runs one load at a time and puts its rows in front", async () => {
    state.lines.push({ id: 9, sender: "bob", target: "#kivo", text: "live", at: 0, sent: false });
    const first = loadConversation(store, 1, state, "#Kivo");
    expect(await loadConversation(store, 1, state, "#kivo")).toBe(false);
    (await backend.take("load_history")).resolve([row(1), row(9)]);
    expect(await first).toBe(true);
    expect(state.lines.map((l) => l.id)).toEqual([1, 9]);
    expect([state.loaded, state.loading, state.drafts]).toEqual([{ "#kivo": true }, {}, { "#kivo": "" }]);
    expect(await loadConversation(store, 1, state, "#kivo")).toBe(true);
  });

  it("keeps the stored order, each line once, whether the feed or the saved history brings a line first", async () => {
    // The back end stores lines before its feed hands them on, so a load may answer rows that are
    // still on their way through the feed, while lines before them came through it already.
    const said = (revision: number, id: number) =>
      sequenced(revision, message("bob", "#kivo", `#kivo ${id}`, { time: 5_000 }), { storedId: id });
    const cases: { fedFirst: number[]; saved: number[]; fedAfter: number[] }[] = [
      { fedFirst: [1], saved: [1, 2, 3, 4], fedAfter: [2, 3, 4] },
      { fedFirst: [], saved: [1, 2], fedAfter: [1, 2, 3, 4] },
      { fedFirst: [1, 2, 3], saved: [2, 3, 4], fedAfter: [4] },
      // A line the load missed (stored after it answered) that the feed brings late.
      { fedFirst: [3], saved: [1, 2, 4], fedAfter: [4, 5] },
    ];
    for (const { fedFirst, saved, fedAfter } of cases) {
      start();
      const { poll } = await followed();
      const opening = loadConversation(store, 1, state, "#kivo");
      let revision = 6;
      poll.resolve({ type: "events", events: fedFirst.map((id) => said(++revision, id)) });
      const next = await backend.take("next_events");
      (await backend.take("load_history", { buffer: "#kivo" })).resolve(saved.map((id) => ({ ...row(id), createdAt: 5 })));
      expect(await opening).toBe(true);
      next.resolve({ type: "events", events: fedAfter.map((id) => said(++revision, id)) });
      await backend.take("next_events");
      const ids = [...new Set([...fedFirst, ...saved, ...fedAfter])].sort((a, b) => a - b);
      expect(conversationLines(state, "#kivo").map((l) => l.text), JSON.stringify({ fedFirst, saved })).toEqual(
        ids.map((id) => `#kivo ${id}`),
      );
      store.stop();
    }
  });

  it("says when it fails, keeps what is shown and tries again later", async () => {
    state.lines.push({ id: 9, sender: "bob", target: "#kivo", text: "live", at: 0, sent: false });
    const first = loadConversation(store, 1, state, "#kivo");
    (await backend.take("load_history")).reject("database is locked");
    expect(await first).toBe(false);
    expect([state.error, state.lines.length, state.loading]).toEqual([
      "Could not load saved history or the draft for this conversation.", 1, {},
    ]);
    const second = loadConversation(store, 1, state, "#kivo");
    (await backend.take("load_history")).resolve([]);
    expect(await second).toBe(true);
  });

  it("takes the stored draft unless something was typed while it loaded", async () => {
    start({ load_draft: (args) => (args.buffer === "#b" ? null : "saved") });
    const load = async (name: string, typed?: string) => {
      const loading = loadConversation(store, 1, state, name);
      if (typed !== undefined) state.drafts[name] = typed;
      (await backend.take("load_history", { buffer: name })).resolve([]);
      await loading;
      return state.drafts[name];
    };
    expect(await load("#a")).toBe("saved");
    expect(await load("#b")).toBe("");
    expect(await load("#c", "typed meanwhile")).toBe("typed meanwhile");
  });

  it("asks for a clicked conversation's history beside its server's listing when the server was not selected", async () => {
    start({ list_buffers: undefined as never });
    store.servers.push({ id: 2, name: "Other", nickname: "alice", casemapping: "ascii" } as Server);
    let done = false;
    const selecting = store.selectBuffer(2, "Peer").then(() => (done = true));
    await settle();
    const asked = () => backend.commands("load_history").map((args) => (args as { buffer: string }).buffer);
    expect(asked()).toEqual(["*", "Peer"]);
    // The clicked conversation is the open one at once: no other opens on the way.
    expect([store.connections.get(2)?.channel, store.view]).toEqual(["Peer", "buffer"]);
    (await backend.take("list_buffers", { id: 2 })).resolve(["#calm", "Peer"]);
    await settle();
    expect(done).toBe(false);
    (await backend.take("load_history", { buffer: "Peer" })).resolve([row(2, "Peer")]);
    await selecting;
    const other = store.connections.get(2)!;
    expect([store.selectedId, other.channel, store.view]).toEqual([2, "Peer", "buffer"]);
    expect(conversationLines(other, "Peer").map((l) => l.text)).toEqual(["Peer 2"]);
    expect([other.loaded.peer, other.loaded["#calm"]]).toEqual([true, undefined]);
    expect(asked()).toEqual(["*", "Peer"]);
  });

  it("never brings back cleared rows", async () => {
    internals(store).clearedThrough = 5;
    const load = loadConversation(store, 1, state, "#kivo");
    (await backend.take("load_history")).resolve([row(4), row(5), row(6)]);
    await load;
    expect(state.lines.map((l) => l.id)).toEqual([6]);
  });
});

describe("the feeds", () => {
  const feedRow = (id: number) => ({ id, serverId: 1, buffer: "#kivo", sender: "bob", text: `m${id}`, createdAt: id });
  const line = (id: number) => ({ id, sender: "bob", target: "#kivo", text: `m${id}`, at: id * 1000, sent: false });

  beforeEach(() => start());

  it("merge additions made during a load, drop those before any load, and list the view", async () => {
    const mentions = feeds(store).mentions;
    mentions.add(1, line(1));
    store.view = "mentions";
    expect(store.openViews).toEqual(["mentions"]);
    mentions.add(1, line(2));
    mentions.add(1, line(3));
    (await backend.take("list_mentions")).resolve([feedRow(2), feedRow(1)]);
    await settle();
    expect(mentions.lines.map((l) => [l.id, l.origin?.server])).toEqual([[1, "Libera"], [2, "Libera"], [3, "Libera"]]);
    expect(mentions.pending).toBeNull();
    mentions.add(1, line(3));
    mentions.add(2, line(3));
    expect(mentions.lines.map((l) => `${l.origin?.serverId}:${l.id}`)).toEqual(["1:1", "1:2", "1:3", "2:3"]);
  });

  it("a failed load says why and drops what arrived meanwhile", async () => {
    const monitor = feeds(store).monitor;
    store.view = "monitor";
    monitor.add(1, line(5));
    (await backend.take("list_monitored")).reject("database is locked");
    await settle();
    expect([store.error, monitor.loaded, monitor.lines]).toEqual(["database is locked", false, []]);
  });

  it("keep their newest lines up to the limit, but never the window a person reads", async () => {
    const limit = conversationLineLimit;
    const monitor = feeds(store).monitor;
    store.view = "monitor";
    (await backend.take("list_monitored")).resolve([feedRow(2), feedRow(1)]);
    await settle();
    // Four lines a second, from two servers.
    const at = (id: number) => ({ ...line(id), at: 1_000_000 + Math.floor(id / 4) * 1000 + (id % 4) });
    const add = (from: number, to: number) => {
      for (let id = from; id <= to; id++) monitor.add(1 + (id % 2), at(id));
    };
    add(3, 3 * limit);
    const ids = () => monitor.lines.map((l) => l.id!);
    expect(monitor.lines.length).toBeGreaterThanOrEqual(limit);
    expect(monitor.lines.length).toBeLessThanOrEqual(limit + trimSlack);
    expect(ids()).toEqual(Array.from({ length: monitor.lines.length }, (_, i) => 3 * limit - monitor.lines.length + 1 + i));
    // A person scrolled up reads from the line with id 3 * limit - 1000 (the first of its second):
    // it stays, with the line before it, however many come.
    const read = holdReadingFrom(monitor.lines.find((l) => l.id === 3 * limit - 1000)!);
    add(3 * limit + 1, 5 * limit);
    expect(ids()[0]).toBe(3 * limit - 1001);
    read();
    // Back at the end, the next line lets the older ones go.
    add(5 * limit + 1, 5 * limit + 1);
    expect(ids()).toEqual(Array.from({ length: limit }, (_, i) => 4 * limit + 2 + i));
    // A kept line is still not shown twice.
    monitor.add(1 + ((5 * limit) % 2), at(5 * limit));
    expect(monitor.lines.filter((l) => l.id === 5 * limit)).toHaveLength(1);
  });

  it("clear empties the shown feed, and closing the view goes back", async () => {
    store.selectedId = 1;
    state.channel = "#kivo";
    store.view = "mentions";
    (await backend.take("list_mentions")).resolve([feedRow(1)]);
    const clearing = store.clearFeed();
    (await backend.take("clear_mentions")).resolve(null);
    await clearing;
    expect(feeds(store).mentions.lines).toEqual([]);
    store.closeView("mentions");
    expect([store.view, store.openViews]).toEqual(["buffer", []]);
  });
});
