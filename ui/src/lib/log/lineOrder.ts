// The lines of one conversation of a server, in the order the log shows them: by the whole second
// of their time, lines of the same second in the order they arrived.

import type { Line } from "@/state/serverState";

const second = (line: Line) => Math.floor(line.at / 1000);

// Where a line arriving later goes in such a list: after every line of its second or before.
export function placeBySecond(lines: readonly Line[], line: Line): number {
  const key = second(line);
  let low = 0;
  let high = lines.length;
  if (high === 0 || second(lines[high - 1]) <= key) return high;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (second(lines[mid]) <= key) low = mid + 1;
    else high = mid;
  }
  return low;
}

// Whether a conversation's lines, in the order they came, are in that order already.
export function isInSecondOrder(lines: readonly Line[]): boolean {
  for (let i = 1; i < lines.length; i++) if (second(lines[i - 1]) > second(lines[i])) return false;
  return true;
}

// Puts one conversation's lines, in the order they came, in that order; sorts the list itself.
export function inSecondOrder(lines: Line[]): Line[] {
  // Lines mostly arrive in order; only an unordered list pays for the (stable) sort.
  return isInSecondOrder(lines) ? lines : lines.sort((a, b) => second(a) - second(b));
}
