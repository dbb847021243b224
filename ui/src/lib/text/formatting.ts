// IRC formatting codes read into styled runs: bold, italic, underline, strikethrough, reset and the
// colour code with its numbers. Used for message lines, topics and the channel finder.

export interface Run {
  text: string;
  bold?: true;
  italic?: true;
  underline?: true;
  strikethrough?: true;
  fg?: number;
  bg?: number;
  mention?: true; // the user's own nickname (set by highlightNick)
}

type Style = Omit<Run, "text">;
type Toggle = "bold" | "italic" | "underline" | "strikethrough";

const toggles: Record<number, Toggle> = { 0x02: "bold", 0x1d: "italic", 0x1f: "underline", 0x1e: "strikethrough" };
const reset = 0x0f;
const colour = 0x03;
// Reverse and monospace: they end a run but change nothing the page shows.
const ignored = new Set([0x16, 0x11]);

// One or two digits, then optionally a comma and one or two digits: at most five characters.
const colourNumbers = /^([0-9]{1,2})(?:,([0-9]{1,2}))?/;

export function parseFormatting(text: string): Run[] {
  const runs: Run[] = [];
  let style: Style = {};
  let start = 0; // where the current run's characters begin
  let i = 0;
  const flush = (end: number) => {
    if (end > start) runs.push({ text: text.slice(start, end), ...style });
  };
  while (i < text.length) {
    const c = text.charCodeAt(i);
    const toggle = toggles[c];
    if (toggle !== undefined) {
      flush(i);
      if (style[toggle]) delete style[toggle];
      else style[toggle] = true;
    } else if (c === reset) {
      flush(i);
      style = {};
    } else if (ignored.has(c)) {
      flush(i);
    } else if (c === colour) {
      flush(i);
      const match = colourNumbers.exec(text.slice(i + 1, i + 6));
      if (match) {
        style.fg = Number(match[1]);
        if (match[2] !== undefined) style.bg = Number(match[2]);
        i += match[0].length;
      } else {
        delete style.fg;
        delete style.bg;
      }
    } else {
      i++;
      continue;
    }
    i++;
    start = i;
  }
  flush(i);
  return runs;
}

// The extended IRC colour table: the 16 classic colours, then 83 more; 99 means no colour.
const colourTable = [
  "#ffffff", "#000000", "#00007f", "#009300", "#ff0000", "#7f0000", "#9c009c", "#fc7f00",
  "#ffff00", "#00fc00", "#009393", "#00ffff", "#0000fc", "#ff00ff", "#7f7f7f", "#d2d2d2",
  "#470000", "#472100", "#474700", "#324700", "#004700", "#00472c", "#004747", "#002747", "#000047", "#2e0047", "#470047", "#47002a",
  "#740000", "#743a00", "#747400", "#517400", "#007400", "#007449", "#007474", "#004074", "#000074", "#4b0074", "#740074", "#740045",
  "#b50000", "#b56300", "#b5b500", "#7db500", "#00b500", "#00b571", "#00b5b5", "#0063b5", "#0000b5", "#7500b5", "#b500b5", "#b5006b",
  "#ff0000", "#ff8c00", "#ffff00", "#b2ff00", "#00ff00", "#00ffa0", "#00ffff", "#008cff", "#0000ff", "#a500ff", "#ff00ff", "#ff0098",
  "#ff5959", "#ffb459", "#ffff71", "#cfff60", "#6fff6f", "#65ffc9", "#6dffff", "#59b4ff", "#5959ff", "#c459ff", "#ff66ff", "#ff59bc",
  "#ff9c9c", "#ffd39c", "#ffff9c", "#e2ff9c", "#9cff9c", "#9cffdb", "#9cffff", "#9cd3ff", "#9c9cff", "#dc9cff", "#ff9cff", "#ff94d3",
  "#000000", "#131313", "#282828", "#363636", "#4d4d4d", "#656565", "#818181", "#9f9f9f", "#bcbcbc", "#e2e2e2", "#ffffff",
];

// The colour a number stands for; none for 99 and for numbers without an entry.
export function ircColour(value: number | undefined): string | undefined {
  return value === undefined ? undefined : colourTable[value];
}
