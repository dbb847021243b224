// Journal snapshots and events applied to a server's state, over the fixture state.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toRaw } from "vue";
import type { IrcEvent, Sequenced, Server } from "@/bridge/records";
import { fakeShell } from "@/bridge/testBridge";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { feeds } from "@/state/feeds";
import { conversationLineLimit, conversationLines, lastReadable, trimSlack } from "@/state/lines";
import { applyEvent, applyEvents, applySnapshot, historyLines, renameMember, serverName } from "@/state/live";
import type { ServerState } from "@/state/serverState";
import { member, message, sequenced, snapshot } from "@/state/testFixtures";

const notify = vi.hoisted(() => vi.fn(async () => {}));
vi.mock("@/bridge/desktop", async (importOriginal) => ({
  ...(await importOriginal<typeof import("@/bridge/desktop")>()),
  showNotification: notify,
}));

let store: AppState;
let state: ServerState;
let shell: ReturnType<typeof fakeShell>;
let revision = 0;

const apply = (event: IrcEvent, over: Partial<Sequenced> = {}) => applyEvent(store, 1, state, sequenced(++revision, event, over));
const nicks = (channel: string) => state.rooms.find((r) => r.name === channel)?.members.map((m) => m.nickname + (m.modes ? `:${m.modes}` : ""));
const commands = () => shell.posted.filter((p) => p.command).map((p) => [p.command, p.args]);

beforeEach(() => {
  shell = fakeShell((call) => (call.command?.startsWith("list_") || call.command === "load_history" ? [] : null));
  store = createAppState();
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as Server];
  state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot());
  notify.mockClear();
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});
afterEach(() => store.stop());

describe("applySnapshot", () => {
  it("copies the connection in, lists and shows the joined channels, and keeps lines and flags", () => {
    expect(state.channels).toEqual(["#kivo", "#dev"]);
    expect(commands()).toEqual([
      ["set_buffer_closed", { id: 1, buffer: "#kivo", closed: false }],
      ["set_buffer_closed", { id: 1, buffer: "#dev", closed: false }],
    ]);
    state.lines.push({ id: 1, sender: "bob", target: "#kivo", text: "hi", at: 1, sent: false });
    state.unread.push("#kivo");
    state.typing["#kivo"] = { bob: { nick: "bob", until: 1 } };
    state.pendingChannel = "#x";
    state.hidden.push("#dev");
    const room = state.rooms[0];
    applySnapshot(store, 1, state, snapshot({ status: "reconnecting", reason: "Ping timeout", joined: ["#KIVO", "#dev"] }));
    expect(state.retry).toEqual({ reason: "Ping timeout", attempt: 0, at: null });
    expect([state.started, state.lines.length, state.unread, state.typing, state.pendingChannel, state.hidden]).toEqual([
      true, 1, ["#kivo"], {}, "", [],
    ]);
    expect(state.channels).toEqual(["#kivo", "#dev"]);
    expect(state.rooms[0]).not.toBe(room);
  });

  it("takes a disconnection's reason as the error", () => {
    applySnapshot(store, 1, state, snapshot({ status: "disconnected", reason: "Server not found.", joined: [], channels: [] }));
    expect([state.started, state.error, state.retry]).toEqual([false, "Server not found.", null]);
  });
});

describe("membership events", () => {
  it.each<[string, IrcEvent[], Record<string, unknown>]>([
    ["another join", [{ type: "memberJoined", channel: "#kivo", member: member("erin") }, { type: "memberJoined", channel: "#KIVO", member: member("Erin") }],
      { "#kivo": ["alice:o", "bob:v", "carol", "erin"] }],
    ["a join to a channel without a room", [{ type: "memberJoined", channel: "#none", member: member("erin") }], { "#none": undefined }],
    ["a part", [{ type: "memberLeft", channel: "#kivo", nickname: "BOB", reason: "" }], { "#kivo": ["alice:o", "carol"], "#dev": ["bob", "dave"] }],
    ["a kick", [{ type: "memberKicked", channel: "#dev", nickname: "dave", by: "bob", reason: "" }], { "#dev": ["bob"] }],
    ["a quit", [{ type: "memberQuit", nickname: "bob", reason: "" }], { "#kivo": ["alice:o", "carol"], "#dev": ["dave"] }],
    ["a rename across channels", [{ type: "memberRenamed", nickname: "bob", newNickname: "Robert" }],
      { "#kivo": ["alice:o", "Robert:v", "carol"], "#dev": ["Robert", "dave"] }],
    ["a rename onto a present nickname", [{ type: "memberRenamed", nickname: "bob", newNickname: "Dave" }],
      { "#kivo": ["alice:o", "Dave:v", "carol"], "#dev": ["Dave"] }],
    ["an own rename", [{ type: "nicknameChanged", nickname: "alice_" }], { "#kivo": ["alice_:o", "bob:v", "carol"], nickname: "alice_" }],
    ["a mode granted twice and revoked", [
      { type: "memberMode", channel: "#kivo", nickname: "carol", mode: "o", granted: true },
      { type: "memberMode", channel: "#kivo", nickname: "carol", mode: "v", granted: true },
      { type: "memberMode", channel: "#kivo", nickname: "carol", mode: "o", granted: true },
      { type: "memberMode", channel: "#kivo", nickname: "bob", mode: "o", granted: false },
    ], { "#kivo": ["alice:o", "bob:v", "carol:vo"] }],
  ])("%s", (_, events, expected) => {
    for (const event of events) apply(event);
    for (const [key, value] of Object.entries(expected)) {
      if (key === "nickname") expect(state.nickname).toBe(value);
      else expect(nicks(key), key).toEqual(value);
    }
  });

  it("merge a new member list with what was known", () => {
    const room = state.rooms[0];
    room.members[1] = member("bob", "v", { away: true, bot: true, account: "bobacct", user: "b", host: "b.host" });
    apply({
      type: "members",
      channel: "#kivo",
      members: [member("BOB", "o", { user: "", host: "", away: false, bot: false, account: "other" }), member("frank", "", { bot: true })],
    });
    expect(room.members).toEqual([
      member("BOB", "o", { user: "b", host: "b.host", away: true, bot: true, account: "bobacct" }),
      member("frank", "", { bot: true }),
    ]);
    apply({ type: "memberUpdates", updates: [{ nickname: "frank", user: "f", host: null, away: true, bot: null, account: "fr" }] });
    expect(room.members[1]).toEqual(member("frank", "", { user: "f", away: true, bot: true, account: "fr" }));
  });

  it("keeps what was known of members whether the new list keeps the old order or not", () => {
    const room = state.rooms[0];
    const known = (nick: string) => member(nick, "", { user: `${nick}u`, host: `${nick}.host`, away: true, account: `${nick}acct` });
    room.members = ["ann", "bea", "cid", "dot"].map(known);
    const unchanged = toRaw(room.members)[0];
    const named = (n: string, modes = "") => member(n, modes, { user: "", host: "" });
    // Same order with one rank changed, then a newcomer first, one member gone and two swapped.
    apply({ type: "members", channel: "#kivo", members: ["ann", "bea", "cid", "dot"].map((n) => named(n, n === "bea" ? "v" : "")) });
    expect(toRaw(room.members)[0]).toBe(unchanged);
    expect(room.members[1]).toEqual({ ...known("bea"), modes: "v" });
    apply({ type: "members", channel: "#kivo", members: ["eve", "DOT", "ann", "cid"].map((n) => named(n)) });
    expect(room.members).toEqual([named("eve"), { ...known("dot"), nickname: "DOT" }, known("ann"), known("cid")]);
  });

  it("hands readers of the member list a new list when a rank changes, so they order it again", () => {
    const before = state.rooms[0].members;
    apply({ type: "memberMode", channel: "#kivo", nickname: "carol", mode: "o", granted: true });
    expect(state.rooms[0].members).not.toBe(before);
    expect(state.rooms[0].members.map((m) => m.nickname)).toEqual(["alice", "bob", "carol"]);
  });

  it("clear typing for parts, kicks, quits and renames", () => {
    const now = Date.now();
    const typing = (sender: string, target: string) => apply({ type: "typing", sender, target, state: "active" });
    typing("bob", "#kivo");
    typing("bob", "#dev");
    typing("bob", "alice");
    typing("dave", "#dev");
    expect(Object.keys(state.typing)).toEqual(["#kivo", "#dev", "bob"]);
    expect(state.typing.bob.bob.until).toBeGreaterThanOrEqual(now + 6000);
    apply({ type: "memberLeft", channel: "#kivo", nickname: "bob", reason: "" });
    expect(Object.keys(state.typing)).toEqual(["#dev", "bob"]);
    apply({ type: "memberRenamed", nickname: "bob", newNickname: "rob" });
    expect(state.typing).toEqual({ "#dev": { dave: { nick: "dave", until: expect.any(Number) } } });
    apply({ type: "memberQuit", nickname: "dave", reason: "" });
    expect(state.typing).toEqual({});
  });

  it("renameMember leaves channels without the old nickname alone", () => {
    renameMember(state, "carol", "bob");
    expect([nicks("#kivo"), nicks("#dev")]).toEqual([["alice:o", "bob"], ["bob", "dave"]]);
  });
});

describe("own joins, parts and kicks", () => {
  it("a join lists, shows and opens the channel, selecting it only when it was the pending join", () => {
    store.selectedId = 1;
    apply({ type: "joined", channel: "#new" });
    expect([state.channels, state.joined, state.channel, store.view]).toEqual([
      ["#kivo", "#dev", "#new"], ["#kivo", "#dev", "#new"], "#new", "status",
    ]);
    expect(nicks("#new")).toEqual([]);
    state.pendingChannel = "#Other";
    state.error = "old";
    apply({ type: "joined", channel: "#other" });
    expect([state.channel, store.view, state.pendingChannel, state.error]).toEqual(["#other", "buffer", "", ""]);
    expect(commands()).toContainEqual(["load_history", { id: 1, buffer: "#other", after: null }]);
    apply({ type: "joined", channel: "#NEW" });
    expect(state.channels).toEqual(["#kivo", "#dev", "#new", "#other"]);
  });

  it.each<[string, IrcEvent, string, string[]]>([
    ["a failed join", { type: "joinFailed", channel: "#secret", reason: "Cannot join channel (+k)" }, "#secret: Cannot join channel (+k)", ["#kivo", "#dev"]],
    ["a failed part", { type: "partFailed", channel: "#kivo", reason: "You're not on that channel" }, "#kivo: You're not on that channel", ["#dev"]],
    ["a part", { type: "left", channel: "#kivo" }, "You left #kivo.", ["#dev"]],
    ["a kick with a reason", { type: "kicked", channel: "#kivo", by: "op", reason: "spam" }, "You were kicked from #kivo by op (spam).", ["#dev"]],
    ["a kick without one", { type: "kicked", channel: "#kivo", by: "op", reason: "" }, "You were kicked from #kivo by op.", ["#dev"]],
  ])("%s", (_, event, error, joined) => {
    state.pendingChannel = "#secret";
    state.pendingPart = "#KIVO";
    apply(event);
    expect([state.error, state.joined]).toEqual([error, joined]);
    if (event.type !== "joinFailed") expect([nicks("#kivo"), state.pendingPart]).toEqual([undefined, ""]);
    else expect(state.pendingChannel).toBe("");
  });

  it("a part that was asked for hides the conversation; a kick keeps it open", async () => {
    state.modeLists = { "#kivo b": [], "#kivo q": [], "#dev b": [] };
    state.channel = "#kivo";
    state.pendingPart = "#kivo";
    apply({ type: "left", channel: "#kivo" });
    await Promise.resolve();
    expect([state.channels, state.hidden, state.channel]).toEqual([["#dev"], ["#kivo"], "#dev"]);
    expect(Object.keys(state.modeLists)).toEqual(["#kivo q", "#dev b"]);
    expect(commands()).toContainEqual(["set_buffer_closed", { id: 1, buffer: "#kivo", closed: true }]);
    apply({ type: "kicked", channel: "#dev", by: "op", reason: "" });
    expect([state.channels, state.channel]).toEqual([["#dev"], "#dev"]);
  });
});

describe("channel state events", () => {
  it("set topics, modes and mode lists", () => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_999);
    apply({ type: "topic", channel: "#KIVO", topic: "New" });
    apply({ type: "channelModes", channel: "#kivo", modes: [{ mode: "k", argument: "key" }] });
    apply({ type: "topic", channel: "#none", topic: "x" });
    expect([state.rooms[0].topic, state.rooms[0].modes]).toEqual(["New", [{ mode: "k", argument: "key" }]]);
    apply({ type: "modeListChanged", channel: "#kivo", mode: "b", mask: "a!*@*", added: true, by: "op" });
    expect(state.modeLists).toEqual({});
    apply({ type: "modeList", channel: "#Kivo", mode: "b", entries: [{ mask: "A!*@*", setBy: "x", setAt: 1 }, { mask: "c!*@*", setBy: null, setAt: null }] });
    apply({ type: "modeListChanged", channel: "#kivo", mode: "b", mask: "a!*@*", added: true, by: "op" });
    expect(state.modeLists["#kivo b"]).toEqual([{ mask: "c!*@*", setBy: null, setAt: null }, { mask: "a!*@*", setBy: "op", setAt: 1_700_000_000 }]);
    apply({ type: "modeListChanged", channel: "#kivo", mode: "b", mask: "C!*@*", added: false, by: "op" });
    expect(state.modeLists["#kivo b"]).toEqual([{ mask: "a!*@*", setBy: "op", setAt: 1_700_000_000 }]);
  });

  it("follow the server's support, version, operator status and casemapping", () => {
    apply({ type: "support", prefixes: [{ mode: "o", prefix: "@" }], mute: { mode: "q", mask: "m:" }, modes: { lists: "b", argumentAlways: "", argumentWhenSet: "", flags: "n", perLine: 4 } });
    apply({ type: "serverVersion", version: "ircd-1" });
    apply({ type: "oper", oper: true });
    apply({ type: "casemapping", mapping: "ascii" });
    apply({ type: "clientCertificateTls12" });
    expect([state.prefixes, state.mute, state.modeSupport.perLine, state.serverVersion, state.oper, state.casemapping, state.clientCertificateTls12]).toEqual([
      [{ mode: "o", prefix: "@" }], { mode: "q", mask: "m:" }, 4, "ircd-1", true, "ascii", true,
    ]);
  });

  it("reconnecting and disconnecting empty the channel state and keep the lines", () => {
    vi.spyOn(Date, "now").mockReturnValue(50_000);
    state.lines.push({ id: 1, sender: "bob", target: "#kivo", text: "hi", at: 1, sent: false });
    state.oper = true;
    apply({ type: "reconnecting", reason: "Ping timeout", attempt: 2, delaySeconds: 5 });
    expect([state.status, state.retry, state.joined, state.rooms, state.oper, store.now]).toEqual([
      "reconnecting", { reason: "Ping timeout", attempt: 2, at: 55_000 }, [], [], false, 50_000,
    ]);
    apply({ type: "connected" });
    expect([state.status, state.retry]).toEqual(["connected", null]);
    apply({ type: "disconnected", reason: "Disconnected." });
    expect([state.status, state.started, state.error, state.lines.length]).toEqual(["disconnected", false, "Disconnected.", 1]);
  });

  it("report server errors, refused nicknames, unsaved messages and untrusted certificates", () => {
    apply({ type: "serverError", code: 433, context: "alice", text: "Nickname is already in use" });
    expect(state.error).toBe("alice: Nickname is already in use");
    apply({ type: "serverError", code: 0, context: "", text: "Closing link" });
    expect(state.error).toBe("Closing link");
    apply({ type: "nicknameFailed", nickname: "al", reason: "Erroneous nickname" });
    expect(state.error).toBe("al: Erroneous nickname");
    apply({ type: "topic", channel: "#kivo", topic: "t" }, { storageFailed: true });
    expect(state.error).toBe("A message could not be saved locally. It is only available in this session.");
    apply({ type: "untrustedCertificate", fingerprint: "AB", reason: "Expired." });
    expect(store.ui.certificate).toEqual({ serverId: 1, fingerprint: "AB", reason: "Expired." });
  });
});

describe("messages", () => {
  beforeEach(() => {
    store.selectedId = 1;
    store.view = "buffer";
    state.channel = "#kivo";
    return feeds(store).mentions.load();
  });

  it("a private message lists, flags and notifies; the own echoed reply sets nothing", () => {
    document.hasFocus = () => false;
    apply(message("Bob", "ALICE", "hi there"), { storedId: 10 });
    expect([state.channels.at(-1), state.unread, state.mentions]).toEqual(["Bob", ["bob"], ["bob"]]);
    expect(notify).toHaveBeenCalledWith("Bob (Libera)", "New message", false);
    state.unread.splice(0);
    state.mentions.splice(0);
    apply(message("alice", "bob", "hello back"), { storedId: 11 });
    expect(state.lines.map((l) => [l.target, l.sent])).toEqual([["Bob", false], ["bob", true]]);
    expect([state.unread, state.mentions, notify.mock.calls.length]).toEqual([[], [], 1]);
  });

  it("a mention in the shown conversation with the focus flags only the mention and feeds it", () => {
    apply(message("bob", "#kivo", "alice: look", { msgid: "m1" }), { storedId: 12, mentioned: true });
    expect([state.unread, state.mentions, notify.mock.calls.length]).toEqual([[], ["#kivo"], 0]);
    expect(feeds(store).mentions.lines.map((l) => [l.id, l.msgid, l.origin])).toEqual([[12, "m1", { serverId: 1, server: "Libera" }]]);
  });

  it("a replayed message flags unread but never notifies", () => {
    apply(message("bob", "#dev", "old news", { replayed: true }));
    expect([state.unread, notify.mock.calls.length]).toEqual([["#dev"], 0]);
    apply(message("bob", "#dev", "new"));
    expect(notify).not.toHaveBeenCalled(); // channel notifications are off by default
    store.general.notifyChannel = true;
    apply(message("bob", "#dev", "newer"));
    expect(notify).toHaveBeenCalledWith("bob in #dev (Libera)", "New message", false);
  });

  it("a status line flags * unless the status view is shown; client lines in a conversation flag nothing", () => {
    store.view = "status";
    apply(message("irc.example", "*", "MOTD"));
    expect(state.unread).toEqual([]);
    store.view = "buffer";
    apply(message("irc.example", "*", "MOTD"));
    apply(message("*", "#dev", "client line"));
    expect(state.unread).toEqual(["*"]);
    expect(state.channels).toEqual(["#kivo", "#dev"]);
  });

  it("a message un-hides a closed conversation without telling the store", () => {
    state.hidden.push("carol");
    const before = commands().length;
    apply(message("carol", "alice", "still there?"));
    expect([state.hidden, state.channels.at(-1), commands().length]).toEqual([[], "carol", before]);
  });

  it("a monitored message feeds a loaded Channel Monitor", async () => {
    await feeds(store).monitor.load();
    apply(message("bob", "#dev", "watched"), { storedId: 20, monitored: true });
    expect(feeds(store).monitor.lines.map((l) => l.id)).toEqual([20]);
  });

  it("a redaction marks lines in the log and in both feeds", () => {
    apply(message("bob", "#kivo", "secret", { msgid: "m9" }), { storedId: 30, mentioned: true });
    apply(message("bob", "#kivo", "unstored", { msgid: "m10" }));
    apply({ type: "redacted", sender: "bob", target: "#kivo", msgid: "m10" }, { storedId: 30 });
    expect(state.lines.map((l) => l.text)).toEqual(["message deleted", "message deleted"]);
    expect(feeds(store).mentions.lines.map((l) => l.text)).toEqual(["message deleted"]);
  });

  it("a read marker raises readSent and clears flags only when it covers the newest line from others", () => {
    apply(message("bob", "#dev", "one", { time: 5000 }));
    apply(message("alice", "#dev", "mine", { time: 9000 }));
    state.mentions.push("#dev");
    apply({ type: "readMarker", target: "#DEV", time: 4000 });
    expect([state.readSent, state.unread]).toEqual([{ "#dev": 4000 }, ["#dev"]]);
    apply({ type: "readMarker", target: "#dev", time: null });
    apply({ type: "readMarker", target: "#dev", time: 3000 });
    expect(state.readSent["#dev"]).toBe(4000);
    apply({ type: "readMarker", target: "#dev", time: 5000 });
    expect([state.unread, state.mentions]).toEqual([[], []]);
  });

  it("a long flow keeps a bounded number of lines per conversation, and every flag it set", () => {
    // Four lines in turn, in answers of 256: one into the shown #kivo, one into #dev (each 500th
    // mentions the user), one from carol to the user (every 3rd of those is the user's own reply),
    // one from the server.
    const turns = 3 * conversationLineLimit;
    const time = (revision: number) => 1_000_000 + 10 * revision;
    const items: Sequenced[] = [];
    for (let turn = 0; turn < turns; turn++) {
      const next = (event: IrcEvent, over: Partial<Sequenced> = {}) =>
        items.push(sequenced(++revision, event, { storedId: revision, ...over }));
      next(message("bob", "#kivo", `kivo ${turn}`, { time: time(revision + 1) }));
      next(message("dave", "#dev", `dev ${turn}`, { time: time(revision + 1) }), { mentioned: turn % 500 === 0 });
      if (turn % 3 === 0) next(message("alice", "carol", `mine ${turn}`, { time: time(revision + 1) }));
      else next(message("carol", "alice", `carol ${turn}`, { time: time(revision + 1) }));
      next(message("irc.example", "*", `notice ${turn}`, { time: time(revision + 1) }));
    }
    for (let i = 0; i < items.length; i += 256) applyEvents(store, 1, state, items.slice(i, i + 256));
    const kept = ["#kivo", "#dev", "carol", "*"].map((name) => conversationLines(state, name).length);
    expect(kept.every((count) => count >= conversationLineLimit && count <= conversationLineLimit + trimSlack), `${kept}`).toBe(true);
    expect([[...state.unread].sort(), [...state.mentions].sort()]).toEqual([["#dev", "*", "carol"], ["#dev", "carol"]]);
    expect(feeds(store).mentions.lines).toHaveLength(turns / 500);
    // The newest line from someone else is known after the oldest lines left: a read marker at it
    // clears the flags, one just before it does not.
    const newestFrom = (sender: string) => {
      let newest = 0;
      for (const { event } of items) if (event.type === "message" && event.sender === sender) newest = event.time!;
      return newest;
    };
    expect([lastReadable(state, "#dev"), lastReadable(state, "carol")]).toEqual([newestFrom("dave"), newestFrom("carol")]);
    apply({ type: "readMarker", target: "#dev", time: newestFrom("dave") });
    apply({ type: "readMarker", target: "carol", time: newestFrom("carol") - 1 });
    expect([[...state.unread].sort(), [...state.mentions].sort()]).toEqual([["*", "carol"], ["carol"]]);
  });
});

describe("helpers", () => {
  it("historyLines marks the user's own rows, falling back to the server's nickname", () => {
    const row = { id: 3, sender: "ALICE", text: "x", createdAt: 2 };
    const other = { ...row, id: 4, sender: "bob" };
    expect(historyLines(store, 1, state, "#kivo", [row, other])).toEqual([
      { id: 3, sender: "ALICE", target: "#kivo", text: "x", at: 2000, sent: true },
      { id: 4, sender: "bob", target: "#kivo", text: "x", at: 2000, sent: false },
    ]);
    state.nickname = "";
    expect(historyLines(store, 1, state, "#kivo", [row])[0].sent).toBe(true);
    expect(historyLines(store, 9, serverState(store, 9), "#kivo", [row])[0].sent).toBe(false);
  });

  it("serverName looks in live, then archived servers", () => {
    store.archived = [{ id: 2, name: "Old" } as Server];
    expect([serverName(store, 1), serverName(store, 2), serverName(store, 3)]).toEqual(["Libera", "Old", ""]);
  });
});

describe("golden events", () => {
  const fixtures = resolve(__dirname, "../../../testing/fixtures");
  const read = (name: string) => JSON.parse(readFileSync(resolve(fixtures, name), "utf8")) as unknown[];
  const ignored = ["notice", "channelMode", "connectionLost"];

  it.each((read("events.json") as IrcEvent[]).map((event) => [event.type, event] as const))("%s applies", (type, event) => {
    const before = JSON.stringify(toRaw(state));
    expect(() => apply(event)).not.toThrow();
    if (ignored.includes(type)) expect(JSON.stringify(toRaw(state))).toBe(before);
  });

  it("sequenced items apply, in order", () => {
    for (const sequenced of read("sequenced.json") as Sequenced[]) applyEvent(store, 1, state, sequenced);
    expect(state.lines.map((l) => [l.id, l.target])).toEqual([[1234, "bob"]]);
    expect(state.error).toBe("A message could not be saved locally. It is only available in this session.");
  });
});
