// @vitest-environment node
// The page's hot paths on a server holding 100 000 lines: one full `next_events` batch applied,
// and one page of saved history merged.

import { bench, describe } from "vitest";
import { effectScope } from "vue";
import { useShownLines } from "@/components/log/shownLines";
import type { IrcEvent, Sequenced, StoredLine } from "@/bridge/records";
import { createAppState, serverState, type AppState } from "@/state/appState";
import { mergeLines } from "@/state/lines";
import { applyEvents, applySnapshot, historyLine } from "@/state/live";
import type { Line, ServerState } from "@/state/serverState";
import { member, snapshot } from "@/state/testFixtures";

const shownLines = 100_000;
const channels = ["#kivo", "#dev", "#help", "#random"];

function serverWithLines(): { store: AppState; state: ServerState } {
  const store = createAppState();
  store.stop(); // no timers, no loops: only the state is measured
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as AppState["servers"][number]];
  const state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot({ joined: channels, channels: channels.map((name) => ({ name, topic: "", members: [member("alice", "o"), member("bob")], modes: [] })) }));
  const lines: Line[] = [];
  for (let id = 1; id <= shownLines; id++)
    lines.push({ id: id * 2, sender: id % 7 ? "bob" : "alice", target: channels[id % 4], text: `line ${id}`, at: id * 1000, sent: id % 7 === 0, msgid: `m${id}` });
  state.lines = lines;
  // The shown conversation's list, kept up to date as the log keeps it.
  effectScope(true).run(() => useShownLines(store));
  store.selectedId = 1;
  store.view = "buffer";
  state.channel = "#kivo";
  return { store, state };
}

// `rounds` answers of 256 items each: mostly messages to the four channels, with typing and
// members coming and going between them.
function feedBatches(rounds: number): Sequenced[][] {
  let revision = 0;
  let nextId = shownLines * 2 + 1;
  const batch = (): Sequenced[] => {
    const items: Sequenced[] = [];
    for (let i = 0; i < 256; i++) {
      let event: IrcEvent;
      if (i % 32 === 5) event = { type: "typing", sender: "carol", target: "#dev", state: "active" };
      else if (i % 32 === 9) event = { type: "memberJoined", channel: "#help", member: member(`guest${i}`) };
      else if (i % 32 === 17) event = { type: "memberLeft", channel: "#help", nickname: `guest${i - 8}`, reason: "" };
      else event = { type: "message", sender: i % 3 ? "bob" : "carol", target: channels[i % 4], text: `live ${i}`, time: Date.now(), msgid: `live${nextId}`, replayed: false };
      items.push({ revision: ++revision, event, storedId: event.type === "message" ? nextId++ : null, storageFailed: false, mentioned: i % 50 === 0, monitored: false });
    }
    return items;
  };
  return Array.from({ length: rounds }, batch);
}

const rounds = 220;
const options = { time: 0, iterations: 200, warmupTime: 0, warmupIterations: 20 };

describe("next_events batch", () => {
  const { store, state } = serverWithLines();
  // The batches are made beforehand, as the bridge's parse makes them: only applying is measured.
  const batches = feedBatches(rounds);
  let round = 0;
  bench("apply 256 items to a server holding 100k lines", () => {
    applyEvents(store, 1, state, batches[round++ % rounds]);
  }, options);
});

describe("next_events answer", () => {
  const { store, state } = serverWithLines();
  // The answers as the bridge hands them to the page: read and applied.
  const answers = feedBatches(rounds).map((events) => JSON.stringify({ ok: { type: "events", events } }));
  let round = 0;
  bench("read and apply a 256-item answer on a server holding 100k lines", () => {
    const answer = JSON.parse(answers[round++ % rounds]) as { ok: { events: Sequenced[] } };
    applyEvents(store, 1, state, answer.ok.events);
  }, options);
});

describe("history merge", () => {
  const { store, state } = serverWithLines();
  // Rows with odd ids fall between the shown lines, the worst case: each page lands in the middle.
  let page = 0;
  const rows = (fresh: boolean): StoredLine[] => {
    const first = fresh ? 2 * (1000 * (page++ % 90)) + 1 : 2 * (shownLines - 1000) + 2;
    return Array.from({ length: 1000 }, (_, i) => ({ id: first + 2 * i, sender: "bob", text: `saved ${i}`, createdAt: 1_700_000_000 + i }));
  };
  bench("merge a 1000-row page of new rows into 100k lines", () => {
    mergeLines(state, rows(true).map((row) => historyLine(store, 1, state, "#kivo", row)));
  }, { time: 400, warmupTime: 100 });
  bench("merge a 1000-row page already shown into 100k lines", () => {
    mergeLines(state, rows(false).map((row) => historyLine(store, 1, state, "#kivo", row)));
  }, { time: 400, warmupTime: 100 });
});
