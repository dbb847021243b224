// @vitest-environment happy-dom
// A conversation opened before its saved history arrived: the log's first read of the 1 000-line
// page that then replaces its list, up to the rows made (what the frame that shows the newest
// rows waits for).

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
