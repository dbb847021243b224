// A server's message lines and the index kept beside them, so that adding a line, finding a
// conversation's lines, its newest readable time or stored id never scan every line, and merging
// saved history makes one pass over the lines.
//
// The index belongs to one lines array and is checked against it on every use: a replaced array,
// a changed length or a changed casemapping rebuilds it. Code that removes lines therefore
// replaces the array (`keepLines`) rather than splicing it, and adds lines only through here.
//
// A conversation keeps its newest `conversationLineLimit` lines in the page: past that, its
// oldest lines leave the page (they stay in the profile) as new ones come, so a window left open
// on busy channels holds a bounded number of lines.

import { reactive, toRaw } from "vue";
import { IdSet } from "@/lib/log/idSet";
import { foldCase, redactedText } from "@/lib/text/names";
import type { Line, ServerState } from "@/state/serverState";

interface LineIndex {
  count: number;
  casemapping: string;
  ids: IdSet;
  byMsgid: Map<string, Line | Line[]>;
  // Folded conversation to the newest time of a line from someone else (not "*", not own).
  readable: Map<string, number>;
  // Folded conversation to the largest stored id among its lines.
  newest: Map<string, number>;
  folded: Map<string, string>;
  // Folded conversation to its lines in order; null until asked for.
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

// Notes a line's stored id and msgid.
function noteIds(index: LineIndex, line: Line): void {
  if (line.id !== null) index.ids.add(line.id);
  if (line.msgid) {
    const same = index.byMsgid.get(line.msgid);
    if (same === undefined) index.byMsgid.set(line.msgid, line);
    else if (Array.isArray(same)) same.push(line);
    else index.byMsgid.set(line.msgid, [same, line]);
  }
}

// Whether a line is from someone else: neither the user's own nor the client's.
const fromOthers = (line: Line) => !line.sent && line.sender !== "*";

// Notes a line in the maps; `key` is its folded conversation.
function note(index: LineIndex, line: Line, key: string): void {
  noteIds(index, line);
  if (line.id !== null && line.id > (index.newest.get(key) ?? -Infinity)) index.newest.set(key, line.id);
  if (fromOthers(line) && line.at > (index.readable.get(key) ?? 0)) index.readable.set(key, line.at);
}

// Takes a line that leaves the page out of the maps of ids. What a conversation's lines said of
// it (its newest readable time, its newest stored id) stays: the oldest lines leave, and they
// change neither.
function forget(index: LineIndex, line: Line): void {
  if (line.id !== null) index.ids.delete(line.id);
  if (!line.msgid) return;
  const same = index.byMsgid.get(line.msgid);
  if (same === line) index.byMsgid.delete(line.msgid);
  else if (Array.isArray(same)) {
    const rest = same.filter((other) => other !== line);
    if (rest.length > 1) index.byMsgid.set(line.msgid, rest);
    else if (rest.length === 1) index.byMsgid.set(line.msgid, rest[0]);
    else index.byMsgid.delete(line.msgid);
  }
}

// Notes a line appended at position `index.count` and counts it.
function append(index: LineIndex, line: Line): void {
  const key = foldTarget(index, line.target);
  note(index, line, key);
  index.count++;
  if (index.byConversation) listLine(index.byConversation, key, line);
}

function listLine(lists: Map<string, Line[]>, key: string, line: Line): void {
  const list = lists.get(key);
  if (list) list.push(line);
  else lists.set(key, [line]);
}

// The folded conversation to its lines in order, made on first use and kept from then on.
function conversations(index: LineIndex, raw: readonly Line[]): Map<string, Line[]> {
  if (!index.byConversation) {
    const lists = (index.byConversation = new Map());
    for (const line of raw) listLine(lists, foldTarget(index, line.target), line);
  }
  return index.byConversation;
}

function build(raw: Line[], casemapping: string): LineIndex {
  const index: LineIndex = {
    count: 0,
    casemapping,
    ids: new IdSet(),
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
  return line.id > clearMark(state, line.target, clearedThrough) && !index.ids.has(line.id);
}

// Lines arrays being added to without telling their readers, with the count added so far.
const held = new WeakMap<Line[], number>();

// The lines of one conversation the page keeps: several times the 1 000 that opening a
// conversation loads from saved history.
export const conversationLineLimit = 5000;
// Lines a conversation holds past the limit before its oldest leave, together: the server's lines
// are copied once for this many lines rather than for each. More than one answer of the feed
// brings (256 events), so that one answer never trims a conversation that stood at the limit.
export const trimSlack = 500;

// The first line of each log window that a person reads scrolled up from its end, with the number
// of logs that read from it. Lines leaving the page never include it, the lines after it, or the
// line just before it (what the window's first date separator is judged by).
const readFrom = new Map<Line, number>();

// Keeps the lines of the log a person reads from `line` on in the page until the answer is called.
export function holdReadingFrom(line: Line): () => void {
  const raw = toRaw(line);
  readFrom.set(raw, (readFrom.get(raw) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const count = readFrom.get(raw)! - 1;
    if (count > 0) readFrom.set(raw, count);
    else readFrom.delete(raw);
  };
}

// How many of the oldest of `list` (lines in the order the log shows them) leave when `count`
// would: none from a line a person reads from on (`reads` says which held lines `list` holds).
// The log orders lines by their second, so every line of that second or later, wherever it
// stands, stays, and so does the line before the first of them.
function sparing(list: readonly Line[], count: number, reads: (from: Line) => boolean): number {
  for (const from of readFrom.keys()) {
    if (count <= 0) break;
    if (!reads(from)) continue;
    const second = Math.floor(from.at / 1000);
    for (let i = 0; i < count; i++)
      if (Math.floor(list[i].at / 1000) >= second) {
        count = Math.max(0, i - 1);
        break;
      }
  }
  return count;
}

// How many of a conversation's oldest lines (`list`, in order) leave: those past the limit, but
// none from a line a person reads from on.
function leaving(index: LineIndex, key: string, list: readonly Line[]): number {
  return sparing(list, list.length - conversationLineLimit, (from) => foldTarget(index, from.target) === key && list.includes(from));
}

// How many of the oldest lines of a list gathered from several conversations (a feed, in the
// order shown) leave once it has grown past the limit and the slack: none from a line a person
// reads from on.
export function feedLinesLeaving(list: readonly Line[]): number {
  if (list.length <= conversationLineLimit + trimSlack) return 0;
  return sparing(list, list.length - conversationLineLimit, (from) => list.includes(from));
}

// Lets the oldest lines of each conversation that went past the limit (and the slack) leave the
// page, and the index with them. Answers whether any left (the lines were then replaced).
function trimLines(state: ServerState): boolean {
  const plain = toRaw(state);
  const index = indexOf(plain);
  const lists = conversations(index, toRaw(plain.lines));
  const leave = new Map<string, number>();
  for (const [key, list] of lists) {
    if (list.length <= conversationLineLimit + trimSlack) continue;
    const count = leaving(index, key, list);
    if (count > 0) leave.set(key, count);
  }
  if (leave.size === 0) return false;
  const kept: Line[] = [];
  const keptOf = new Map<string, Line[]>();
  for (const key of leave.keys()) keptOf.set(key, []);
  for (const line of toRaw(plain.lines)) {
    const key = foldTarget(index, line.target);
    const left = leave.get(key);
    if (left === undefined) kept.push(line);
    else if (left > 0) {
      leave.set(key, left - 1);
      forget(index, line);
    } else {
      kept.push(line);
      keptOf.get(key)!.push(line);
    }
  }
  for (const [key, list] of keptOf) lists.set(key, list);
  replace(state, kept, index);
  return true;
}

// The list of the conversation a line is about to be appended to, which the append then extends.
function listOf(index: LineIndex, raw: readonly Line[], line: Line): readonly Line[] {
  const lists = conversations(index, raw);
  const key = foldTarget(index, line.target);
  let list = lists.get(key);
  if (!list) lists.set(key, (list = []));
  return list;
}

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
  // Read plainly: a flood adds thousands of lines a second.
  const plain = toRaw(state);
  const index = indexOf(plain);
  if (!admissible(plain, index, line, clearedThrough)) return false;
  if (line.id !== null && line.id < (index.newest.get(foldTarget(index, line.target)) ?? -Infinity)) {
    mergeLines(state, [line], clearedThrough);
    return true;
  }
  const raw = toRaw(state.lines);
  const quiet = held.get(raw);
  // Indexed first: a reader told of the line at once finds the index in step with the lines.
  const list = listOf(index, raw, line);
  append(index, toRaw(line));
  if (quiet !== undefined) {
    raw.push(toRaw(line));
    held.set(raw, quiet + 1);
  } else if (list.length > conversationLineLimit + trimSlack) {
    // The readers hear of the line and of the lines it makes leave at once.
    raw.push(toRaw(line));
    if (!trimLines(state)) announcePushed(state.lines);
  } else state.lines.push(line);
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
    // the length and the items at once. A replaced array was announced when it was put in place,
    // so was one that the conversations past their limit replaced.
    if (quiet > 0 && toRaw(state.lines) === raw && !trimLines(state)) announcePushed(state.lines);
  }
}

const idOf = (line: Line) => line.id ?? Infinity;

// Lines ordered by stored id, unstored ones last, equal ids in their given order. Sorts the list.
function inIdOrder(lines: Line[]): Line[] {
  for (let i = 1; i < lines.length; i++)
    if (idOf(lines[i - 1]) > idOf(lines[i])) return lines.sort((a, b) => (idOf(a) === idOf(b) ? 0 : idOf(a) - idOf(b)));
  return lines;
}

// Lines `from` to `to` of `lines`, to go before the item at position `at`.
interface Insertion {
  at: number;
  lines: readonly Line[];
  from: number;
  to: number;
}

// `lines` with each insertion's lines put before the item at its position, then `tail`. The
// insertions are in order of position. Copied item by item into a list made at its full length:
// one copy, where slices joined together would copy everything twice.
function assemble(lines: readonly Line[], insertions: readonly Insertion[], tail: readonly Line[]): Line[] {
  let length = lines.length + tail.length;
  for (const { from, to } of insertions) length += to - from;
  const out = new Array<Line>(length);
  let to = 0;
  let from = 0;
  const copy = (source: readonly Line[], start: number, end: number) => {
    for (let i = start; i < end; i++) out[to++] = source[i];
  };
  for (const insertion of insertions) {
    copy(lines, from, insertion.at);
    copy(insertion.lines, insertion.from, insertion.to);
    from = insertion.at;
  }
  copy(lines, from, lines.length);
  copy(tail, 0, tail.length);
  return out;
}

// Where rows of one conversation go among its lines (`list`, in order): each before the first
// stored line whose id is greater than its own, else at the end. Other conversations' lines do not
// count: a line arrives by the feed after another conversation's newer saved history, so ids
// across conversations are not in order. `rows` are in id order, so their places only move forward
// and one pass over the list finds them all. Answers the insertions, in order of their place in the
// list; the rows past every line are left out.
function placesIn(list: readonly Line[], rows: readonly Line[]): Insertion[] {
  const insertions: Insertion[] = [];
  let at = 0;
  for (let r = 0; r < rows.length; ) {
    const id = idOf(rows[r]);
    for (; at < list.length; at++) {
      const lineId = list[at].id;
      if (lineId !== null && lineId > id) break;
    }
    if (at === list.length) break;
    // The rows below this line's id go before it: the lines passed are not above the first of them.
    const bound = list[at].id!;
    const from = r;
    while (r < rows.length && idOf(rows[r]) < bound) r++;
    insertions.push({ at, lines: rows, from, to: r });
  }
  return insertions;
}

// Saved rows merged by id: each new row goes before the first line of its conversation whose id
// is greater than its own, or at the end; rows that fall into the same gap are ordered by id, as
// inserting them one by one would order them. Rows already shown (before this merge) or cleared
// are left out. Rows that all go at the end are appended in place; otherwise the server's lines are
// copied anew with the rows in their places, and the changed conversations' lists with them.
export function mergeLines(state: ServerState, rows: readonly Line[], clearedThrough = 0): void {
  const index = indexOf(state);
  // The rows to add, as plain records: those of each conversation that go among its lines, and
  // those newer than all its lines. What is read per conversation is read once per run of rows.
  const among = new Map<string, Line[]>();
  const newer: Line[] = [];
  let target: string | null = null;
  let folded = "";
  let mark = 0;
  let newest = -Infinity;
  let conversation: Line[] | undefined;
  for (const row of rows) {
    if (row.target !== target) {
      target = row.target;
      folded = foldTarget(index, target);
      mark = clearMark(state, target, clearedThrough);
      newest = index.newest.get(folded) ?? -Infinity;
      conversation = among.get(folded);
    }
    if (row.id !== null && (row.id <= mark || index.ids.has(row.id))) continue;
    if (idOf(row) > newest) newer.push(toRaw(row));
    else if (conversation) conversation.push(toRaw(row));
    else among.set(folded, (conversation = [toRaw(row)]));
  }
  inIdOrder(newer);
  const raw = toRaw(state.lines);
  if (among.size === 0) {
    // Everything new is newer than what its conversation shows: append in place, telling the
    // readers once.
    for (const line of newer) {
      raw.push(line);
      append(index, line);
    }
    if (newer.length > 0 && !held.has(raw) && !trimLines(state)) announcePushed(state.lines);
    return;
  }
  const lists = conversations(index, raw);
  const insertions: Insertion[] = [];
  for (const [key, added] of among) {
    const list = lists.get(key)!;
    const places = placesIn(list, inIdOrder(added));
    // The same places in the server's lines: the lines before which rows go, found in order.
    let at = 0;
    for (const place of places) {
      at = raw.indexOf(list[place.at], at);
      insertions.push({ ...place, at });
    }
    lists.set(key, assemble(list, places, newer.filter((row) => foldTarget(index, row.target) === key)));
    // None of these is the newest of its conversation.
    let readable = index.readable.get(key) ?? 0;
    for (const row of added) {
      noteIds(index, row);
      if (fromOthers(row) && row.at > readable) readable = row.at;
    }
    if (readable > 0) index.readable.set(key, readable);
  }
  for (const row of newer) {
    const key = foldTarget(index, row.target);
    note(index, row, key);
    if (!among.has(key)) listLine(lists, key, row);
  }
  if (among.size > 1) insertions.sort((a, b) => a.at - b.at);
  replace(state, assemble(raw, insertions, newer), index);
  trimLines(state);
}

// Puts a new lines array in place and carries the index over to it, before the readers hear of
// it: they read the index.
function replace(state: ServerState, lines: Line[], index: LineIndex): void {
  index.count = lines.length;
  indexes.set(lines, index);
  state.lines = lines;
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
  if (storedId !== null && index.ids.has(storedId)) {
    // Redactions are rare, and mostly of recent lines: looked for from the newest.
    const raw = toRaw(state.lines);
    for (let i = raw.length - 1; i >= 0; i--)
      if (raw[i].id === storedId) {
        found.add(raw[i]);
        break;
      }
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
  return conversations(indexOf(state), toRaw(state.lines)).get(foldName(state, name));
}

// The newest stored id among the conversation's lines; null when none of them is stored.
export function newestStoredId(state: ServerState, name: string): number | null {
  return indexOf(state).newest.get(foldName(state, name)) ?? null;
}

// Whether any of these rows' stored ids is shown, leaving out the ids in `besides`.
export function showsAny(state: ServerState, rows: readonly { id: number | null }[], besides?: IdSet): boolean {
  const { ids } = indexOf(state);
  return rows.some((row) => row.id !== null && ids.has(row.id) && !besides?.has(row.id));
}

// Whether a line with this stored id is shown.
export function hasLine(state: ServerState, id: number): boolean {
  return indexOf(state).ids.has(id);
}
