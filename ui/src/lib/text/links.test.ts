// @vitest-environment node
import { describe, expect, it } from "vitest";
import { splitLinks, type LinkPiece } from "@/lib/text/links";

const link = (text: string): LinkPiece => ({ text, href: text });

describe("splitLinks", () => {
  const cases: [string, string, LinkPiece[]][] = [
    ["no link", "just words", [{ text: "just words" }]],
    ["empty text", "", []],
    ["a link alone", "https://a.example/x", [link("https://a.example/x")]],
    [
      "links among text, left to right",
      "see http://a.example and https://b.example/p?q=1 now",
      [{ text: "see " }, link("http://a.example"), { text: " and " }, link("https://b.example/p?q=1"), { text: " now" }],
    ],
    ["a full stop ends the sentence, not the link", "go to https://a.example/x.", [{ text: "go to " }, link("https://a.example/x"), { text: "." }]],
    [
      "in parentheses and followed by a comma",
      "(https://a.example/x), then",
      [{ text: "(" }, link("https://a.example/x"), { text: "), then" }],
    ],
    ["in parentheses and followed by a full stop", "(see https://a.example/x).", [{ text: "(see " }, link("https://a.example/x"), { text: ")." }]],
    ["balanced parentheses stay", "https://w.example/A_(b)", [link("https://w.example/A_(b)")]],
    ["balanced, then an unmatched one", "(https://w.example/A_(b))!", [{ text: "(" }, link("https://w.example/A_(b)"), { text: ")!" }]],
    ["an upper-case scheme is no link", "HTTP://a.example Https://b.example", [{ text: "HTTP://a.example Https://b.example" }]],
    ["ends before <", "<https://a.example/x>", [{ text: "<" }, link("https://a.example/x"), { text: ">" }]],
    ["ends before a double quote", '"https://a.example/x"', [{ text: '"' }, link("https://a.example/x"), { text: '"' }]],
    ["ends before a single quote", "'https://a.example/x'", [{ text: "'" }, link("https://a.example/x"), { text: "'" }]],
    ["ends at Unicode white space", "https://a.example\u3000x", [link("https://a.example"), { text: "\u3000x" }]],
    ["other schemes are text", "ftp://a.example mailto:x@y", [{ text: "ftp://a.example mailto:x@y" }]],
    ["a scheme with nothing after it is text", "http://... and https://", [{ text: "http://... and https://" }]],
  ];
  it.each(cases)("%s", (_name, input, pieces) => {
    const out = splitLinks(input);
    expect(out).toEqual(pieces);
    expect(out.map((piece) => piece.text).join("")).toBe(input);
  });
});
