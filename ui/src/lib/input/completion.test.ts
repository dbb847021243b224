// @vitest-environment node
import { describe, expect, it } from "vitest";
import { complete, completes, InputHistory, suggestions, type Completion } from "@/lib/input/completion";

describe("InputHistory", () => {
  it("goes back to the oldest and stays, then forward to the text being written", () => {
    const history = new InputHistory();
    for (const text of ["a", "b", "c"]) history.add("1/#x", text);
    const back = () => history.back("1/#x", "draft");
    expect([back(), back(), back(), back()]).toEqual(["c", "b", "a", null]);
    expect([history.forward("1/#x"), history.forward("1/#x"), history.forward("1/#x"), history.forward("1/#x")]).toEqual(["b", "c", "draft", null]);
  });

  it("keeps each server's conversation and status view apart, and the newest 100 per key", () => {
    const history = new InputHistory();
    history.add("1/#x", "on one");
    expect(history.back("2/#x", "")).toBeNull();
    expect(history.back("1/", "")).toBeNull();
    for (let n = 1; n <= 101; n++) history.add("1/#y", `line ${n}`);
    let oldest: string | null = null;
    for (let step = 0; step < 100; step++) oldest = history.back("1/#y", "");
    expect(oldest).toBe("line 2");
    expect(history.canGoBack("1/#y")).toBe(false);
  });
});

describe("suggestions", () => {
  it.each([
    ["/jo", ["/join"]],
    ["/j", ["/j", "/join"]],
    ["/N", ["/names", "/nick", "/notice"]],
    ["/", []],
    ["/join ", []],
    ["/zzz", []],
    ["j", []],
  ])("%j offers %j", (text, offered) => expect(suggestions(text)).toEqual(offered));
});

describe("complete", () => {
  const members = () => ["alice", "bob", "alan"];
  const tab = (text: string, caret: number, previous: Completion | null) => complete(text, caret, previous, members);

  it("cycles alan, alice, alan at the start of the text, and uses one space later in the text", () => {
    const first = tab("al", 2, null)!;
    expect([first.text, first.caret]).toEqual(["alan, ", 6]);
    const second = tab(first.text, first.caret, first.state)!;
    expect(second.text).toBe("alice, ");
    const third = tab(second.text, second.caret, second.state)!;
    expect(third.text).toBe("alan, ");
    expect(tab("hi al", 5, null)!.text).toBe("hi alan ");
    expect(tab("hi\nAL there", 5, null)!.text).toBe("hi\nalan  there");
  });

  it("completes only after a word, and starts afresh once the insertion was edited", () => {
    expect(completes("hi ", 3, null)).toBe(false);
    expect(tab("hi ", 3, null)).toBeNull();
    expect(tab("zed", 3, null)).toBeNull();
    const first = tab("al", 2, null)!;
    expect(completes(first.text, first.caret, first.state)).toBe(true);
    expect(tab("alan,x", 6, first.state)).toBeNull();
    expect(complete("b", 1, null, () => ["Bob", ""])!.text).toBe("Bob, ");
  });
});
