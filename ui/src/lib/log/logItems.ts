// The rows of a conversation's log: its lines with a date separator before the first line of each
// local day, and the window of the newest items that is rendered. The window is read from the end,
// so a new line costs the window's size, never the length of the conversation.

import type { Line } from "@/state/serverState";

export type LogItem =
  | { kind: "date"; key: string; label: string }
  | { kind: "message"; key: string; line: Line };

export const firstWindow = 150;
export const windowStep = 150;
// Nearer to the end than this counts as at the bottom.
export const bottomSlack = 32;
// Nearer to the top than this grows the window.
export const growthMargin = 200;
// Rows made in one frame when new lines replace the window at the bottom: enough to fill the view.
export const rowsPerFrame = 40;

const dayLabel = new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" });

// The local calendar day of a time, as a number that differs between days.
export function localDay(at: number): number {
  const date = new Date(at);
  return date.getFullYear() * 10000 + (date.getMonth() + 1) * 100 + date.getDate();
}

function dayText(day: number): string {
  const year = Math.floor(day / 10000);
  const month = Math.floor(day / 100) % 100;
  return `${year}-${String(month).padStart(2, "0")}-${String(day % 100).padStart(2, "0")}`;
}

export function lineKey(line: Line, position: number): string {
  return line.id === null ? `unsaved:${position}` : String(line.id);
}

// The last `size` items of the log up to the line before `end`, and whether they reach back to its
// first line. A separator is keyed by the line it stands before, so its key holds when older lines
// arrive in front of it.
export function windowItems(
  lines: readonly Line[],
  size: number,
  wrap: (line: Line) => Line = (line) => line,
  end = lines.length,
): { items: LogItem[]; complete: boolean } {
  const reversed: LogItem[] = [];
  let i = end - 1;
  let day = i >= 0 ? localDay(lines[i].at) : 0;
  while (i >= 0 && reversed.length < size) {
    const line = lines[i];
    const key = lineKey(line, i);
    reversed.push({ kind: "message", key, line: wrap(line) });
    const before = i > 0 ? localDay(lines[i - 1].at) : null;
    if (before !== day && reversed.length < size) {
      reversed.push({ kind: "date", key: `date:${key}:${dayText(day)}`, label: dayLabel.format(lines[i].at) });
    } else if (before !== day) {
      // The separator of this line would be the next item: the window is one short of complete.
      return { items: reversed.reverse(), complete: false };
    }
    if (before !== null) day = before;
    i--;
  }
  return { items: reversed.reverse(), complete: i < 0 };
}

// The number of items that the lines from `from` on (up to the one before `to`) add after the
// line before `from`.
export function appendedItems(lines: readonly Line[], from: number, to = lines.length): number {
  let count = 0;
  let day = from > 0 ? localDay(lines[from - 1].at) : null;
  for (let i = Math.max(from, 0); i < to; i++) {
    const next = localDay(lines[i].at);
    count += next === day ? 1 : 2;
    day = next;
  }
  return count;
}

// Scroll height minus scroll offset minus visible height below the slack; a list with no element
// yet counts as at the bottom.
export function isAtBottom(
  box: { scrollHeight: number; scrollTop: number; clientHeight: number } | null | undefined,
  slack = bottomSlack,
): boolean {
  if (!box) return true;
  return box.scrollHeight - box.scrollTop - box.clientHeight < slack;
}

// The scroll offset that keeps the lines in view in place after the content above them grew.
export function keptOffset(scrollTop: number, heightBefore: number, heightAfter: number): number {
  return scrollTop + (heightAfter - heightBefore);
}
