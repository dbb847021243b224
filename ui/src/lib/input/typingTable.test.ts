// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clearTyping, nextTypingState, updateTyping, type TypingTable } from "@/lib/input/typing";

describe("the received typing table", () => {
  it("keeps active for 6 s and paused for 30 s, and purges expired entries first", () => {
    const table: TypingTable = {};
    updateTyping(table, "#a", "bob", "Bob", "active", 1000);
    updateTyping(table, "#b", "eve", "Eve", "paused", 1000);
    expect(table).toEqual({ "#a": { bob: { nick: "Bob", until: 7000 } }, "#b": { eve: { nick: "Eve", until: 31000 } } });
    updateTyping(table, "#b", "eve", "Eve", "active", 7000);
    expect(table).toEqual({ "#b": { eve: { nick: "Eve", until: 13000 } } });
  });

  it("removes an entry on done and when cleared, and drops empty conversations", () => {
    const table: TypingTable = {};
    updateTyping(table, "#a", "bob", "Bob", "active", 0);
    updateTyping(table, "#b", "bob", "Bob", "active", 0);
    updateTyping(table, "#b", "eve", "Eve", "active", 0);
    updateTyping(table, "#a", "bob", "Bob", "done", 0);
    expect(Object.keys(table)).toEqual(["#b"]);
    clearTyping(table, "eve", "#b");
    expect(table).toEqual({ "#b": { bob: { nick: "Bob", until: 6000 } } });
    clearTyping(table, "bob");
    expect(table).toEqual({});
  });
});

describe("nextTypingState", () => {
  const last = (state: "active" | "paused" | "done" | null, at = 0) => ({ state, at });
  it.each([
    [last(null), "hi", 1000, "active"],
    [last("active", 1000), "hi", 4499, null],
    [last("active", 1000), "hi", 4500, "active"],
    [last("paused", 1000), "hi", 1001, "active"],
    [last("active", 1000), "  ", 1001, "done"],
    [last("paused", 1000), "/join", 1001, "done"],
    [last(null), "/join", 1001, null],
    [last("done", 1000), "", 1001, null],
    [last(null), " /not a command", 1001, "active"],
  ] as const)("%j, %j at %i: %j", (previous, text, now, next) => expect(nextTypingState(previous, text, now)).toBe(next));
});
