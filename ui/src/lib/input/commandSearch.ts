// The command bar's matching: every word of the query, in any order, somewhere in
// "{category}: {label}", ignoring case.

export interface CommandEntry {
  category: "Application" | "Buffer" | "Server" | "Configuration";
  label: string;
  run: () => unknown;
}

export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/u)
    .filter((word) => word !== "");
}

export function matchCommands(entries: readonly CommandEntry[], query: string): CommandEntry[] {
  const words = queryWords(query);
  if (words.length === 0) return [...entries];
  return entries.filter((entry) => {
    const text = `${entry.category}: ${entry.label}`.toLowerCase();
    return words.every((word) => text.includes(word));
  });
}

// One step up or down the list, wrapping at both ends.
export function stepSelection(index: number, step: number, count: number): number {
  return count === 0 ? index : (index + step + count) % count;
}
