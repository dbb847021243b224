// The Mentions and Channel Monitor feeds: lines gathered from every server, loaded from the store
// when their view is entered and extended live by the event application. Like a conversation, a
// feed keeps its newest lines in the page up to a limit: past it, the oldest leave as new ones come
// (they stay in the profile), except those of the window a person reads.

import { toRaw } from "vue";
import { api } from "@/bridge/commands";
import type { FeedItem } from "@/bridge/records";
import { failureText } from "@/bridge/transport";
import { redactedText } from "@/lib/text/names";
import { internals, type AppState } from "@/state/appState";
import { feedLinesLeaving } from "@/state/lines";
import { serverName } from "@/state/live";
import type { Line } from "@/state/serverState";

export interface Feed {
  readonly lines: Line[];
  readonly loaded: boolean;
  // Live additions held while a load is in flight; null when none is.
  readonly pending: Line[] | null;
  add(serverId: number, line: Line): void;
  load(): Promise<void>;
  redact(serverId: number, storedId: number | null, msgid: string | null): void;
  clear(): Promise<void>;
}

function createFeed(
  store: AppState,
  lines: Line[],
  loadRows: () => Promise<FeedItem[]>,
  clearRows: () => Promise<null>,
): Feed {
  let loaded = false;
  let pending: Line[] | null = null;
  // "server id:stored id" of every stored line shown.
  const shown = new Set<string>();
  const key = (serverId: number, id: number) => `${serverId}:${id}`;

  const replaceLines = (next: Line[]) => {
    lines.length = 0;
    shown.clear();
    for (const line of next) {
      lines.push(line);
      if (line.id !== null && line.origin) shown.add(key(line.origin.serverId, line.id));
    }
  };

  const feed: Feed = {
    lines,
    get loaded() {
      return loaded;
    },
    get pending() {
      return pending;
    },
    add(serverId, line) {
      const copy: Line = { ...line, origin: { serverId, server: serverName(store, serverId) } };
      if (pending) {
        pending.push(copy);
        return;
      }
      if (!loaded) return;
      if (copy.id !== null) {
        if (shown.has(key(serverId, copy.id))) return;
        shown.add(key(serverId, copy.id));
      }
      lines.push(copy);
      const leaving = feedLinesLeaving(toRaw(lines));
      if (leaving === 0) return;
      for (const line of toRaw(lines).slice(0, leaving))
        if (line.id !== null && line.origin) shown.delete(key(line.origin.serverId, line.id));
      lines.splice(0, leaving);
    },
    async load() {
      loaded = false;
      const mine: Line[] = [];
      pending = mine;
      try {
        const rows = await loadRows();
        replaceLines(
          rows.reverse().map((row) => ({
            id: row.id,
            sender: row.sender,
            target: row.buffer,
            text: row.text,
            at: row.createdAt * 1000,
            sent: false,
            origin: { serverId: row.serverId, server: serverName(store, row.serverId) },
          })),
        );
        loaded = true;
      } catch (failure) {
        store.error = failureText(failure);
      } finally {
        if (pending === mine) pending = null;
        for (const line of mine) feed.add(line.origin!.serverId, line);
      }
    },
    redact(serverId, storedId, msgid) {
      const matches = (line: Line) =>
        line.origin?.serverId === serverId &&
        ((storedId !== null && line.id === storedId) || (!!msgid && line.msgid === msgid));
      for (const line of lines) if (matches(line)) line.text = redactedText;
      for (const line of pending ?? []) if (matches(line)) line.text = redactedText;
    },
    async clear() {
      try {
        await clearRows();
        replaceLines([]);
      } catch (failure) {
        store.error = failureText(failure);
      }
    },
  };
  return feed;
}

const feedsOf = new WeakMap<object, { mentions: Feed; monitor: Feed }>();

export function feeds(store: AppState): { mentions: Feed; monitor: Feed } {
  let found = feedsOf.get(store);
  if (!found) {
    const own = internals(store);
    found = {
      mentions: createFeed(store, own.mentionFeed, api.list_mentions, api.clear_mentions),
      monitor: createFeed(store, own.monitorFeed, api.list_monitored, api.clear_monitor),
    };
    feedsOf.set(store, found);
  }
  return found;
}
