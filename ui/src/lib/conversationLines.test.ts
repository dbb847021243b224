// @vitest-environment node
import { describe, expect, it } from "vitest";
import { conversationLines } from "@/lib/conversationLines";
import type { Line } from "@/state/serverState";

const line = (id: number, target: string, at: number): Line => ({ id, sender: "bob", target, text: `${id}`, at, sent: false });

describe("conversationLines", () => {
  it("keeps the conversation's lines under case folding", () => {
    const lines = [line(1, "#Kivo", 1000), line(2, "#other", 1000), line(3, "#KIVO", 2000), line(4, "*", 2000)];
    expect(conversationLines(lines, "#kivo", "rfc1459").map((l) => l.id)).toEqual([1, 3]);
    expect(conversationLines(lines, "*", "rfc1459").map((l) => l.id)).toEqual([4]);
    expect(conversationLines([line(5, "a[b]^", 0)], "A{B}~", "rfc1459").map((l) => l.id)).toEqual([5]);
    expect(conversationLines(lines, "", "rfc1459")).toEqual([]);
  });

  it("orders by the whole second, keeping arrival order within a second", () => {
    const lines = [line(1, "#k", 5900), line(2, "#k", 5100), line(3, "#k", 3000), line(4, "#k", 5000)];
    expect(conversationLines(lines, "#k", "ascii").map((l) => l.id)).toEqual([3, 1, 2, 4]);
  });
});
