// The who-is-typing text of one conversation.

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
