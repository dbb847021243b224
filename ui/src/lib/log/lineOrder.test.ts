// @vitest-environment node
import { describe, expect, it } from "vitest";
import { inSecondOrder, placeBySecond } from "@/lib/log/lineOrder";
import type { Line } from "@/state/serverState";

const line = (id: number, target: string, at: number): Line => ({ id, sender: "bob", target, text: `${id}`, at, sent: false });

describe("inSecondOrder", () => {
  it("orders by the whole second, keeping arrival order within a second", () => {
    const lines = [line(1, "#k", 5900), line(2, "#k", 5100), line(3, "#k", 3000), line(4, "#k", 5000)];
    expect(inSecondOrder(lines).map((l) => l.id)).toEqual([3, 1, 2, 4]);
    const inOrder = [line(5, "#k", 1000), line(6, "#k", 1999), line(7, "#k", 2000)];
    expect(inSecondOrder(inOrder)).toBe(inOrder);
  });

  it.each([
    [500, 0],
    [1999, 1],
    [2000, 3],
    [2999, 3],
    [3000, 4],
  ])("places a late line of time %i at %i: after every line of its second", (at, place) => {
    const shown = [line(1, "#k", 1000), line(2, "#k", 2000), line(3, "#k", 2400), line(4, "#k", 3000)];
    expect(placeBySecond(shown, line(9, "#k", at))).toBe(place);
  });
});
