// @vitest-environment node
import { describe, expect, it } from "vitest";
import { parseFormatting, type Run } from "@/lib/text/formatting";
import { highlightNick } from "@/lib/text/highlight";

const marked = (runs: Run[]) => runs.filter((run) => run.mention).map((run) => run.text);

describe("highlightNick", () => {
  it.each([
    ["ann: hi", "Ann", ["ann"]],
    ["hello ANN", "Ann", ["ANN"]],
    ["Ann and ann, again Ann.", "Ann", ["Ann", "ann", "Ann"]],
    ["Annie", "Ann", []],
    ["_ann", "Ann", []],
    ["ann2", "Ann", []],
    ["éann", "Ann", []],
    ["ann-", "Ann", ["ann"]],
    ["nick[a] and nicka", "nick[a]", ["nick[a]"]],
    ["a|b here, ab not", "a|b", ["a|b"]],
    ["x.y but not xzy", "x.y", ["x.y"]],
    ["see https://example.org/ann now, ann", "ann", ["ann"]],
  ])("in %j with nick %s marks %j", (text, nick, expected) => {
    expect(marked(highlightNick(parseFormatting(text), nick))).toEqual(expected);
  });

  it("keeps the run's style around and on the mention", () => {
    const runs = parseFormatting("\x02hi ann!\x02 ok");
    expect(highlightNick(runs, "Ann")).toEqual([
      { text: "hi ", bold: true },
      { text: "ann", bold: true, mention: true },
      { text: "!", bold: true },
      { text: " ok" },
    ]);
  });

  it("leaves runs without a mention, and every run for an empty nick, as they were", () => {
    const runs = parseFormatting("\x0304hello\x0f https://x.example/ann");
    const out = highlightNick(runs, "ann");
    expect(out[0]).toBe(runs[0]);
    expect(out[1]).toBe(runs[1]);
    expect(highlightNick(runs, "")).toBe(runs);
  });

  it("does not mark a nick split between two runs", () => {
    expect(marked(highlightNick(parseFormatting("\x02An\x02n"), "Ann"))).toEqual([]);
  });

  it("keeps a link whole beside a mention in the same run", () => {
    const out = highlightNick(parseFormatting("ann https://x.example/ann"), "ann");
    expect(out.map((run) => run.text)).toEqual(["ann", " ", "https://x.example/ann"]);
  });
});
