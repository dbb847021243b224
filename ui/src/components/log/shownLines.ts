// The lines of the conversation the main column shows, kept as a list of its own beside the
// server's lines. New lines at the end of the server's list are looked at alone and added to it,
// so a line arriving in a 100 k-line conversation costs the same as in an empty one; a replaced
// list (history merged in, lines removed), another conversation or another case mapping builds it
// anew from the conversation's own list, which the server's line index keeps. The store adds lines
// only at the end of a server's list or replaces the list, so an unchanged last line means only
// additions happened. A replaced list that only lost the conversation's oldest lines (or another
// conversation's) and gained new ones at the end changes the kept list in place, as additions do.

import { shallowReactive, shallowRef, toRaw, watchEffect, type ShallowRef } from "vue";
import { inSecondOrder, isInSecondOrder, placeBySecond } from "@/lib/log/lineOrder";
import { foldCase } from "@/lib/text/names";
import type { AppState } from "@/state/appState";
import { announcePushed, conversationLines } from "@/state/lines";
import type { Line } from "@/state/serverState";

// Subscribes to every change of a reactive list (additions, removals, replaced items) and yields
// its plain items. Starting an iteration subscribes without visiting the items.
export function readWhole<T>(list: T[]): readonly T[] {
  list[Symbol.iterator]();
  return toRaw(list);
}

interface Kept {
  source: readonly Line[];
  count: number;
  last: Line | undefined;
  buffer: string; // folded
  casemapping: string;
  matches: Map<string, boolean>; // conversation names of the server's lines: this one or not
  lines: Line[]; // shallowly reactive: the log follows its length and its newest items
  // The lines are in the order of the conversation's own list (each came later by the second).
  inOrder: boolean;
}

// Places lines that came after the kept ones; answers whether there were any.
function placeNewer(kept: Kept, lines: readonly Line[]): boolean {
  const list = toRaw(kept.lines);
  for (const line of lines) {
    const at = placeBySecond(list, line);
    if (at === list.length) list.push(line);
    else {
      list.splice(at, 0, line);
      kept.inOrder = false;
    }
  }
  return lines.length > 0;
}

// The conversation's lines when the server's were replaced: when the kept list is their order and
// they only lost some of their oldest lines and gained newer ones, the kept list drops and takes
// those in place (telling its readers once) and the answer is true.
function followTrimmed(kept: Kept, fresh: readonly Line[]): boolean {
  const list = toRaw(kept.lines);
  if (!kept.inOrder || fresh.length === 0) return false;
  const from = list.indexOf(fresh[0]);
  const overlap = list.length - from;
  if (from < 0 || overlap > fresh.length) return false;
  for (let i = 0; i < overlap; i++) if (list[from + i] !== fresh[i]) return false;
  list.splice(0, from);
  if (placeNewer(kept, fresh.slice(overlap)) || from > 0) announcePushed(kept.lines);
  return true;
}

export function useShownLines(store: AppState): ShallowRef<readonly Line[]> {
  const shown = shallowRef<readonly Line[]>([]);
  let kept: Kept | null = null;

  watchEffect(
    () => {
      const connection = store.connection;
      const buffer = store.shownBuffer;
      if (!connection || buffer === "") {
        if (kept !== null) shown.value = [];
        kept = null;
        return;
      }
      const source = readWhole(connection.lines);
      const casemapping = connection.casemapping;
      const folded = foldCase(buffer, casemapping);
      const same = kept && kept.buffer === folded && kept.casemapping === casemapping;
      if (kept && same && kept.source === source && source.length >= kept.count && (kept.count === 0 || source[kept.count - 1] === kept.last)) {
        // The new lines are placed in the plain list, and its readers told once.
        const added: Line[] = [];
        for (let i = kept.count; i < source.length; i++) {
          const line = source[i];
          let match = kept.matches.get(line.target);
          if (match === undefined) {
            match = foldCase(line.target, casemapping) === folded;
            kept.matches.set(line.target, match);
          }
          if (match) added.push(line);
        }
        if (placeNewer(kept, added)) announcePushed(kept.lines);
      } else if (kept && same && followTrimmed(kept, conversationLines(connection, buffer))) {
        kept.source = source;
      } else {
        const lines = conversationLines(connection, buffer);
        const inOrder = isInSecondOrder(lines);
        kept = {
          source,
          count: 0,
          last: undefined,
          buffer: folded,
          casemapping,
          matches: new Map(),
          lines: shallowReactive(inOrder ? lines : inSecondOrder(lines)),
          inOrder,
        };
        shown.value = kept.lines;
      }
      kept.count = source.length;
      kept.last = source[source.length - 1];
    },
    { flush: "sync" },
  );
  return shown;
}
