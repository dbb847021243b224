import { afterEach, describe, expect, it } from "vitest";
import { watchEffect } from "vue";
import { serverState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { addLine, conversationLineLimit, holdingLines, mergeLines, trimSlack } from "@/state/lines";
import type { Line } from "@/state/serverState";
import { useShownLines } from "@/components/log/shownLines";

const line = (id: number, target: string, at = id * 1000): Line => ({ id, sender: "bob", target, text: "hi", at, sent: false });
const store = createAppState();
afterEach(() => store.stop());

// The state of server `id`, selected with #k open.
function opened(id: number) {
  store.selectedId = id;
  store.view = "buffer";
  const state = serverState(store, id);
  state.channel = "#k";
  return state;
}

describe("useShownLines", () => {
  it("follows the selection and every kind of change to the server's lines", () => {
    const state = opened(1);
    const shown = useShownLines(store);
    const ids = () => shown.value.map((l) => l.id);

    state.lines.push(line(1, "#k"), line(2, "#other"));
    expect(ids()).toEqual([1]);
    state.lines.push(line(3, "#K"));
    expect(ids()).toEqual([1, 3]);
    const kept = shown.value;
    state.lines.push(line(7, "#k", 2500)); // a line of an earlier second goes before the later one
    expect(ids()).toEqual([1, 7, 3]);
    expect(shown.value).toBe(kept); // added to, not copied
    state.lines = [line(4, "#k", 1000), ...state.lines.slice(1)]; // history merged in: a new list
    expect(ids()).toEqual([4, 7, 3]);
    state.lines = state.lines.filter((l) => l.id !== 4); // lines removed
    expect(ids()).toEqual([7, 3]);
    state.channel = "#k{";
    state.lines.push(line(8, "#k[", 9000), line(9, "#K{", 9000));
    expect(ids()).toEqual([8, 9]);
    state.casemapping = "ascii";
    expect(ids()).toEqual([9]);
    state.channel = "#k";
    state.lines = [line(5, "#k")];
    expect(ids()).toEqual([5]);
    store.view = "status";
    expect(ids()).toEqual([]);
    state.lines.push(line(6, "*"));
    expect(ids()).toEqual([6]);
  });

  it("hears a batch of lines and a page of history appended at the end once each, placed by second", () => {
    const state = opened(2);
    state.lines.push(line(1, "#k"));
    const shown = useShownLines(store);
    const lengths: number[] = [];
    const stop = watchEffect(() => lengths.push(shown.value.length), { flush: "sync" });
    holdingLines(state, () => {
      for (const next of [line(5, "#k"), line(6, "#other"), line(7, "#k", 4200), line(8, "#k")]) addLine(state, next);
    });
    mergeLines(state, [line(9, "#k"), line(10, "#k")]);
    expect([shown.value.map((l) => l.id), lengths]).toEqual([
      [1, 7, 5, 8, 9, 10],
      [1, 4, 6],
    ]);
    // Saved rows between shown lines make a new list, once.
    mergeLines(state, [line(3, "#K"), line(4, "#other"), line(2, "#k", 9500)]);
    expect([shown.value.map((l) => l.id), lengths]).toEqual([
      [1, 3, 7, 5, 8, 2, 9, 10],
      [1, 4, 6, 8],
    ]);
    stop();
  });

  it("drops the lines that leave the page in place, and stays as it is when another conversation's leave", () => {
    const state = opened(3);
    const shown = useShownLines(store);
    let id = 0;
    const arrive = (target: string, count: number) =>
      holdingLines(state, () => {
        for (let n = 0; n < count; n++) addLine(state, line(++id, target));
      });
    arrive("#k", conversationLineLimit);
    const kept = shown.value;
    const lengths: number[] = [];
    const stop = watchEffect(() => lengths.push(shown.value.length), { flush: "sync" });
    arrive("#other", conversationLineLimit + trimSlack + 1);
    arrive("#k", trimSlack + 1);
    expect(shown.value).toBe(kept);
    expect(lengths).toEqual([conversationLineLimit, conversationLineLimit]);
    expect(shown.value.map((l) => l.id)).toEqual(state.lines.filter((l) => l.target === "#k").map((l) => l.id));
    expect(shown.value.at(-1)!.id).toBe(id);
    stop();
  });
});
