import { describe, expect, it } from "vitest";
import { FloodGauge, floodLines, floodSpan } from "@/lib/log/floodGauge";

describe("FloodGauge", () => {
  it.each([
    ["nothing noted", [], 0, false],
    ["a conversation in full flow: a line every 50 ms", Array.from({ length: 40 }, (_, i) => [i * 50, 1]), 2000, false],
    ["one batch past the mark", [[0, floodLines + 1]], 10, true],
    ["exactly the mark", [[0, floodLines]], 10, false],
    ["batches adding up past the mark within the span", [[0, 120], [100, 120]], 150, true],
    ["the same batches once the first has left the span", [[0, 120], [100, 120]], floodSpan + 1, false],
    ["a flood that has ebbed", [[0, 5000]], floodSpan, false],
    ["removals and empty reads count nothing", [[0, -300], [10, 0], [20, 150]], 30, false],
  ] as [string, [number, number][], number, boolean][])("%s", (_, noted, now, flooding) => {
    const gauge = new FloodGauge();
    for (const [at, count] of noted) gauge.note(count, at);
    expect(gauge.flooding(now)).toBe(flooding);
  });

  it("forgets old batches as time passes, asked at any pace", () => {
    const gauge = new FloodGauge();
    gauge.note(150, 0);
    expect(gauge.flooding(100)).toBe(false);
    gauge.note(150, 200);
    expect(gauge.flooding(300)).toBe(true);
    expect(gauge.flooding(600)).toBe(false);
    gauge.note(60, 650);
    expect(gauge.flooding(660)).toBe(true);
  });
});
