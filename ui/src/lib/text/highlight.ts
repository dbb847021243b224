// Marks of the user's own nickname inside styled runs: every whole-word occurrence, compared by
// Unicode case folding, outside links.

import type { Run } from "@/lib/text/formatting";
import { splitLinks } from "@/lib/text/links";

const special = /[.*+?^${}()|[\]\\]/g;

let cachedNick = "";
let cachedPattern: RegExp | null = null;

// The nick as a whole word: not next to a letter, a digit or "_".
function nickPattern(nick: string): RegExp {
  if (nick !== cachedNick || cachedPattern === null) {
    const escaped = nick.replace(special, "\\$&");
    cachedPattern = new RegExp(`(?<![\\p{L}\\p{Nd}_])${escaped}(?![\\p{L}\\p{Nd}_])`, "giu");
    cachedNick = nick;
  }
  cachedPattern.lastIndex = 0;
  return cachedPattern;
}

// The run's text split at every mention; null when it holds none.
function markRun(run: Run, pattern: RegExp): Run[] | null {
  const { text, ...style } = run;
  const pieces: Run[] = [];
  let found = false;
  for (const piece of splitLinks(text)) {
    if (piece.href !== undefined) {
      pieces.push({ text: piece.text, ...style });
      continue;
    }
    let from = 0;
    for (const match of piece.text.matchAll(pattern)) {
      found = true;
      if (match.index > from) pieces.push({ text: piece.text.slice(from, match.index), ...style });
      pieces.push({ text: match[0], ...style, mention: true });
      from = match.index + match[0].length;
    }
    if (from < piece.text.length) pieces.push({ text: piece.text.slice(from), ...style });
  }
  return found ? pieces : null;
}

export function highlightNick(runs: Run[], nick: string): Run[] {
  if (nick === "") return runs;
  const pattern = nickPattern(nick);
  const out: Run[] = [];
  for (const run of runs) {
    const marked = markRun(run, pattern);
    if (marked) out.push(...marked);
    else out.push(run);
  }
  return out;
}
