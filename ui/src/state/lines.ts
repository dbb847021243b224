// A server's message lines and the index kept beside them, so that adding a line, redacting and
// finding a conversation's newest readable time or stored id never scan every line, and merging a
// page of history makes one pass.
//
// The index belongs to one lines array and is checked against it on every use: a replaced array,
// a changed length or a changed casemapping rebuilds it. Code that removes lines therefore
// replaces the array (`keepLines`) rather than splicing it, and adds lines only through here.

import { reactive, toRaw } from "vue";
import { foldCase, redactedText } from "@/lib/text/names";
import type { Line, ServerState } from "@/state/serverState";

interface LineIndex {
  count: number;
  casemapping: string;
  byId: Map<number, Line>;
  byMsgid: Map<string, Line | Line[]>;
  // Folded conversation to the newest time of a line from someone else (not "*", not own).
  readable: Map<string, number>;
  // Folded conversation to the largest stored id among its lines.
  newest: Map<string, number>;
  folded: Map<string, string>;
  // Folded conversation to its lines in order; null until asked for, and after an insertion.
  byConversation: Map<string, Line[]> | null;
}

const indexes = new WeakMap<Line[], LineIndex>();

// Folded names are remembered per casemapping; the memo is dropped whole when it grows large.
const foldMemo = new Map<string, Map<string, string>>();
const foldMemoLimit = 50_000;

// Folding of conversation names and nicknames under the state's current casemapping.
export function foldName(state: Pick<ServerState, "casemapping">, name: string): string {
  let memo = foldMemo.get(state.casemapping);
  if (!memo) foldMemo.set(state.casemapping, (memo = new Map()));
  let folded = memo.get(name);
  if (folded === undefined) {
    if (memo.size >= foldMemoLimit) memo.clear();
    folded = foldCase(name, state.casemapping);
    memo.set(name, folded);
  }
  return folded;
}

export function sameName(state: Pick<ServerState, "casemapping">, a: string, b: string): boolean {
  return a === b || foldName(state, a) === foldName(state, b);
}

function foldTarget(index: LineIndex, target: string): string {
  let folded = index.folded.get(target);
  if (folded === undefined) {
    folded = foldCase(target, index.casemapping);
    index.folded.set(target, folded);
  }
  return folded;
}

function note(index: LineIndex, line: Line): void {
  if (line.id !== null) {
    index.byId.set(line.id, line);
    const key = foldTarget(index, line.target);
    if (line.id > (index.newest.get(key) ?? -Infinity)) index.newest.set(key, line.id);
  }
  if (line.msgid) {
    const same = index.byMsgid.get(line.msgid);
    if (same === undefined) index.byMsgid.set(line.msgid, line);
    else if (Array.isArray(same)) same.push(line);
    else index.byMsgid.set(line.msgid, [same, line]);
  }
  if (!line.sent && line.sender !== "*") {
    const key = foldTarget(index, line.target);
    if (line.at > (index.readable.get(key) ?? 0)) index.readable.set(key, line.at);
  }
}

// Notes a line appended at position `index.count` and counts it.
function append(index: LineIndex, line: Line): void {
  note(index, line);
  index.count++;
  if (index.byConversation) conversationOf(index, line.target).push(line);
}

function conversationOf(index: LineIndex, target: string): Line[] {
  const key = foldTarget(index, target);
  let lines = index.byConversation!.get(key);
  if (!lines) index.byConversation!.set(key, (lines = []));
  return lines;
}

function build(raw: Line[], casemapping: string): LineIndex {
  const index: LineIndex = {
    count: 0,
    casemapping,
    byId: new Map(),
    byMsgid: new Map(),
    readable: new Map(),
    newest: new Map(),
    folded: new Map(),
    byConversation: null,
  };
  for (const line of raw) append(index, line);
  return index;
}

function indexOf(state: ServerState): LineIndex {
  const raw = toRaw(state.lines);
  const casemapping = state.casemapping;
  let index = indexes.get(raw);
  if (!index || index.count !== raw.length || index.casemapping !== casemapping) {
    index = build(raw, casemapping);
    indexes.set(raw, index);
  }
  return index;
}

// The id at or below which lines of this conversation stay away (`clearedThrough` or its clear mark).
function clearMark(state: ServerState, target: string, clearedThrough: number): number {
  return Math.max(clearedThrough, state.cleared[foldName(state, target)] ?? 0);
}

function admissible(state: ServerState, index: LineIndex, line: Line, clearedThrough: number): boolean {
  if (line.id === null) return true;
  return line.id > clearMark(state, line.target, clearedThrough) && !index.byId.has(line.id);
}

// Lines arrays being added to without telling their readers, with the count added so far.
const held = new WeakMap<Line[], number>();

// Tells the readers of a reactive list that items were pushed onto its plain array: taking the
// newest item back and pushing it through the reactive list signals its length and items once.
export function announcePushed<T>(list: T[]): void {
  const raw = toRaw(list);
  if (raw.length > 0) list.push(raw.pop()!);
}

// Appends a line unless its stored id is already shown or was cleared. Answers whether it was added.
// A stored line older than a stored line its conversation already shows (saved history was loaded
// while it was on its way) is merged where its id belongs instead, so that the conversation keeps
// its stored order whichever way each line came.
export function addLine(state: ServerState, line: Line, clearedThrough = 0): boolean {
  const index = indexOf(state);
  if (!admissible(state, index, line, clearedThrough)) return false;
  if (line.id !== null && line.id < (index.newest.get(foldTarget(index, line.target)) ?? -Infinity)) {
    mergeLines(state, [line], clearedThrough);
    return true;
  }
  const raw = toRaw(state.lines);
  const quiet = held.get(raw);
  // Indexed first: a reader told of the line at once finds the index in step with the lines.
  append(index, toRaw(line));
  if (quiet === undefined) state.lines.push(line);
  else {
    raw.push(toRaw(line));
    held.set(raw, quiet + 1);
  }
  return true;
}

// Runs `run`; the lines it adds are stored and indexed as they come, so that everything it reads
// sees them, but the readers of the server's lines (the log above all) hear of them once, when
// it returns. A whole batch of events then costs one update of what follows the lines.
export function holdingLines<T>(state: ServerState, run: () => T): T {
  const raw = toRaw(state.lines);
  if (held.has(raw)) return run();
  held.set(raw, 0);
  try {
    return run();
  } finally {
    const quiet = held.get(raw)!;
    held.delete(raw);
    // Taking the newest line back and pushing it through the reactive array tells every reader of
    // the length and the items at once. A replaced array was announced when it was put in place.
    if (quiet > 0 && toRaw(state.lines) === raw) announcePushed(state.lines);
  }
}

// Puts a new lines array in place and carries the index over to it.
function replace(state: ServerState, lines: Line[], index: LineIndex): void {
  state.lines = lines;
  index.count = lines.length;
  index.byConversation = null;
  indexes.set(toRaw(state.lines), index);
}

// Where each of these rows goes: before the first stored line of its conversation whose id is
// greater than its own, else at the end. Other conversations' lines do not count: a line arrives
// by the feed after another conversation's newer saved history, so ids across conversations are
// not in order. One pass collects the positions of the rows' conversations' stored lines with
// their running maximum id; each row's place is then a binary search.
function placesIn(index: LineIndex, raw: readonly Line[], rows: readonly Line[]): (row: Line) => number {
  const places = new Map<string, { at: number[]; max: number[] }>();
  for (const row of rows) {
    const key = foldTarget(index, row.target);
    if (!places.has(key)) places.set(key, { at: [], max: [] });
  }
  let lastTarget: string | null = null;
  let lastPlace: { at: number[]; max: number[] } | undefined;
  for (let i = 0; i < raw.length; i++) {
    const line = raw[i];
    if (line.id === null) continue;
    if (line.target !== lastTarget) {
      lastTarget = line.target;
      lastPlace = places.get(foldTarget(index, line.target));
    }
    if (!lastPlace) continue;
    const { at, max } = lastPlace;
    const before = max.length > 0 ? max[max.length - 1] : -Infinity;
    at.push(i);
    max.push(line.id > before ? line.id : before);
  }
  return (row) => {
    const { at, max } = places.get(foldTarget(index, row.target))!;
    const id = row.id ?? Infinity;
    let low = 0;
    let high = max.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if (max[mid] > id) high = mid;
      else low = mid + 1;
    }
    return low < at.length ? at[low] : raw.length;
  };
}

// Saved rows merged by id: each new row goes before the first line of its conversation whose id
// is greater than its own, or at the end; rows that fall into the same gap are ordered by id, as
// inserting them one by one would order them. Rows already shown (before this merge) or cleared
// are left out. The new array is assembled from slices.
export function mergeLines(state: ServerState, rows: readonly Line[], clearedThrough = 0): void {
  const index = indexOf(state);
  const fresh = rows.filter((line) => admissible(state, index, line, clearedThrough));
  if (fresh.length === 0) return;
  const raw = toRaw(state.lines);
  const placeOf = placesIn(index, raw, fresh);
  const placed = fresh.map((line, order) => ({ line, order, id: line.id ?? Infinity, at: placeOf(line) }));
  placed.sort((a, b) => a.at - b.at || a.id - b.id || a.order - b.order);
  if (placed[0].at === raw.length) {
    // Everything new is newer than what its conversation shows: append in place, telling the
    // readers once.
    for (const { line } of placed) {
      raw.push(toRaw(line));
      append(index, toRaw(line));
    }
    if (!held.has(raw)) announcePushed(state.lines);
    return;
  }
  const pieces: Line[][] = [];
  let from = 0;
  for (let p = 0; p < placed.length; ) {
    const at = placed[p].at;
    if (at > from) {
      pieces.push(raw.slice(from, at));
      from = at;
    }
    const group: Line[] = [];
    for (; p < placed.length && placed[p].at === at; p++) {
      note(index, placed[p].line);
      group.push(placed[p].line);
    }
    pieces.push(group);
  }
  if (from < raw.length) pieces.push(raw.slice(from));
  replace(state, ([] as Line[]).concat(...pieces), index);
}

// Keeps only the lines `keep` accepts (clearing a conversation or all history).
export function keepLines(state: ServerState, keep: (line: Line) => boolean): void {
  const raw = toRaw(state.lines);
  const kept = raw.filter(keep);
  if (kept.length !== raw.length) state.lines = kept;
}

// Marks as deleted every line whose stored id is `storedId` (when not null) or whose msgid is `msgid`.
export function redactLines(state: ServerState, storedId: number | null, msgid: string | null): void {
  const index = indexOf(state);
  const found = new Set<Line>();
  if (storedId !== null) {
    const line = index.byId.get(storedId);
    if (line) found.add(line);
  }
  const same = msgid ? index.byMsgid.get(msgid) : undefined;
  if (same) for (const line of Array.isArray(same) ? same : [same]) found.add(line);
  for (const line of found) reactive(line).text = redactedText;
}

// The newest time of a line in the conversation (folded name) that neither the user nor the
// client wrote; 0 when there is none.
export function lastReadable(state: ServerState, folded: string): number {
  return indexOf(state).readable.get(folded) ?? 0;
}

// The lines of one conversation, in order, as a new list. Reading it tracks the server's lines, so
// a computed view of it follows additions, merges and removals without filtering every line.
// The entries are the stored records: wrap the ones shown with `reactive` to follow redactions.
export function conversationLines(state: ServerState, name: string): Line[] {
  return linesOf(state, name)?.slice() ?? [];
}

// Whether the conversation has any line; followed like `conversationLines`, without the copy.
export function hasConversationLines(state: ServerState, name: string): boolean {
  return (linesOf(state, name)?.length ?? 0) > 0;
}

function linesOf(state: ServerState, name: string): Line[] | undefined {
  void state.lines.length;
  const index = indexOf(state);
  if (!index.byConversation) {
    index.byConversation = new Map();
    for (const line of toRaw(state.lines)) conversationOf(index, line.target).push(line);
  }
  return index.byConversation.get(foldName(state, name));
}

// The newest stored id among the conversation's lines; null when none of them is stored.
export function newestStoredId(state: ServerState, name: string): number | null {
  return indexOf(state).newest.get(foldName(state, name)) ?? null;
}

// Whether a line with this stored id is shown.
export function hasLine(state: ServerState, id: number): boolean {
  return indexOf(state).byId.has(id);
}
