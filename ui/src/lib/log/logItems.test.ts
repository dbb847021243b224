// @vitest-environment node
import { describe, expect, it } from "vitest";
import { appendedItems, isAtBottom, keptOffset, windowItems } from "@/lib/log/logItems";
import type { Line } from "@/state/serverState";

const at = (dayOfMonth: number, hour = 12) => new Date(2026, 0, dayOfMonth, hour).getTime();
const line = (id: number | null, time: number): Line => ({ id, sender: "bob", target: "#k", text: "x", at: time, sent: false });

describe("windowItems", () => {
  // Days 1, 1, 2, 3 give: sep, a, b, sep, c, sep, d: seven items.
  const lines = [line(1, at(1)), line(null, at(1, 13)), line(3, at(2)), line(4, at(3))];
  const shape = (size: number, end?: number) => {
    const { items, complete } = windowItems(lines, size, undefined, end);
    return [items.map((item) => (item.kind === "date" ? "sep" : item.key)).join(" "), complete];
  };
  it.each([
    [1, "4", false],
    [2, "sep 4", false],
    [3, "3 sep 4", false],
    [5, "unsaved:1 sep 3 sep 4", false],
    [6, "1 unsaved:1 sep 3 sep 4", false],
    [7, "sep 1 unsaved:1 sep 3 sep 4", true],
    [150, "sep 1 unsaved:1 sep 3 sep 4", true],
  ])("the last %i items are %j (all: %s)", (size, keys, complete) => {
    expect(shape(size)).toEqual([keys, complete]);
  });

  it.each([
    [3, 1, "unsaved:1 sep 3", false],
    [150, 1, "sep 1 unsaved:1 sep 3", true],
    [150, 2, "sep 1 unsaved:1", true],
  ])("the last %i items before the last %i lines are %j (all: %s)", (size, after, keys, complete) => {
    expect(shape(size, lines.length - after)).toEqual([keys, complete]);
  });

  it("is complete and empty for no lines", () => {
    expect(windowItems([], 150)).toEqual({ items: [], complete: true });
  });

  it("keys a separator by the line after it, so older lines in front leave it alone", () => {
    const key = (list: Line[]) => windowItems(list, 2).items[0].key;
    expect(key([line(9, at(5))])).toBe(key([line(8, at(4)), line(9, at(5))]));
  });
});

describe("the bottom and the kept place", () => {
  it.each([
    [{ scrollHeight: 1000, scrollTop: 600, clientHeight: 400 }, true],
    [{ scrollHeight: 1000, scrollTop: 569, clientHeight: 400 }, true],
    [{ scrollHeight: 1000, scrollTop: 568, clientHeight: 400 }, false],
    [{ scrollHeight: 300, scrollTop: 0, clientHeight: 400 }, true],
    [null, true],
  ])("%j at the bottom: %s", (box, expected) => {
    expect(isAtBottom(box)).toBe(expected);
  });

  it("moves the offset by what grew above", () => {
    expect(keptOffset(120, 3000, 6000)).toBe(3120);
  });
});

describe("lines added while the user reads older ones", () => {
  it("count the items they add, separators included", () => {
    const lines = [line(1, at(1)), line(2, at(1, 13)), line(3, at(2)), line(4, at(2, 13))];
    expect([0, 1, 2, 3, 4].map((from) => appendedItems(lines, from))).toEqual([6, 4, 3, 1, 0]);
    expect([0, 1, 2, 3].map((from) => appendedItems(lines, from, 3))).toEqual([5, 3, 2, 0]);
  });
});
