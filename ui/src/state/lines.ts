// A server's message lines and the index kept beside them, so that adding a line, merging a page
// of history, redacting and finding a conversation's newest readable time never scan every line.
//
// The index belongs to one lines array and is checked against it on every use: a replaced array,
// a changed length or a changed casemapping rebuilds it. Code that removes lines therefore
// replaces the array (`keepLines`) rather than splicing it, and adds lines only through here.

import { reactive, toRaw } from "vue";
import { foldCase, redactedText } from "@/lib/names";
import type { Line, ServerState } from "@/state/serverState";

interface LineIndex {
  lines: Line[]; // the plain array indexed
  count: number;
  casemapping: string;
  // Lines are found by id through `maxIds` (below); only a line whose id is not above every id
  // before it is kept here, by id. Live lines and merged history come in id order, so this stays
  // small, and a flood adds nothing to it.
  outOfOrder: Map<number, Line>;
  // Built on the first redaction by msgid, kept up to date after.
  byMsgid: Map<string, Line | Line[]> | null;
  // Folded conversation to the newest time of a line from someone else (not "*", not own).
  readable: Map<string, number>;
  folded: Map<string, string>;
  // maxIds[i]: the largest stored id among the first i + 1 lines (-Infinity while none); the
  // first line with an id above x is where this running maximum first exceeds x.
  maxIds: Float64Array;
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

function noteMsgid(byMsgid: Map<string, Line | Line[]>, line: Line): void {
  if (!line.msgid) return;
  const same = byMsgid.get(line.msgid);
  if (same === undefined) byMsgid.set(line.msgid, line);
  else if (Array.isArray(same)) same.push(line);
  else byMsgid.set(line.msgid, [same, line]);
}

// Notes what a line adds wherever it is placed; its place among the ids is noted by the caller.
function note(index: LineIndex, line: Line): void {
  if (index.byMsgid) noteMsgid(index.byMsgid, line);
  if (!line.sent && line.sender !== "*") {
    const key = foldTarget(index, line.target);
    if (line.at > (index.readable.get(key) ?? 0)) index.readable.set(key, line.at);
  }
}

function maxIdsFor(length: number): Float64Array {
  return new Float64Array(Math.max(1024, length + (length >> 1)));
}

// Notes a line appended at position `index.count` and counts it.
function append(index: LineIndex, line: Line): void {
  note(index, line);
  if (index.count >= index.maxIds.length) {
    const grown = maxIdsFor(index.count + 1);
    grown.set(index.maxIds.subarray(0, index.count));
    index.maxIds = grown;
  }
  const before = index.count > 0 ? index.maxIds[index.count - 1] : -Infinity;
  if (line.id !== null && line.id <= before) index.outOfOrder.set(line.id, line);
  index.maxIds[index.count++] = line.id !== null && line.id > before ? line.id : before;
  if (index.byConversation) conversationOf(index, line.target).push(line);
}

function conversationOf(index: LineIndex, target: string): Line[] {
  const key = foldTarget(index, target);
  let lines = index.byConversation!.get(key);
  if (!lines) index.byConversation!.set(key, (lines = []));
  return lines;
}

// The line with this stored id, if it is shown. The first line whose running maximum reaches the
// id is the line that raised it there, unless the line bearing the id sits later, out of order.
function lineById(index: LineIndex, id: number): Line | undefined {
  const maxIds = index.maxIds;
  let low = 0;
  let high = index.count;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (maxIds[mid] < id) low = mid + 1;
    else high = mid;
  }
  if (low < index.count && index.lines[low].id === id) return index.lines[low];
  return index.outOfOrder.get(id);
}

function build(raw: Line[], casemapping: string): LineIndex {
  const index: LineIndex = {
    lines: raw,
    count: 0,
    casemapping,
    outOfOrder: new Map(),
    byMsgid: null,
    readable: new Map(),
    folded: new Map(),
    maxIds: maxIdsFor(raw.length),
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
  return line.id > clearMark(state, line.target, clearedThrough) && lineById(index, line.id) === undefined;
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
export function addLine(state: ServerState, line: Line, clearedThrough = 0): boolean {
  const index = indexOf(state);
  if (!admissible(state, index, line, clearedThrough)) return false;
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

// Puts a new lines array in place and carries the index over to it. A merge by id keeps every
// line's order against the ids before it; lines put in front (`reordered`) may change it.
function replace(state: ServerState, lines: Line[], index: LineIndex, maxIds: Float64Array, reordered: boolean): void {
  state.lines = lines;
  index.lines = toRaw(state.lines);
  index.count = lines.length;
  index.maxIds = maxIds;
  index.byConversation = null;
  if (!reordered) return;
  index.outOfOrder.clear();
  for (let i = 1; i < lines.length; i++) {
    const id = lines[i].id;
    if (id !== null && id <= maxIds[i - 1]) index.outOfOrder.set(id, lines[i]);
  }
  indexes.set(index.lines, index);
}

// History rows of one conversation put in front of all lines, in the order given; rows already
// shown or cleared are left out.
export function prependLines(state: ServerState, rows: readonly Line[], clearedThrough = 0): void {
  const index = indexOf(state);
  const fresh = rows.filter((line) => admissible(state, index, line, clearedThrough));
  if (fresh.length === 0) return;
  const raw = toRaw(state.lines);
  const maxIds = maxIdsFor(fresh.length + raw.length);
  let max = -Infinity;
  fresh.forEach((line, i) => {
    note(index, line);
    if (line.id !== null && line.id > max) max = line.id;
    maxIds[i] = max;
  });
  for (let i = 0; i < raw.length; i++) maxIds[fresh.length + i] = Math.max(index.maxIds[i], max);
  replace(state, fresh.concat(raw), index, maxIds, true);
}

// Copies old[from..to) into maxIds from `out`, raised to at least `carried`; answers the next `out`.
function carryMax(old: Float64Array, from: number, to: number, carried: number, maxIds: Float64Array, out: number): number {
  for (let i = from; i < to; i++) maxIds[out++] = old[i] > carried ? old[i] : carried;
  return out;
}

// History rows of one conversation merged by id: each new row goes before the first line whose
// id is greater than its own, or at the end. Rows already shown (before this merge) or cleared
// are left out.
//
// Each row's place among the shown lines is found by binary search on the running maximum of
// ids; rows that fall into the same gap are ordered by id, as inserting them one by one would
// order them. The new array is assembled from slices, and its running maximum from the old one.
export function mergeLines(state: ServerState, rows: readonly Line[], clearedThrough = 0): void {
  const index = indexOf(state);
  const fresh = rows.filter((line) => admissible(state, index, line, clearedThrough));
  if (fresh.length === 0) return;
  const raw = toRaw(state.lines);
  const old = index.maxIds;
  const placeOf = (id: number) => {
    let low = 0;
    let high = raw.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if (old[mid] > id) high = mid;
      else low = mid + 1;
    }
    return low;
  };
  const placed = fresh.map((line, order) => ({ line, order, id: line.id ?? Infinity, at: placeOf(line.id ?? Infinity) }));
  placed.sort((a, b) => a.at - b.at || a.id - b.id || a.order - b.order);
  if (placed[0].at === raw.length) {
    // Everything new is newer than what is shown: append in place, telling the readers once.
    for (const { line } of placed) {
      raw.push(toRaw(line));
      append(index, toRaw(line));
    }
    if (!held.has(raw)) announcePushed(state.lines);
    return;
  }
  const pieces: Line[][] = [];
  const maxIds = maxIdsFor(raw.length + placed.length);
  let out = 0;
  let from = 0;
  let carried = -Infinity; // the largest id inserted so far
  for (let p = 0; p <= placed.length; ) {
    const at = p < placed.length ? placed[p].at : raw.length;
    if (at > from) {
      pieces.push(raw.slice(from, at));
      out = carryMax(old, from, at, carried, maxIds, out);
      from = at;
    }
    if (p === placed.length) break;
    const group: Line[] = [];
    for (; p < placed.length && placed[p].at === at; p++) {
      const { line, id } = placed[p];
      note(index, line);
      group.push(line);
      if (id > carried) carried = id;
      const before = out > 0 ? maxIds[out - 1] : -Infinity;
      maxIds[out++] = id > before ? id : before;
    }
    pieces.push(group);
  }
  replace(state, ([] as Line[]).concat(...pieces), index, maxIds, false);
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
    const line = lineById(index, storedId);
    if (line) found.add(line);
  }
  if (msgid && !index.byMsgid) {
    index.byMsgid = new Map();
    for (const line of index.lines) noteMsgid(index.byMsgid, line);
  }
  const same = msgid ? index.byMsgid!.get(msgid) : undefined;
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
  let newest: number | null = null;
  for (const line of linesOf(state, name) ?? []) if (line.id !== null && (newest === null || line.id > newest)) newest = line.id;
  return newest;
}

// Whether a line with this stored id is shown.
export function hasLine(state: ServerState, id: number): boolean {
  return lineById(indexOf(state), id) !== undefined;
}
