// @vitest-environment node
// The log's page work on a conversation of 100 000 lines: one line appended to the shown
// conversation (its list kept up to date and the newest 150 items read), and switching to it.

import { bench, describe } from "vitest";
import { effectScope, reactive } from "vue";
import { useShownLines } from "@/components/log/shownLines";
import { windowItems } from "@/lib/log/logItems";
import { serverState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import type { Line } from "@/state/serverState";

const count = 100_000;

function shownConversation() {
  const store = createAppState();
  store.stop();
  const state = serverState(store, 1);
  const lines: Line[] = [];
  for (let id = 1; id <= count; id++)
    lines.push({ id, sender: "bob", target: id % 10 ? "#kivo" : "#other", text: `line ${id}`, at: 1.7e12 + id * 1000, sent: false });
  state.lines = lines;
  state.channel = "#kivo";
  store.selectedId = 1;
  store.view = "status";
  const shown = effectScope(true).run(() => useShownLines(store))!;
  return { store, state, shown };
}

const window = (lines: readonly Line[]) => windowItems(lines, 150, (line) => reactive(line) as Line);

describe("the shown conversation", () => {
  const { state, shown, store } = shownConversation();
  store.view = "buffer";
  let id = count;
  bench("append one line", () => {
    id++;
    state.lines.push({ id, sender: "bob", target: "#kivo", text: `line ${id}`, at: 1.7e12 + id * 1000, sent: false });
    window(shown.value);
  });

  bench("switch to it", () => {
    store.view = "status";
    store.view = "buffer";
    window(shown.value);
  });
});
