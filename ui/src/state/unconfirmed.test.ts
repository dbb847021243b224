// Lines sent to a server that echoes them: shown once from the echo, and shown as not confirmed
// when the session ends before the echo, so that nothing typed is lost and it can be sent again.

import { afterEach, describe, expect, it } from "vitest";
import type { IrcEvent, Server, StoredLine } from "@/bridge/records";
import { heldBackend } from "@/bridge/heldBackend";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { reloadHistory } from "@/state/follow";
import { conversationLines } from "@/state/lines";
import { applyEvent, applySnapshot } from "@/state/live";
import type { ServerState } from "@/state/serverState";
import { message, sequenced, snapshot } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;
let state: ServerState;
let revision = 0;
let history: StoredLine[] = [];

// alice, connected, in #kivo and #dev with both loaded, #kivo open.
function start() {
  backend = heldBackend({
    set_buffer_closed: () => null,
    load_history: () => history,
    load_draft: () => null,
    save_draft: () => null,
    disconnect_server: () => null,
    unsubscribe: () => null,
    list_buffers: () => [],
  });
  store = createAppState();
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as Server];
  state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot());
  state.started = true;
  state.loaded["#kivo"] = true;
  state.loaded["#dev"] = true;
  state.channels = ["#kivo", "#dev"];
  store.selectedId = 1;
  state.channel = "#kivo";
  store.view = "buffer";
  revision = 0;
  history = [];
}

afterEach(() => store.stop());

const apply = (event: IrcEvent, storedId: number | null = null) => applyEvent(store, 1, state, sequenced(++revision, event, { storedId }));
const echo = (target: string, text: string, storedId: number, over: Parameters<typeof message>[3] = {}) =>
  apply(message("alice", target, text, over), storedId);
const reconnecting: IrcEvent = { type: "reconnecting", reason: "Connection lost (ping timeout).", attempt: 1, delaySeconds: 2 };
const shown = (conversation: string) =>
  conversationLines(state, conversation).map((line) => (line.unconfirmed ? `${line.text} (not confirmed)` : line.text));

// Types `text` into the open conversation and presses Enter; the send's answer is held.
async function typeAndSend(text: string) {
  store.messageInput = text;
  const sending = store.send();
  const call = await backend.take(text.includes("\n") ? "send_multiline" : "send_message");
  return { call, sending };
}

async function sendEchoed(text: string) {
  const { call, sending } = await typeAndSend(text);
  call.resolve([null, false, "alice", true]);
  await sending;
}

describe("a line the server echoes", () => {
  it("is shown once, from its echo, whether the echo comes after the answer or before it", async () => {
    start();
    await sendEchoed("after");
    expect(shown("#kivo")).toEqual([]);
    echo("#kivo", "after", 11);

    const { call, sending } = await typeAndSend("before");
    echo("#KIVO", "before", 12);
    call.resolve([null, false, "alice", true]);
    await sending;

    apply(reconnecting);
    expect(shown("#kivo")).toEqual(["after", "before"]);
    expect(store.messageInput).toBe("");
  });

  it("is shown as not confirmed when the session ends before its echo, in its conversation, and flags one not on screen", async () => {
    start();
    await sendEchoed("lost one");
    await sendEchoed("echoed");
    await sendEchoed("lost one");
    await sendEchoed("a\nb");
    state.channel = "#dev";
    await sendEchoed("over here");
    state.channel = "#kivo";
    echo("#kivo", "lost one", 21);
    echo("#kivo", "echoed", 22);
    expect(shown("#kivo")).toEqual(["lost one", "echoed"]);

    apply(reconnecting);
    expect(shown("#kivo")).toEqual(["lost one", "echoed", "lost one (not confirmed)", "a\nb (not confirmed)"]);
    expect(shown("#dev")).toEqual(["over here (not confirmed)"]);
    const marked = conversationLines(state, "#kivo").find((line) => line.unconfirmed)!;
    expect([marked.id, marked.sender, marked.sent]).toEqual([null, "alice", true]);
    expect(state.unread).toEqual(["#dev"]);
    expect(state.mentions).toEqual([]);
    // Reported once: a later end of the session adds nothing.
    apply({ type: "disconnected", reason: "Disconnected." });
    expect(shown("#kivo")).toHaveLength(4);
  });

  it("no longer waits once a later line of the same session is echoed, though its own echo came back changed", async () => {
    start();
    await sendEchoed("\x02bold\x02 words");
    state.channel = "#dev";
    await sendEchoed("next");
    state.channel = "#kivo";
    // The server stripped the formatting from the first echo; the second echo proves the first
    // line reached it.
    echo("#kivo", "bold words", 51);
    echo("#dev", "next", 52);
    await sendEchoed("last");
    apply(reconnecting);
    expect(shown("#kivo")).toEqual(["bold words", "last (not confirmed)"]);
    expect(shown("#dev")).toEqual(["next"]);
  });

  it("is confirmed by its echo also where the server changed its text, and only by an echo of its own conversation", async () => {
    const coloured = "\x02bold\x02 and \x0304red\x03 words";
    const cases: [string, () => Promise<void>, Record<string, string[]>][] = [
      [
        "the last line's echo stripped of its formatting",
        async () => {
          await sendEchoed(coloured);
          echo("#kivo", "bold and red words", 61);
        },
        { "#kivo": ["bold and red words"], "#dev": [] },
      ],
      [
        "an earlier line's echo stripped, a later line lost to a dead link",
        async () => {
          await sendEchoed(coloured);
          echo("#kivo", "bold and red words", 61);
          await sendEchoed("lost");
        },
        { "#kivo": ["bold and red words", "lost (not confirmed)"], "#dev": [] },
      ],
      [
        "two lines, the first one's echo stripped, then the second's",
        async () => {
          await sendEchoed(coloured);
          await sendEchoed("plain");
          echo("#kivo", "bold and red words", 61);
          echo("#kivo", "plain", 62);
        },
        { "#kivo": ["bold and red words", "plain"], "#dev": [] },
      ],
      [
        "two lines, the first one's echo with a word changed, the second never echoed",
        async () => {
          await sendEchoed("darn it");
          await sendEchoed("fine");
          echo("#kivo", "**** it", 61);
        },
        { "#kivo": ["**** it", "fine (not confirmed)"], "#dev": [] },
      ],
      [
        "an own message in another conversation, and one played back in this one",
        async () => {
          await sendEchoed("waiting");
          echo("#dev", "from another client", 61);
          echo("#kivo", "said long ago", 62, { replayed: true });
        },
        { "#kivo": ["said long ago", "waiting (not confirmed)"], "#dev": ["from another client"] },
      ],
    ];
    for (const [name, steps, expected] of cases) {
      start();
      await steps();
      apply(reconnecting);
      expect([name, { "#kivo": shown("#kivo"), "#dev": shown("#dev") }]).toEqual([name, expected]);
      store.stop();
    }
  });

  it("is shown as not confirmed by every way the page learns that its session ended", async () => {
    const endings: [string, () => Promise<void> | void][] = [
      ["reconnecting", () => apply(reconnecting)],
      ["disconnected", () => apply({ type: "disconnected", reason: "The server closed the connection." })],
      ["a snapshot after a resync", () => applySnapshot(store, 1, state, snapshot({ status: "reconnecting", joined: [], channels: [] }))],
      ["the user's disconnection", () => store.disconnect(1)],
    ];
    for (const [name, end] of endings) {
      start();
      await sendEchoed("hello?");
      await end();
      expect([name, shown("#kivo")]).toEqual([name, ["hello? (not confirmed)"]]);
      store.stop();
    }
  });

  it("when the session ends before the send is answered, is marked only once the answer says it went out", async () => {
    const answers: [string, (call: Awaited<ReturnType<typeof typeAndSend>>["call"]) => void, string[], string, string][] = [
      ["written, echo due", (call) => call.resolve([null, false, "alice", true]), ["hi (not confirmed)"], "", ""],
      ["written, not echoed", (call) => call.resolve([5, false, "alice", false]), ["hi"], "", ""],
      ["not written", (call) => call.reject("The server is disconnected."), [], "The server is disconnected.", "hi"],
    ];
    for (const [name, answer, lines, error, field] of answers) {
      start();
      const { call, sending } = await typeAndSend("hi");
      apply(reconnecting);
      expect(shown("#kivo")).toEqual([]);
      answer(call);
      await sending;
      expect([name, shown("#kivo"), state.error, store.messageInput]).toEqual([name, lines, error, field]);
      store.stop();
    }
  });

  it("is shown as not confirmed at once when the server refuses it with an error naming its target", async () => {
    const refusal = (code: number, context: string, text: string): IrcEvent => ({ type: "serverError", code, context, text });
    const cases: [string, string, () => Promise<void>, string[], string[]][] = [
      [
        "a private line to someone who left",
        "bob",
        async () => {
          await sendEchoed("are you there?");
          apply(refusal(401, "Bob", "No such nick/channel"));
        },
        ["are you there? (not confirmed)"],
        ["are you there? (not confirmed)"],
      ],
      [
        "the oldest of the lines waiting in a moderated channel",
        "#kivo",
        async () => {
          await sendEchoed("first");
          await sendEchoed("second");
          apply(refusal(404, "#KIVO", "Cannot send to channel (+m)"));
        },
        ["first (not confirmed)"],
        ["first (not confirmed)", "second (not confirmed)"],
      ],
      [
        "a refusal that comes before the send's answer",
        "#kivo",
        async () => {
          const { call, sending } = await typeAndSend("early");
          apply(refusal(404, "#kivo", "Cannot send to channel"));
          expect(shown("#kivo")).toEqual([]);
          call.resolve([null, false, "alice", true]);
          await sending;
        },
        ["early (not confirmed)"],
        ["early (not confirmed)"],
      ],
      [
        "a refusal naming another target",
        "#kivo",
        async () => {
          await sendEchoed("hello");
          apply(refusal(401, "carol", "No such nick/channel"));
        },
        [],
        ["hello (not confirmed)"],
      ],
      [
        "another error of the channel",
        "#kivo",
        async () => {
          await sendEchoed("hello");
          apply(refusal(482, "#kivo", "You're not a channel operator"));
        },
        [],
        ["hello (not confirmed)"],
      ],
    ];
    for (const [name, conversation, steps, atOnce, atTheEnd] of cases) {
      start();
      state.channels.push("bob");
      state.loaded["bob"] = true;
      state.channel = conversation;
      await steps();
      expect([name, shown(conversation)]).toEqual([name, atOnce]);
      apply(reconnecting);
      expect([name, shown(conversation)]).toEqual([name, atTheEnd]);
      store.stop();
    }
    // The server's reason is shown as its other errors are.
    start();
    await sendEchoed("x");
    apply(refusal(404, "#kivo", "Cannot send to channel"));
    expect(state.error).toBe("#kivo: Cannot send to channel");
  });

  it("can be sent again by hand once connected; the marked line then goes and the new one shows from its echo", async () => {
    start();
    await sendEchoed("again");
    apply(reconnecting);
    expect(backend.commands("send_message")).toHaveLength(1);

    const marked = conversationLines(state, "#kivo")[0];
    await store.sendAgain(marked);
    expect(state.error).toBe("Error: Connect and join the channel before sending.");
    expect(shown("#kivo")).toEqual(["again (not confirmed)"]);

    apply({ type: "connected" });
    apply({ type: "joined", channel: "#kivo" });
    const resending = store.sendAgain(marked);
    const call = await backend.take("send_message");
    expect(call.args).toEqual({ id: 1, target: "#kivo", text: "again" });
    call.resolve([null, false, "alice", true]);
    await resending;
    expect(shown("#kivo")).toEqual([]);
    echo("#kivo", "again", 31);
    expect(shown("#kivo")).toEqual(["again"]);
    expect(backend.held).toEqual([]);
  });

  it("gives way to its echo played back after the reconnection, but not to an older line of the same text", async () => {
    start();
    await sendEchoed("dup");
    await sendEchoed("dup");
    const sentAt = Date.now();
    apply(reconnecting);
    apply({ type: "connected" });
    echo("#kivo", "dup", 40, { time: sentAt - 3_600_000, replayed: true });
    expect(shown("#kivo")).toEqual(["dup (not confirmed)", "dup (not confirmed)", "dup"]);
    echo("#kivo", "dup", 41, { time: sentAt, replayed: true });
    expect(shown("#kivo")).toEqual(["dup (not confirmed)", "dup", "dup"]);
  });

  it("stays through a reload of saved history after the page fell behind", async () => {
    start();
    await sendEchoed("kept");
    apply(reconnecting);
    history = [{ id: 50, sender: "bob", text: "while away", createdAt: 2_000_000 }];
    applySnapshot(store, 1, state, snapshot());
    await reloadHistory(store, 1, state, true);
    expect(shown("#kivo")).toEqual(["kept (not confirmed)", "while away"]);
  });
});
