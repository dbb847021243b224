// The lines of the conversation the main column shows, kept as a list of its own beside the
// server's lines. New lines at the end of the server's list are looked at alone and added to it,
// so a line arriving in a 100 k-line conversation costs the same as in an empty one; a replaced
// list (history merged in, lines removed), another conversation or another case mapping builds it
// anew from the conversation's own list, which the server's line index keeps. The store adds lines
// only at the end of a server's list or replaces the list, so an unchanged last line means only
// additions happened.

import { shallowReactive, shallowRef, toRaw, watchEffect, type ShallowRef } from "vue";
import { inSecondOrder, placeBySecond } from "@/lib/log/lineOrder";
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
      const same = kept && kept.source === source && kept.buffer === folded && kept.casemapping === casemapping;
      if (kept && same && source.length >= kept.count && (kept.count === 0 || source[kept.count - 1] === kept.last)) {
        // The new lines are placed in the plain list, and its readers told once.
        const list = toRaw(kept.lines);
        let added = false;
        for (let i = kept.count; i < source.length; i++) {
          const line = source[i];
          let match = kept.matches.get(line.target);
          if (match === undefined) {
            match = foldCase(line.target, casemapping) === folded;
            kept.matches.set(line.target, match);
          }
          if (!match) continue;
          const at = placeBySecond(list, line);
          if (at === list.length) list.push(line);
          else list.splice(at, 0, line);
          added = true;
        }
        if (added) announcePushed(kept.lines);
      } else {
        kept = {
          source,
          count: 0,
          last: undefined,
          buffer: folded,
          casemapping,
          matches: new Map(),
          lines: shallowReactive(inSecondOrder(conversationLines(connection, buffer))),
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
