// Sending, draft saves and typing notices over a back end whose answers the test settles.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { usage } from "@/lib/input/inputLanguage";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { conversationLines } from "@/state/lines";
import { applyEvent, applySnapshot } from "@/state/live";
import { draftFailedText, sentNotStoredText, typingNotices } from "@/state/sending";
import type { ServerState } from "@/state/serverState";
import { message, sequenced, snapshot } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;
let state: ServerState;

const instant = { set_buffer_closed: () => null, load_history: () => [], load_draft: () => null, set_typing: () => null };

// alice, connected, in #kivo with its history loaded.
function start(answers: Parameters<typeof heldBackend>[0] = {}) {
  backend = heldBackend({ ...instant, save_draft: () => null, ...answers });
  store = createAppState();
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as Server];
  state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot());
  state.started = true;
  state.loaded["#kivo"] = true;
  state.channels = ["#kivo"];
  store.selectedId = 1;
  state.channel = "#kivo";
  store.view = "buffer";
}

afterEach(() => {
  store.stop();
  vi.useRealTimers();
});

// Commands that reach the server (the store's own bookkeeping left out).
const toServer = () => backend.posted.filter((p) => p.command && !["save_draft", "set_buffer_closed"].includes(p.command));
const lines = () => conversationLines(state, "#kivo").map((line) => line.text);

describe("send", () => {
  it("refuses bad input with its sentence, sends nothing and keeps the draft", async () => {
    start();
    const cases: [string, string][] = [
      ["/frob-nicate", "Enter a command."],
      ["/join", usage.join],
      ["/nick a b", usage.nick],
      ["/msg #kivo", "Error: Enter a message for the channel."],
      ["   \n ", "Error: Enter a message."],
    ];
    for (const [input, sentence] of cases) {
      store.messageInput = input;
      await store.send();
      expect([input, state.error]).toEqual([input, sentence]);
      expect(store.messageInput).toBe(input);
    }
    state.status = "disconnected";
    store.messageInput = "/join #a";
    await store.send();
    expect(state.error).toBe("Error: Connect before joining a channel.");
    expect(toServer()).toEqual([]);
  });

  it("shows the back end's refusal of a line (a control character, over the limit) and keeps the draft", async () => {
    start();
    store.messageInput = "bell\x07";
    const sending = store.send();
    (await backend.take("send_message")).reject("The message holds a control character.");
    await sending;
    expect(state.error).toBe("The message holds a control character.");
    expect(store.messageInput).toBe("bell\x07");
    expect(state.sending).toBe(false);
  });

  it("ignores a second Enter while a send of the server runs, and clears the draft when done", async () => {
    start();
    store.messageInput = "hello";
    const first = store.send();
    await store.send();
    const call = await backend.take("send_message");
    expect(backend.held).toEqual([]);
    call.resolve([7, false, "alice", false]);
    await first;
    expect(lines()).toEqual(["hello"]);
    expect(store.messageInput).toBe("");
    expect(state.error).toBe("");
  });

  it("shows a line the server echoes once, from the echo", async () => {
    start();
    store.messageInput = "echoed";
    const sending = store.send();
    (await backend.take("send_message")).resolve([8, false, "alice", true]);
    await sending;
    expect(lines()).toEqual([]);
    applyEvent(store, 1, state, sequenced(1, message("alice", "#kivo", "echoed"), { storedId: 8 }));
    expect(lines()).toEqual(["echoed"]);
  });

  it("keeps text typed during the send, and says when the message could not be stored", async () => {
    start();
    store.messageInput = "stored?";
    const sending = store.send();
    store.messageInput = "next one";
    (await backend.take("send_message")).resolve([null, true, "alice", false]);
    await sending;
    expect(state.error).toBe(sentNotStoredText);
    expect(store.messageInput).toBe("next one");
  });

  it("asks before splitting; a failure at the second of three lines keeps lines two and three", async () => {
    start();
    store.messageInput = "a\r\n\r\n  \nb\nc";
    const sending = store.send();
    const multi = await backend.take("send_multiline");
    expect(multi.args.lines).toEqual(["a", "b", "c"]);
    multi.resolve(null);
    await sending;
    expect(store.ui.splitConfirm).toEqual({ count: 3, serverId: 1, buffer: "#kivo", text: "a\r\n\r\n  \nb\nc" });
    expect(state.error).toBe("");

    const split = store.confirmSplit(store.ui.splitConfirm!);
    (await backend.take("send_message", { text: "a" })).resolve([1, false, "alice", false]);
    (await backend.take("send_message", { text: "b" })).reject("Message too long.");
    await split;
    expect(backend.held).toEqual([]);
    expect(state.error).toBe("Message too long.");
    expect(store.messageInput).toBe("b\nc");
    expect(lines()).toEqual(["a"]);
  });

  it("sends several lines as one message where the server takes them", async () => {
    start();
    store.messageInput = "x\ny";
    const sending = store.send();
    (await backend.take("send_multiline")).resolve([3, false, "alice", false]);
    await sending;
    expect(lines()).toEqual(["x\ny"]);
    expect(store.messageInput).toBe("");
  });

  it("does not resend after a split question once the input changed", async () => {
    start();
    await store.confirmSplit({ count: 2, serverId: 1, buffer: "#kivo", text: "a\nb" });
    expect(toServer()).toEqual([]);
  });

  it("opens a conversation for /msg, and refuses to send to it while disconnected", async () => {
    start();
    state.status = "disconnected";
    store.messageInput = "/msg Bob hi";
    await store.send();
    expect(state.channel).toBe("Bob");
    expect(state.channels).toEqual(["#kivo", "Bob"]);
    expect(state.error).toBe("Error: Connect and join the channel before sending.");
    expect(backend.commands("send_message")).toEqual([]);
  });

  it("reports a join of several channels that failed after the first", async () => {
    start();
    store.messageInput = "/join #a,#b,#c";
    const sending = store.send();
    (await backend.take("join_channel", { channel: "#a" })).resolve(null);
    (await backend.take("join_channel", { channel: "#b" })).reject("Cannot join: banned.");
    await sending;
    expect(state.error).toBe("#b: Cannot join: banned.");
    expect(state.pendingChannel).toBe("#a");
    expect(backend.held).toEqual([]);
  });

  it("opens a channel already joined instead of joining it again, and joins only the new names of a list", async () => {
    // alice is in #kivo (open) and #dev; the server would not answer a JOIN of either.
    const cases = [
      { input: "/join #kivo", open: "#kivo", sent: [], pending: "" },
      { input: "/j DEV", open: "#dev", sent: [], pending: "" },
      { input: "/join #DEV,&x,#kivo", open: "#kivo", sent: [{ id: 1, channel: "&x", key: "" }], pending: "&x" },
      { input: "/join #dev,#kivo", open: "#dev", sent: [], pending: "" },
      { input: "/join #kivo,#new,#dev,#two k1,k2,k3", open: "#kivo", sent: [{ id: 1, channel: "#new", key: "k2" }, { id: 1, channel: "#two", key: "" }], pending: "#new" },
      { input: "/join #dev", waiting: "#slow", open: "#dev", sent: [], pending: "#slow" },
      { input: "/join #dev,#new", waiting: "#slow", open: "#kivo", sent: [], pending: "#slow", error: "Error: Wait for the current join to finish." },
    ];
    for (const { input, waiting = "", error = "", ...expected } of cases) {
      start({ join_channel: () => null });
      state.pendingChannel = waiting;
      store.messageInput = input;
      await store.send();
      await settle();
      const sent = backend.commands("join_channel");
      expect({ input, open: state.channel, view: store.view, sent, pending: state.pendingChannel, error: state.error }).toEqual({
        input,
        ...expected,
        view: "buffer",
        error,
      });
      expect([input, state.drafts["#kivo"] ?? ""]).toEqual([input, error === "" ? "" : input]);
      store.stop();
    }
  });

  it("sends /ame to every joined channel in order and names the ones that failed", async () => {
    start();
    store.messageInput = "/ame waves";
    const sending = store.send();
    (await backend.take("send_message", { target: "#dev" })).reject("No.");
    (await backend.take("send_message", { target: "#kivo" })).resolve([4, false, "alice", false]);
    await sending;
    expect(state.error).toBe("Not sent to #dev.");
    expect(lines()).toEqual(["\x01ACTION waves\x01"]);
  });

  it("judges /ame by the channels it went to, however the joined list changes meanwhile", async () => {
    // Joined #dev and #kivo when sending: #dev fails, then the join of #new or the part of #kivo
    // lands before #kivo's answer.
    const cases = [
      { name: "all failed, one joined meanwhile", change: () => state.joined.push("#new"), kivo: "fail", error: "No.", draft: "/ame waves" },
      { name: "one went out, one left meanwhile", change: () => state.joined.splice(state.joined.indexOf("#kivo"), 1), kivo: "sent", error: "Not sent to #dev.", draft: "" },
    ] as const;
    for (const { name, change, kivo, error, draft } of cases) {
      start();
      store.messageInput = "/ame waves";
      const sending = store.send();
      (await backend.take("send_message", { target: "#dev" })).reject("No.");
      const last = await backend.take("send_message", { target: "#kivo" });
      change();
      if (kivo === "fail") last.reject("No.");
      else last.resolve([4, false, "alice", false]);
      await sending;
      expect([name, state.error, state.drafts["#kivo"] ?? ""]).toEqual([name, error, draft]);
      store.stop();
    }
  });

  it("leaves or shows the topic of the channel /part or /topic names, from any view, else acts on the open one", async () => {
    // alice is in #kivo and #dev; the view is #kivo, a private chat with bob, or the status view.
    const part = (channel: string, reason = "") => ["part_channel", { id: 1, channel, reason }];
    const topic = (channel: string, text: string | null) => ["set_topic", { id: 1, channel, topic: text }];
    const notChannel = "Error: Open a channel to see or change its topic.";
    const cases: { input: string; view: string; sent: unknown[]; pending?: string; open?: string; error?: string }[] = [
      { input: "/part #dev", view: "#kivo", sent: [part("#dev")], pending: "#dev" },
      { input: "/part #DEV bye now", view: "bob", sent: [part("#DEV", "bye now")], pending: "#DEV" },
      { input: "/part #dev", view: "", sent: [part("#dev")], pending: "#dev" },
      { input: "/part #dev,#kivo see you", view: "", sent: [part("#dev", "see you"), part("#kivo", "see you")], pending: "#dev" },
      { input: "/part see you", view: "#kivo", sent: [part("#kivo", "see you")], pending: "#kivo" },
      { input: "/part", view: "bob", sent: [], open: "#kivo" },
      { input: "/part", view: "", sent: [], error: "Error: Open a channel or conversation to leave it." },
      { input: "/part #dev,#gone", view: "#kivo", sent: [], error: "Error: You are not joined to #gone." },
      { input: "/topic #dev", view: "bob", sent: [topic("#dev", null)] },
      { input: "/topic #dev new words", view: "", sent: [topic("#dev", "new words")] },
      { input: "/topic new words", view: "#kivo", sent: [topic("#kivo", "new words")] },
      { input: "/topic", view: "#kivo", sent: [topic("#kivo", null)] },
      { input: "/topic", view: "bob", sent: [], error: notChannel },
      { input: "/topic new words", view: "", sent: [], error: notChannel },
    ];
    for (const { input, view, sent, pending = "", open = view, error = "" } of cases) {
      start({ part_channel: () => null, set_topic: () => null });
      state.channels = ["#kivo", "#dev", "bob"];
      state.loaded["bob"] = true;
      if (view === "") store.view = "status";
      else state.channel = view;
      store.messageInput = input;
      await store.send();
      await settle();
      const posted = toServer().map((p) => [p.command, p.args]);
      expect({ input, view, sent: posted, pending: state.pendingPart, open: store.activeBuffer, error: state.error }).toEqual({
        input,
        view,
        sent,
        pending,
        open,
        error,
      });
      store.stop();
    }
  });

  it("closes the conversation of each channel a /part list leaves, and reports a later one the back end refused", async () => {
    start();
    state.channels = ["#kivo", "#dev", "#ops"];
    state.joined = ["#kivo", "#dev", "#ops"];
    store.messageInput = "/part #dev,#ops,#kivo";
    const sending = store.send();
    (await backend.take("part_channel", { channel: "#dev" })).resolve(null);
    (await backend.take("part_channel", { channel: "#ops" })).resolve(null);
    (await backend.take("part_channel", { channel: "#kivo" })).reject("Not connected.");
    await sending;
    expect([state.pendingPart, state.error]).toEqual(["#dev", "#kivo: Not connected."]);
    for (const channel of ["#ops", "#dev"]) applyEvent(store, 1, state, sequenced(0, { type: "left", channel }));
    // #kivo's leave was never asked for: when the server parts it all the same, its conversation stays.
    applyEvent(store, 1, state, sequenced(0, { type: "left", channel: "#kivo" }));
    await settle();
    expect([state.channels, state.channel, state.pendingPart, state.joined]).toEqual([["#kivo"], "#kivo", "", []]);
  });

  it("keeps the view /part was typed in once the server has parted the channel", async () => {
    // Typed in: the Status view (#kivo open before it), or the conversation named.
    const cases = [
      { input: "/part #dev", from: "", view: "status", open: "#kivo" },
      { input: "/part #kivo", from: "", view: "status", open: "#dev" },
      { input: "/part #dev", from: "#kivo", view: "buffer", open: "#kivo" },
      { input: "/part", from: "#kivo", view: "buffer", open: "#dev" },
    ];
    for (const { input, from, view, open } of cases) {
      start({ part_channel: () => null });
      state.channels = ["#kivo", "#dev"];
      state.joined = ["#kivo", "#dev"];
      state.loaded["#dev"] = true;
      if (from === "") store.view = "status";
      store.messageInput = input;
      await store.send();
      applyEvent(store, 1, state, sequenced(0, { type: "left", channel: state.pendingPart }));
      await settle();
      expect({ input, from, view: store.view, open: state.channel, selected: store.selectedId }).toEqual({ input, from, view, open, selected: 1 });
      store.stop();
    }
  });

  it("lists the ignores for /ignore alone", async () => {
    start({ list_ignores: () => [{ nick: "bob", channel: "" }, { nick: "eve", channel: "#kivo" }] });
    store.messageInput = "/ignore";
    await store.send();
    await settle();
    expect(store.info).toEqual({ title: "Ignored", description: "bob\n#kivo eve" });
  });
});

describe("draft saves", () => {
  it("makes exactly one more save, with the last text, for many keystrokes during a slow save", async () => {
    start({ save_draft: undefined as never });
    store.messageInput = "h";
    for (const text of ["he", "hel", "hell", "hello"]) store.messageInput = text;
    (await backend.take("save_draft", { text: "h" })).resolve(null);
    const second = await backend.take("save_draft");
    expect(second.args).toEqual({ id: 1, buffer: "#kivo", text: "hello" });
    second.resolve(null);
    await settle();
    expect(backend.held).toEqual([]);
  });

  it("saves a command draft as empty, says when a save failed, and flushes within two seconds", async () => {
    start({ save_draft: undefined as never });
    store.messageInput = "  /raw secret";
    const save = await backend.take("save_draft");
    expect(save.args.text).toBe("");
    save.reject("disk full");
    await settle();
    expect(state.error).toBe(draftFailedText);

    vi.useFakeTimers();
    store.messageInput = "stuck";
    let flushed = false;
    void store.flushDrafts().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(flushed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(flushed).toBe(true);
  });
});

describe("typing notices", () => {
  it("sends active at most every 3.5 s, paused after 5 s, done when cleared or switched away", async () => {
    vi.useFakeTimers({ now: 100_000 });
    start();
    store.general.sendTyping = true;
    const notices = typingNotices(store);
    const sent = () => backend.commands("set_typing").map((args) => `${(args as { target: string }).target} ${(args as { state: string }).state}`);
    notices.edited("h");
    await vi.advanceTimersByTimeAsync(1000);
    notices.edited("he");
    await vi.advanceTimersByTimeAsync(2600);
    notices.edited("hel");
    expect(sent()).toEqual(["#kivo active", "#kivo active"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent()).toEqual(["#kivo active", "#kivo active", "#kivo paused"]);
    notices.edited("/");
    expect(sent().at(-1)).toBe("#kivo done");
    notices.edited(" /not a command");
    notices.switched();
    expect(sent().slice(-2)).toEqual(["#kivo active", "#kivo done"]);
    notices.dispose();
  });

  it("sends nothing while the setting is off or the channel cannot take messages", async () => {
    start();
    const notices = typingNotices(store);
    notices.edited("hi");
    store.general.sendTyping = true;
    state.joined = [];
    notices.edited("hi");
    notices.switched();
    await settle();
    expect(backend.commands("set_typing")).toEqual([]);
  });
});
