// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ircColour, parseFormatting, type Run } from "@/lib/text/formatting";

const B = "\x02";
const C = "\x03";
const I = "\x1d";
const U = "\x1f";
const S = "\x1e";
const O = "\x0f";

describe("parseFormatting", () => {
  const cases: [string, string, Run[]][] = [
    ["plain text is one run", "hello there", [{ text: "hello there" }]],
    ["no text, no run", "", []],
    ["codes only, no run", `${B}${C}4${O}${I}`, []],
    ["bold toggles on and off", `${B}bold${B}x`, [{ text: "bold", bold: true }, { text: "x" }]],
    ["two toggles in a row cancel", `${B}${B}x`, [{ text: "x" }]],
    [
      "styles stack and reset clears all, colours too",
      `${I}${U}${S}a${C}4,1b${O}c`,
      [
        { text: "a", italic: true, underline: true, strikethrough: true },
        { text: "b", italic: true, underline: true, strikethrough: true, fg: 4, bg: 1 },
        { text: "c" },
      ],
    ],
    ["colour pair, then a bare code clears both", `${C}4,1red${C}x`, [{ text: "red", fg: 4, bg: 1 }, { text: "x" }]],
    ["a later foreground keeps the background", `${C}12,04a${C}8b`, [{ text: "a", fg: 12, bg: 4 }, { text: "b", fg: 8, bg: 4 }]],
    ["a leading zero reads as the number", `${C}07x`, [{ text: "x", fg: 7 }]],
    ["three digits: two are the colour, the third is text", `${C}123`, [{ text: "3", fg: 12 }]],
    ["100 is colour 10 and the text 0", `${C}100`, [{ text: "0", fg: 10 }]],
    ["99 is kept as a number", `${C}99x`, [{ text: "x", fg: 99 }]],
    ["a comma without digits after it is text", `${C}1,x`, [{ text: ",x", fg: 1 }]],
    ["a comma without digits before it clears both", `${C}4,5a${C},5b`, [{ text: "a", fg: 4, bg: 5 }, { text: ",5b" }]],
    ["two background digits at most", `${C}1,234`, [{ text: "4", fg: 1, bg: 23 }]],
    ["a code at the very end clears", `${C}3a${C}`, [{ text: "a", fg: 3 }]],
    ["reverse and monospace split runs and change nothing", `a\x16b\x11c`, [{ text: "a" }, { text: "b" }, { text: "c" }]],
    ["CTCP delimiter and hexadecimal colour code stay text", "\x01a\x04b", [{ text: "\x01a\x04b" }]],
    ["digits that are not ASCII are no colour", `${C}\u0663x`, [{ text: "\u0663x" }]],
  ];
  it.each(cases)("%s", (_name, input, runs) => {
    expect(parseFormatting(input)).toEqual(runs);
  });
});

describe("ircColour", () => {
  it.each([
    [0, "#ffffff"],
    [4, "#ff0000"],
    [15, "#d2d2d2"],
    [16, "#470000"],
    [52, "#ff0000"],
    [88, "#000000"],
    [98, "#ffffff"],
    [99, undefined],
    [undefined, undefined],
  ])("colour %s is %s", (value, expected) => {
    expect(ircColour(value)).toBe(expected);
  });
});
