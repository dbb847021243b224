// Typing notices: the who-is-typing table of received notices and the rule for sent ones.

import { isWhiteSpace } from "@/lib/text/names";

const isBlank = (text: string): boolean => [...text].every((c) => isWhiteSpace(c.charCodeAt(0)));

export type TypingEntry = { nick: string; until: number };
export type TypingTable = Record<string, Record<string, TypingEntry>>;

const collator = new Intl.Collator();

export function typingText(table: TypingTable, conversation: string, now: number): string {
  const nicks = Object.values(table[conversation] ?? {})
    .filter((entry) => entry.until > now)
    .map((entry) => entry.nick)
    .sort(collator.compare);
  if (nicks.length === 0) return "";
  if (nicks.length === 1) return `${nicks[0]} is typing\u2026`;
  if (nicks.length <= 3) return `${nicks.slice(0, -1).join(", ")} and ${nicks[nicks.length - 1]} are typing\u2026`;
  return "Several people are typing\u2026";
}

export type ReceivedTypingState = "active" | "paused" | "done";

// How long a received state is shown.
export const activeTypingMs = 6000;
export const pausedTypingMs = 30000;

function dropEmpty(table: TypingTable, conversation: string): void {
  const entries = table[conversation];
  if (entries && Object.keys(entries).length === 0) delete table[conversation];
}

// Removes the nickname's entry from one conversation, or from every conversation when none is
// given; conversations left without entries go.
export function clearTyping(table: TypingTable, nick: string, conversation?: string): void {
  for (const key of conversation === undefined ? Object.keys(table) : [conversation]) {
    const entries = table[key];
    if (!entries || !(nick in entries)) continue;
    delete entries[nick];
    dropEmpty(table, key);
  }
}

// Records a received typing state; `conversation` and `nick` are folded, `display` is the nickname
// as sent. Expired entries of every conversation are purged first.
export function updateTyping(
  table: TypingTable,
  conversation: string,
  nick: string,
  display: string,
  state: ReceivedTypingState,
  now: number,
): void {
  for (const [key, entries] of Object.entries(table)) {
    for (const [who, entry] of Object.entries(entries)) if (entry.until <= now) delete entries[who];
    dropEmpty(table, key);
  }
  if (state === "done") {
    clearTyping(table, nick, conversation);
    return;
  }
  const entry = { nick: display, until: now + (state === "active" ? activeTypingMs : pausedTypingMs) };
  // The first entry of a conversation comes with its record: an entry written into a record the
  // table has just taken would go past a reactive table unseen.
  const entries = table[conversation];
  if (entries) entries[nick] = entry;
  else table[conversation] = { [nick]: entry };
}

// The last typing state the input bar sent, and where.
export interface LastTyping {
  state: "active" | "paused" | "done" | null;
  at: number;
  id: number | null;
  target: string;
}

// The state to send after an edit, or null: "active" at most every 3500 ms while a message is
// typed, "done" once the text is cleared or turns into a command.
export function nextTypingState(last: Pick<LastTyping, "state" | "at">, text: string, now: number): "active" | "done" | null {
  if (isBlank(text) || text.startsWith("/")) return last.state === "active" || last.state === "paused" ? "done" : null;
  if (last.state === "active" && now - last.at < 3500) return null;
  return "active";
}
