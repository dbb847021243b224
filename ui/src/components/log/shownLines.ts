// The lines of the conversation the main column shows, recomputed once per change of the server's
// lines. The server's list is read as plain records: reading 100 k lines through the reactive view
// would subscribe to every one of them. The log reads the lines it renders reactively itself.

import { computed, toRaw, type ComputedRef } from "vue";
import { conversationLines } from "@/lib/conversationLines";
import type { AppState } from "@/state/appState";
import type { Line } from "@/state/serverState";

// Subscribes to every change of a reactive list (additions, removals, replaced items) and yields
// its plain items. Starting an iteration subscribes without visiting the items.
export function readWhole<T>(list: T[]): readonly T[] {
  list[Symbol.iterator]();
  return toRaw(list);
}

export function useShownLines(store: AppState): ComputedRef<readonly Line[]> {
  return computed(() => {
    const connection = store.connection;
    if (!connection || store.shownBuffer === "") return [];
    return conversationLines(readWhole(connection.lines), store.shownBuffer, connection.casemapping);
  });
}
