// Lines the user sent to a server that echoes them back. Such a line is shown when its echo comes;
// until then it waits here. When the session it went out on ends first (a link that went silent,
// a disconnection), the echo will never come: each line still waiting is then shown in its
// conversation marked as not confirmed by the server, so that what the user wrote is not lost and
// can be sent again by hand. Nothing is sent again by itself: the server may have received it.
//
// A line the server refuses (an error naming its target: no such nick, cannot send to channel)
// gets no echo either: it is shown marked at once, beside the server's reason in the error.
//
// These marked lines are the page's own: they are not stored, and they go when sent again, when
// their conversation is cleared, or when the echo turns up after all (a bouncer or the server's
// history plays it back after the reconnection).

import { toRaw } from "vue";
import type { AppState } from "@/state/appState";
import { listConversation } from "@/state/conversations";
import { stripFormatting } from "@/lib/text/notifications";
import { addLine, foldName, keepLines, sameName } from "@/state/lines";
import type { Line, ServerState } from "@/state/serverState";

export const unconfirmedText = "Not confirmed by the server. It may not have been delivered.";

// An echo played back later carries the server's time of the line; one older than this before
// the line was sent is an earlier line with the same text.
const replaySlackMs = 60_000;

export interface AwaitedEcho {
  target: string;
  text: string;
  sender: string;
  at: number;
  // The send command answered that the server will echo the line.
  answered: boolean;
  // Its session ended, or the server refused it, before the send command answered: it is marked
  // once the answer says it went out.
  stranded: boolean;
}

// Keyed by the plain server state: the lines waiting for their echo, oldest first, and the marked
// lines shown.
const waiting = new WeakMap<ServerState, AwaitedEcho[]>();
const marked = new WeakMap<ServerState, Set<Line>>();

function listOf<K extends object, V>(map: WeakMap<K, V>, key: K, make: () => V): V {
  let found = map.get(key);
  if (found === undefined) map.set(key, (found = make()));
  return found;
}

// Notes a line about to be sent; called before the send, as the echo can come before the answer.
export function awaitEcho(state: ServerState, target: string, text: string): AwaitedEcho {
  const entry: AwaitedEcho = { target, text, sender: state.nickname, at: Date.now(), answered: false, stranded: false };
  listOf(waiting, toRaw(state), () => []).push(entry);
  return entry;
}

function forget(state: ServerState, entry: AwaitedEcho): boolean {
  const list = waiting.get(toRaw(state));
  const at = list ? list.indexOf(entry) : -1;
  if (at >= 0) list!.splice(at, 1);
  return at >= 0;
}

// The send command's answer, or null when nothing went out (a failure, a refusal, the split
// question). A line the server will not echo is shown by the sender itself; one whose session
// ended while the answer was on its way is shown marked at once.
export function sendAnswered(
  store: AppState,
  serverId: number,
  state: ServerState,
  entry: AwaitedEcho,
  answer: { sender: string; echoed: boolean } | null,
): void {
  if (answer === null || !answer.echoed) {
    forget(state, entry);
    return;
  }
  entry.answered = true;
  entry.sender = answer.sender;
  if (entry.stranded && forget(state, entry)) mark(store, serverId, state, entry);
}

// Errors a server answers a message with when it does not pass it on, naming the message's target
// first: no such nick or channel, cannot send to the channel, too many targets, an account or
// the recipient's leave needed, no CTCP there, the recipient ignores unknown senders.
const refusalCodes = new Set([401, 403, 404, 407, 477, 486, 492, 531, 716]);

// The waiting line an own message arrived for: the oldest one with its text; else the oldest one
// with its text once formatting codes are taken out of both (a server may strip colours and bold
// from messages); else, for a live echo, the oldest line of this session waiting in the
// conversation (a server may also change words): the server reads and echoes a link's lines in
// order. A message played back from history only matches by text.
function echoed(plain: ServerState, list: AwaitedEcho[], conversation: string, text: string, replayed: boolean): number {
  const here = (entry: AwaitedEcho) => sameName(plain, entry.target, conversation);
  const exact = list.findIndex((entry) => entry.text === text && here(entry));
  if (exact >= 0) return exact;
  const bare = stripFormatting(text);
  const stripped = list.findIndex((entry) => here(entry) && stripFormatting(entry.text) === bare);
  if (stripped >= 0 || replayed) return stripped;
  return list.findIndex((entry) => here(entry) && !entry.stranded);
}

// An own message arrived for this conversation: it confirms the line waiting for it, or else takes
// the place of a marked line with its text (the echo played back later). The server reads a
// link's lines in order, so the lines that went out on this session before the confirmed one have
// reached it too, also where their echo came back with other text: they no longer wait.
export function ownMessageArrived(state: ServerState, conversation: string, text: string, time: number | null, replayed = false): void {
  const plain = toRaw(state);
  const list = waiting.get(plain);
  const at = list ? echoed(plain, list, conversation, text, replayed) : -1;
  if (at >= 0) {
    const earlier = list!.slice(0, at).filter((entry) => !entry.answered || entry.stranded);
    list!.splice(0, at + 1, ...earlier);
    return;
  }
  const shown = marked.get(plain);
  if (!shown || shown.size === 0) return;
  const bare = stripFormatting(text);
  for (const line of shown) {
    if (stripFormatting(line.text) !== bare || !sameName(plain, line.target, conversation)) continue;
    if (time !== null && time < line.at - replaySlackMs) continue;
    shown.delete(line);
    if (!toRaw(plain.lines).includes(line)) continue; // cleared meanwhile
    forgetMarked(state, line);
    return;
  }
}

// The server answered with an error: when it refuses a message to a target a line of this session
// waits for, the oldest such line is shown marked now (or once its send is answered), as no echo
// will come for it. The error itself is shown as any server error.
export function serverRefused(store: AppState, serverId: number, state: ServerState, code: number, target: string): void {
  if (!refusalCodes.has(code) || target === "") return;
  const list = waiting.get(toRaw(state));
  const at = list ? list.findIndex((entry) => !entry.stranded && sameName(state, entry.target, target)) : -1;
  if (at < 0) return;
  const entry = list![at];
  if (!entry.answered) {
    entry.stranded = true;
    return;
  }
  list!.splice(at, 1);
  mark(store, serverId, state, entry);
}

// The session the lines went out on has ended: every line the server was to echo is shown marked;
// one whose send has not been answered yet is marked when the answer says it went out.
export function strandAwaited(store: AppState, serverId: number, state: ServerState): void {
  const list = waiting.get(toRaw(state));
  if (!list || list.length === 0) return;
  const answered = list.filter((entry) => entry.answered);
  const open = list.filter((entry) => !entry.answered);
  for (const entry of open) entry.stranded = true;
  waiting.set(toRaw(state), open);
  for (const entry of answered) mark(store, serverId, state, entry);
}

function mark(store: AppState, serverId: number, state: ServerState, entry: AwaitedEcho): void {
  const line: Line = { id: null, sender: entry.sender, target: entry.target, text: entry.text, at: entry.at, sent: true, unconfirmed: true };
  const conversation = listConversation(state, entry.target);
  const key = foldName(state, conversation);
  const hidden = state.hidden.indexOf(key);
  if (hidden >= 0) state.hidden.splice(hidden, 1);
  addLine(state, line);
  listOf(marked, toRaw(state), () => new Set()).add(toRaw(line));
  const onScreen = toRaw(store).selectedId === serverId && store.view === "buffer" && sameName(state, state.channel, conversation);
  if (!onScreen && !state.unread.includes(key)) state.unread.push(key);
}

// Takes a marked line out of the log (it was sent again, or its echo came after all).
export function forgetMarked(state: ServerState, line: Line): void {
  const raw = toRaw(line);
  marked.get(toRaw(state))?.delete(raw);
  keepLines(state, (kept) => kept !== raw);
}
