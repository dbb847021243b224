// @vitest-environment node
// The page's hot paths on a server holding 100 000 lines: one full `next_events` batch applied,
// one page of saved history merged, and the saved history of a resync merged under live lines.

import { bench, describe } from "vitest";
import { effectScope } from "vue";
import { useShownLines } from "@/components/log/shownLines";
import type { IrcEvent, Sequenced, StoredLine } from "@/bridge/records";
import { serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { mergeHistory } from "@/state/follow";
import { hasLine } from "@/state/lines";
import { applyEvents, applySnapshot } from "@/state/live";
import type { Line, ServerState } from "@/state/serverState";
import { member, snapshot } from "@/state/testFixtures";

const shownLines = 100_000;
const channels = ["#kivo", "#dev", "#help", "#random"];

// The server's lines: 100 000 in four channels, then `later` (lines that came after them).
function serverWithLines(later: Line[] = []): { store: AppState; state: ServerState } {
  const store = createAppState();
  store.stop(); // no timers, no loops: only the state is measured
  store.servers = [{ id: 1, name: "Libera", nickname: "alice", casemapping: "rfc1459" } as AppState["servers"][number]];
  const state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot({ joined: channels, channels: channels.map((name) => ({ name, topic: "", members: [member("alice", "o"), member("bob")], modes: [] })) }));
  const lines: Line[] = [];
  for (let id = 1; id <= shownLines; id++)
    lines.push({ id: id * 2, sender: id % 7 ? "bob" : "alice", target: channels[id % 4], text: `line ${id}`, at: id * 1000, sent: id % 7 === 0, msgid: `m${id}` });
  lines.push(...later);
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
    mergeHistory(store, 1, state, "#kivo", rows(true));
  }, { time: 400, warmupTime: 100 });
  bench("merge a 1000-row page already shown into 100k lines", () => {
    mergeHistory(store, 1, state, "#kivo", rows(false));
  }, { time: 400, warmupTime: 100 });
});

describe("resync merge", () => {
  // The feed overflowed during a flood into #kivo and was resubscribed; live lines came in while
  // its saved history was reloaded: 93 000 rows stored in between, then the page that reaches the
  // live lines.
  const gap = 93_000;
  const firstLive = 2 * shownLines + gap + 1;
  const live = (): Line[] =>
    Array.from({ length: 1000 }, (_, i) => ({
      id: firstLive + i,
      sender: "carol",
      target: i % 4 === 0 ? "#dev" : "#kivo",
      text: `live ${i}`,
      at: (shownLines + gap / 100 + i) * 1000,
      sent: false,
      msgid: `live${i}`,
    }));
  const savedRows = (): StoredLine[] => {
    const rows: StoredLine[] = [];
    for (let id = 2 * shownLines + 1; id < firstLive; id++)
      rows.push({ id, sender: "bob", text: `saved ${id}`, createdAt: shownLines + Math.floor((id - 2 * shownLines) / 100) });
    for (const line of live()) if (line.target === "#kivo") rows.push({ id: line.id!, sender: line.sender, text: line.text, createdAt: line.at / 1000 });
    return rows;
  };
  // Each call merges into a server of its own. They are made before the warm-up and before the
  // measured calls (the bench calls once more before each), and only then, so that the other
  // benches do not carry them.
  const measured = 5;
  let rows: StoredLine[] = [];
  let servers: { store: AppState; state: ServerState }[] = [];
  const prepare = (calls: number) => {
    rows = savedRows();
    servers = Array.from({ length: calls }, () => {
      const server = serverWithLines(live());
      hasLine(server.state, 0); // the index is built before, as the feed's lines built it
      return server;
    });
  };
  bench(
    "merge 93k saved rows under live lines into 100k lines",
    () => {
      const { store, state } = servers.pop()!;
      mergeHistory(store, 1, state, "#kivo", rows);
    },
    {
      time: 0,
      iterations: measured,
      warmupTime: 0,
      warmupIterations: 1,
      setup: (_task, mode) => prepare(mode === "warmup" ? 2 : measured + 1),
      teardown: () => {
        servers = [];
        rows = [];
      },
    },
  );
});
