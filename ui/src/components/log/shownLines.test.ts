import { afterEach, describe, expect, it } from "vitest";
import { createAppState, serverState } from "@/state/appState";
import type { Line } from "@/state/serverState";
import { useShownLines } from "@/components/log/shownLines";

const line = (id: number, target: string, at = id * 1000): Line => ({ id, sender: "bob", target, text: "hi", at, sent: false });
const store = createAppState();
afterEach(() => store.stop());

describe("useShownLines", () => {
  it("follows the selection and every kind of change to the server's lines", () => {
    store.selectedId = 1;
    store.view = "buffer";
    const state = serverState(store, 1);
    state.channel = "#k";
    const shown = useShownLines(store);
    const ids = () => shown.value.map((l) => l.id);

    state.lines.push(line(1, "#k"), line(2, "#other"));
    expect(ids()).toEqual([1]);
    state.lines.push(line(3, "#K"));
    expect(ids()).toEqual([1, 3]);
    state.lines[0] = line(4, "#k", 1000); // the same length, one line replaced
    expect(ids()).toEqual([4, 3]);
    state.lines.splice(0, 1);
    expect(ids()).toEqual([3]);
    state.lines = [line(5, "#k")];
    expect(ids()).toEqual([5]);
    store.view = "status";
    expect(ids()).toEqual([]);
    state.lines.push(line(6, "*"));
    expect(ids()).toEqual([6]);
  });
});
