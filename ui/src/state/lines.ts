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
  count: number;
  casemapping: string;
  byId: Map<number, Line>;
  byMsgid: Map<string, Line | Line[]>;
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

function note(index: LineIndex, line: Line): void {
  if (line.id !== null) index.byId.set(line.id, line);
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
  index.maxIds[index.count++] = line.id !== null && line.id > before ? line.id : before;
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
  return line.id > clearMark(state, line.target, clearedThrough) && !index.byId.has(line.id);
}

// Appends a line unless its stored id is already shown or was cleared. Answers whether it was added.
export function addLine(state: ServerState, line: Line, clearedThrough = 0): boolean {
  const index = indexOf(state);
  if (!admissible(state, index, line, clearedThrough)) return false;
  state.lines.push(line);
  append(index, toRaw(line));
  return true;
}

// Puts a new lines array in place and carries the index over to it.
function replace(state: ServerState, lines: Line[], index: LineIndex, maxIds: Float64Array): void {
  state.lines = lines;
  index.count = lines.length;
  index.maxIds = maxIds;
  index.byConversation = null;
  indexes.set(toRaw(state.lines), index);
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
  replace(state, fresh.concat(raw), index, maxIds);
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
    // Everything new is newer than what is shown: append in place.
    state.lines.push(...placed.map((p) => p.line));
    for (const { line } of placed) append(index, line);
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
  replace(state, ([] as Line[]).concat(...pieces), index, maxIds);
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
  let newest: number | null = null;
  for (const line of linesOf(state, name) ?? []) if (line.id !== null && (newest === null || line.id > newest)) newest = line.id;
  return newest;
}

// Whether a line with this stored id is shown.
export function hasLine(state: ServerState, id: number): boolean {
  return indexOf(state).byId.has(id);
}
