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
  byMsgid: Map<string, Line[]>;
  // Folded conversation to the newest time of a line from someone else (not "*", not own).
  readable: Map<string, number>;
  folded: Map<string, string>;
}

const indexes = new WeakMap<Line[], LineIndex>();

// Folding of conversation names and nicknames under the state's current casemapping.
export function foldName(state: Pick<ServerState, "casemapping">, name: string): string {
  return foldCase(name, state.casemapping);
}

export function sameName(state: Pick<ServerState, "casemapping">, a: string, b: string): boolean {
  return a === b || foldCase(a, state.casemapping) === foldCase(b, state.casemapping);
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
    if (same) same.push(line);
    else index.byMsgid.set(line.msgid, [line]);
  }
  if (!line.sent && line.sender !== "*") {
    const key = foldTarget(index, line.target);
    if (line.at > (index.readable.get(key) ?? 0)) index.readable.set(key, line.at);
  }
}

function build(raw: Line[], casemapping: string): LineIndex {
  const index: LineIndex = {
    count: raw.length,
    casemapping,
    byId: new Map(),
    byMsgid: new Map(),
    readable: new Map(),
    folded: new Map(),
  };
  for (const line of raw) note(index, line);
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
  note(index, toRaw(line));
  index.count = toRaw(state.lines).length;
  return true;
}

// Puts a new lines array in place and carries the index over to it.
function replace(state: ServerState, lines: Line[], index: LineIndex): void {
  state.lines = lines;
  index.count = lines.length;
  indexes.set(toRaw(state.lines), index);
}

// History rows of one conversation put in front of all lines, in the order given; rows already
// shown or cleared are left out.
export function prependLines(state: ServerState, rows: readonly Line[], clearedThrough = 0): void {
  const index = indexOf(state);
  const fresh = rows.filter((line) => admissible(state, index, line, clearedThrough));
  if (fresh.length === 0) return;
  const raw = toRaw(state.lines);
  const lines = fresh.concat(raw);
  for (const line of fresh) note(index, line);
  replace(state, lines, index);
}

// History rows of one conversation merged by id: each new row goes before the first line whose
// id is greater than its own, or at the end. Rows already shown (before this merge) or cleared
// are left out.
//
// The first line with a greater id is where the running maximum of ids first exceeds the row's
// id, so each row's place among the existing lines is found by binary search; rows that fall
// into the same gap are ordered by id, as inserting them one by one would order them.
export function mergeLines(state: ServerState, rows: readonly Line[], clearedThrough = 0): void {
  const index = indexOf(state);
  const fresh = rows.filter((line) => admissible(state, index, line, clearedThrough));
  if (fresh.length === 0) return;
  const raw = toRaw(state.lines);
  const runningMax = new Float64Array(raw.length);
  let max = -Infinity;
  for (let i = 0; i < raw.length; i++) {
    const id = raw[i].id;
    if (id !== null && id > max) max = id;
    runningMax[i] = max;
  }
  const placeOf = (id: number) => {
    let low = 0;
    let high = raw.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if (runningMax[mid] > id) high = mid;
      else low = mid + 1;
    }
    return low;
  };
  const placed = fresh.map((line, order) => ({ line, order, at: placeOf(line.id ?? Infinity) }));
  placed.sort((a, b) => a.at - b.at || (a.line.id ?? Infinity) - (b.line.id ?? Infinity) || a.order - b.order);
  for (const { line } of placed) note(index, line);
  if (placed[0].at === raw.length) {
    // Everything new is newer than what is shown: append in place.
    state.lines.push(...placed.map((p) => p.line));
    index.count = raw.length;
    return;
  }
  const lines: Line[] = [];
  let next = 0;
  for (let i = 0; i <= raw.length; i++) {
    while (next < placed.length && placed[next].at === i) lines.push(placed[next++].line);
    if (i < raw.length) lines.push(raw[i]);
  }
  replace(state, lines, index);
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
  if (msgid) for (const line of index.byMsgid.get(msgid) ?? []) found.add(line);
  for (const line of found) reactive(line).text = redactedText;
}

// The newest time of a line in the conversation (folded name) that neither the user nor the
// client wrote; 0 when there is none.
export function lastReadable(state: ServerState, folded: string): number {
  return indexOf(state).readable.get(folded) ?? 0;
}

// Whether a line with this stored id is shown.
export function hasLine(state: ServerState, id: number): boolean {
  return indexOf(state).byId.has(id);
}
