// The input bar's helpers that need no page: the input history per conversation, slash-command
// suggestions and nickname completion with Tab.

import { isWhiteSpace } from "@/lib/text/names";

export const historyLimit = 100;

// Texts sent per key ("{server id}/{conversation}"), newest first, kept in memory only.
export class InputHistory {
  private readonly lists = new Map<string, string[]>();
  private position: number | null = null;
  private before = "";

  get browsing(): boolean {
    return this.position !== null;
  }

  add(key: string, text: string): void {
    const list = this.lists.get(key) ?? [];
    list.unshift(text);
    if (list.length > historyLimit) list.length = historyLimit;
    this.lists.set(key, list);
    this.stop();
  }

  canGoBack(key: string): boolean {
    const length = this.lists.get(key)?.length ?? 0;
    return length > 0 && (this.position === null || this.position < length - 1);
  }

  canGoForward(): boolean {
    return this.position !== null;
  }

  // One entry older; `current` is remembered when browsing begins. Null when nothing changes.
  back(key: string, current: string): string | null {
    if (!this.canGoBack(key)) return null;
    if (this.position === null) {
      this.before = current;
      this.position = 0;
    } else this.position++;
    return this.lists.get(key)![this.position];
  }

  // One entry newer; past the newest, the text that was there before browsing.
  forward(key: string): string | null {
    if (this.position === null) return null;
    if (this.position === 0) {
      this.position = null;
      return this.before;
    }
    this.position--;
    return this.lists.get(key)?.[this.position] ?? null;
  }

  stop(): void {
    this.position = null;
  }
}

export const slashCommands = [
  "/ame", "/away", "/clear", "/ctcp", "/disconnect", "/ignore", "/j", "/join", "/list", "/me", "/msg",
  "/names", "/nick", "/notice", "/part", "/query", "/quit", "/raw", "/setname", "/topic", "/unignore", "/whois",
] as const;

// The commands offered for a text that is "/" and a name without white space.
export function suggestions(text: string): string[] {
  if (text.length < 2 || text[0] !== "/") return [];
  for (let i = 1; i < text.length; i++) if (isWhiteSpace(text.charCodeAt(i))) return [];
  const typed = text.slice(1).toLowerCase();
  return slashCommands.filter((command) => command.slice(1).startsWith(typed));
}

export interface Completion {
  start: number; // where the completed word begins
  inserted: string; // the text the last step put in, separator included
  matches: string[];
  index: number;
}

export interface CompletionStep {
  text: string;
  caret: number;
  state: Completion;
}

const compare = new Intl.Collator().compare;

// Whether Tab completes at this caret (an empty selection).
export function completes(text: string, caret: number, previous: Completion | null): boolean {
  if (previous && inPlace(text, caret, previous)) return true;
  return caret > 0 && !isWhiteSpace(text.charCodeAt(caret - 1));
}

function inPlace(text: string, caret: number, previous: Completion): boolean {
  const end = previous.start + previous.inserted.length;
  return end === caret && text.slice(previous.start, end) === previous.inserted;
}

function insert(text: string, start: number, end: number, matches: string[], index: number): CompletionStep {
  const inserted = matches[index] + (start === 0 ? ", " : " ");
  return {
    text: text.slice(0, start) + inserted + text.slice(end),
    caret: start + inserted.length,
    state: { start, inserted, matches, index },
  };
}

// One Tab: the next match in place of the previous one, or the first match of the word before the
// caret. `candidates` is asked only when a new word is completed. Null when nothing changes.
export function complete(
  text: string,
  caret: number,
  previous: Completion | null,
  candidates: () => readonly string[],
): CompletionStep | null {
  if (previous && inPlace(text, caret, previous)) {
    const index = (previous.index + 1) % previous.matches.length;
    return insert(text, previous.start, caret, previous.matches, index);
  }
  let start = caret;
  while (start > 0 && !isWhiteSpace(text.charCodeAt(start - 1))) start--;
  if (start === caret) return null;
  const word = text.slice(start, caret).toLowerCase();
  const matches = candidates().filter((nick) => nick !== "" && nick.toLowerCase().startsWith(word));
  if (matches.length === 0) return null;
  matches.sort(compare);
  return insert(text, start, caret, matches, 0);
}
