// The lines of one conversation of a server, in the order the log shows them: by the whole second
// of their time, lines of the same second in the order they arrived.

import { foldCase } from "@/lib/text/names";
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

export function conversationInOrder(lines: readonly Line[], buffer: string, casemapping: string): Line[] {
  if (buffer === "") return [];
  const wanted = foldCase(buffer, casemapping);
  // A server's lines name few distinct conversations: fold each name once.
  const folded = new Map<string, boolean>();
  const out: Line[] = [];
  let sorted = true;
  for (const line of lines) {
    let match = folded.get(line.target);
    if (match === undefined) {
      match = foldCase(line.target, casemapping) === wanted;
      folded.set(line.target, match);
    }
    if (!match) continue;
    if (sorted && out.length > 0 && second(out[out.length - 1]) > second(line)) sorted = false;
    out.push(line);
  }
  // Lines mostly arrive in order; only an unordered list pays for the (stable) sort.
  return sorted ? out : out.sort((a, b) => second(a) - second(b));
}
