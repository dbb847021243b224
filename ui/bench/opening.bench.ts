// @vitest-environment happy-dom
// Opening a conversation of 1 000 stored lines, up to the rows made (what the frame that shows the
// newest rows waits for): shown before its saved history arrived, the log's first read of the page
// that then replaces its list; shown with its history loaded before, the log's first frame.

import { bench, describe } from "vitest";
import { nextTick, shallowReactive } from "vue";
import MessageList from "@/components/log/MessageList.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import type { Line } from "@/state/serverState";

const day = Date.UTC(2026, 4, 10, 12);
const history: Line[] = Array.from({ length: 1000 }, (_, i) => ({
  id: i + 1,
  sender: i % 3 ? "peer" : "me",
  target: "peer",
  text: `private line ${i + 1} with a few words of talk, and a link to https://example.org/${i}`,
  at: day + i * 1000,
  sent: i % 3 === 0,
}));

describe("a shown conversation's saved history arrives", () => {
  // Each time a log is made for the conversation, still empty, and the page replaces its list.
  bench(
    "first read of a 1 000-line page",
    async () => {
      const props = shallowReactive({ messages: [] as Line[], bufferKey: "1/peer", nick: "me" });
      mountWithStore(MessageList, () => ({ ...props }));
      await nextTick();
      props.messages = history.map((line) => ({ ...line }));
      await nextTick();
      await nextTick();
      unmountAll();
    },
    { time: 3000 },
  );
});

describe("a conversation whose saved history is loaded is shown", () => {
  // Each time the log is made for the conversation with its 1 000 lines there already, up to the
  // rows of its first frame.
  bench(
    "first frame of a 1 000-line conversation",
    async () => {
      mountWithStore(MessageList, () => ({ messages: history.map((line) => ({ ...line })), bufferKey: "1/peer", nick: "me" }));
      await nextTick();
      await nextTick();
      unmountAll();
    },
    { time: 3000 },
  );
});
