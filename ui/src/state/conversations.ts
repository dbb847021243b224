// Opening, joining, reading, clearing, closing and leaving conversations, and the WHOIS dialog.
// pendingChannel and pendingPart keep a second join or leave on one server from starting while
// one is pending; readSent keeps repeated reads from sending the same read marker twice.

import { toRaw } from "vue";
import { api } from "@/bridge/commands";
import { failureText } from "@/bridge/transport";
import { isQueryTarget, withoutBuffer } from "@/lib/text/names";
import { whoisEndCodes, whoisLines } from "@/lib/text/whois";
import { internals, serverState, type AppState } from "@/state/appState";
import { openBuffer, selectServer } from "@/state/follow";
import { foldName, keepLines, lastReadable, sameName } from "@/state/lines";
import type { ServerState } from "@/state/serverState";

export const connectFirstText = "Connect before joining a channel.";
export const joinPendingText = "Wait for the current join to finish.";

// The listed display form of a conversation; a name not listed yet is appended first.
export function listConversation(state: ServerState, name: string): string {
  const listed = state.channels.find((entry) => sameName(state, entry, name));
  if (listed !== undefined) return listed;
  state.channels.push(name);
  return name;
}

// Appends the stored conversations that are neither hidden nor listed ("*" is never listed).
export function listStored(state: ServerState, names: readonly string[]): void {
  for (const name of names) {
    if (name === "*" || state.hidden.includes(foldName(state, name))) continue;
    listConversation(state, name);
  }
}

function removeKey(list: string[], key: string): void {
  const at = list.indexOf(key);
  if (at >= 0) list.splice(at, 1);
}

// Un-hides a conversation and tells the store it is open, every time.
export async function showBuffer(_store: AppState, serverId: number, state: ServerState, name: string): Promise<void> {
  removeKey(state.hidden, foldName(state, name));
  try {
    await api.set_buffer_closed({ id: serverId, buffer: name, closed: false });
  } catch (failure) {
    state.error = failureText(failure);
  }
}

export async function hideBuffer(store: AppState, serverId: number, state: ServerState, name: string): Promise<void> {
  markSeen(store, serverId, name);
  const next = withoutBuffer(state.channels, state.channel, name, state.casemapping);
  state.channels = next.channels;
  state.channel = next.open;
  const key = foldName(state, name);
  if (!state.hidden.includes(key)) state.hidden.push(key);
  // The conversation stays hidden in this window even when the store cannot record it.
  const recorded = api.set_buffer_closed({ id: serverId, buffer: name, closed: true }).catch((failure: unknown) => {
    state.error = failureText(failure);
  });
  // A conversation hidden while its server's Status view (or a feed) is shown leaves that view
  // shown: the next conversation is only made the one to come back to.
  const keepView = store.selectedId === serverId && store.view !== "buffer";
  if (next.open !== "") await openBuffer(store, serverId, state, next.open, !keepView);
  else if (store.selectedId === serverId) store.view = "status";
  await recorded;
}

export async function openConversation(store: AppState, serverId: number, name: string): Promise<void> {
  const state = serverState(store, serverId);
  const listed = state.channels.find((entry) => sameName(state, entry, name));
  void showBuffer(store, serverId, state, name);
  if (listed === undefined) state.channels.push(name);
  if (store.selectedId !== serverId) await selectServer(store, serverId, listed ?? name);
  await openBuffer(store, serverId, state, listed ?? name, true);
}

export async function openQuery(store: AppState, serverId: number, nick: string): Promise<void> {
  if (!store.connections.has(serverId) || !isQueryTarget(nick)) return;
  await openConversation(store, serverId, nick);
}

// The display form under which the channel is joined, if it is.
export function joinedName(state: ServerState, channel: string): string | undefined {
  return state.joined.find((name) => sameName(state, name, channel));
}

// Opens a channel the server already has joined (a second JOIN would get no answer at all),
// selecting its server first. False when the channel is not joined.
export async function openJoined(store: AppState, serverId: number, state: ServerState, channel: string): Promise<boolean> {
  const joined = joinedName(state, channel);
  if (joined === undefined) return false;
  if (store.selectedId !== serverId) await selectServer(store, serverId, joined);
  await openBuffer(store, serverId, state, joined, true);
  return true;
}

// How long a join may wait for the server's joined or refusal before joins are free again.
export const joinAnswerMs = 30_000;
export const joinUnansweredText = (channel: string) => `The server did not answer the request to join ${channel}.`;

const joinWaits = new WeakMap<ServerState, ReturnType<typeof setTimeout>>();

// Marks the join of a channel as pending. A server that never answers it does not hold every
// later join back: after a while the wait ends with a sentence; a late joined event still opens
// the channel as usual.
export function setPendingJoin(store: AppState, state: ServerState, channel: string): void {
  const own = internals(store);
  const key = toRaw(state);
  const forget = (timer: ReturnType<typeof setTimeout>) => {
    clearTimeout(timer);
    own.timers = own.timers.filter((t) => t !== timer);
  };
  const earlier = joinWaits.get(key);
  if (earlier !== undefined) forget(earlier);
  state.pendingChannel = channel;
  const timer = setTimeout(() => {
    forget(timer);
    joinWaits.delete(key);
    if (state.pendingChannel !== channel) return;
    state.pendingChannel = "";
    state.error = joinUnansweredText(channel);
  }, joinAnswerMs);
  joinWaits.set(key, timer);
  own.timers.push(timer);
}

// Answers the empty text once the join was sent or the joined channel opened, else the sentence
// to show.
export async function join(store: AppState, serverId: number, channel: string, key = ""): Promise<string> {
  const state = store.connections.get(serverId);
  if (!state) return connectFirstText;
  const name = channel.trim();
  if (await openJoined(store, serverId, state, name)) return "";
  if (state.pendingChannel !== "") return joinPendingText;
  setPendingJoin(store, state, name);
  try {
    await api.join_channel({ id: serverId, channel: name, key });
    state.error = "";
    return "";
  } catch (failure) {
    state.pendingChannel = "";
    return failureText(failure);
  }
}

export async function joinListed(store: AppState, serverId: number, channel: string): Promise<string> {
  const answer = await join(store, serverId, channel);
  if (answer === "" && store.selectedId !== serverId) await selectServer(store, serverId);
  return answer;
}

// Sends a read marker for the newest line from others not yet reported (never for the status
// buffer, only while connected) and clears the conversation's flags.
export function markSeen(store: AppState, serverId: number, name: string): void {
  const state = store.connections.get(serverId);
  if (!state) return;
  const key = foldName(state, name);
  const newest = lastReadable(state, key);
  if (name !== "*" && state.status === "connected" && newest > (state.readSent[key] ?? 0)) {
    state.readSent[key] = newest;
    api.mark_read({ id: serverId, target: name, time: newest }).catch(() => {});
  }
  removeKey(state.unread, key);
  removeKey(state.mentions, key);
}

export async function clearConversation(store: AppState, serverId: number, name: string): Promise<void> {
  const state = store.connections.get(serverId);
  if (!state) return;
  try {
    const answer = await api.clear_buffer({ id: serverId, buffer: name });
    const through = answer?.throughId ?? 0;
    const key = foldName(state, name);
    state.cleared[key] = through;
    keepLines(state, (line) => foldName(state, line.target) !== key || (line.id !== null && line.id > through));
  } catch (failure) {
    state.error = failureText(failure);
  }
}

// The channels of one /part beside the pending one (keyed by the plain server state, folded names):
// the server's answer for each closes its conversation as it does the pending one's.
const leavesAsked = new WeakMap<ServerState, Set<string>>();

export function askLeave(state: ServerState, channel: string): void {
  const raw = toRaw(state);
  let asked = leavesAsked.get(raw);
  if (asked === undefined) leavesAsked.set(raw, (asked = new Set()));
  asked.add(foldName(state, channel));
}

// Whether the user asked to leave the channel (the pending leave aside); the request is answered.
export function leaveAnswered(state: ServerState, channel: string): boolean {
  return leavesAsked.get(toRaw(state))?.delete(foldName(state, channel)) ?? false;
}

export function forgetLeaves(state: ServerState): void {
  leavesAsked.delete(toRaw(state));
}

// Closes the conversation awaiting confirmation: leaves a joined channel (the left event hides
// it), hides anything else.
export async function confirmClose(store: AppState, serverId: number, state: ServerState): Promise<void> {
  const name = state.closeConfirm;
  if (name === "" || state.pendingPart !== "") return;
  state.closeConfirm = "";
  if (state.status === "connected" && state.joined.some((entry) => sameName(state, entry, name))) {
    state.pendingPart = name;
    state.error = "";
    try {
      await api.part_channel({ id: serverId, channel: name, reason: "" });
    } catch (failure) {
      if (sameName(state, state.pendingPart, name)) state.pendingPart = "";
      state.error = failureText(failure);
    }
    return;
  }
  await hideBuffer(store, serverId, state, name);
}

export async function openWhois(store: AppState, serverId: number, nick: string): Promise<void> {
  store.ui.whois = { serverId, nick, lines: [], done: false };
  const record = store.ui.whois;
  try {
    await api.whois({ id: serverId, nickname: nick });
  } catch (failure) {
    record.lines.push({ label: "", text: failureText(failure) });
    record.done = true;
  }
}

// Adds the lines of one WHOIS reply to the open WHOIS record when it asked about this nickname.
export function addWhoisLines(
  store: AppState,
  serverId: number,
  state: ServerState,
  nickname: string,
  code: number,
  params: readonly string[],
): void {
  const record = store.ui.whois;
  if (!record || record.done || record.serverId !== serverId || !sameName(state, record.nick, nickname)) return;
  record.lines.push(...whoisLines(code, params));
  if (whoisEndCodes.includes(code)) record.done = true;
}

export interface ConversationActions {
  join(serverId: number, channel: string, key?: string): Promise<string>;
  joinListed(serverId: number, channel: string): Promise<string>;
  confirmClose(serverId: number, state?: ServerState): Promise<void>;
  markSeen(serverId: number, name: string): void;
  clearConversation(serverId: number, name: string): Promise<void>;
  openWhois(serverId: number, nick: string): Promise<void>;
  openQuery(serverId: number, nick: string): Promise<void>;
  openConversation(serverId: number, name: string): Promise<void>;
}

export function installConversations(store: AppState): void {
  const actions: ConversationActions = {
    join: (id, channel, key) => join(store, id, channel, key),
    joinListed: (id, channel) => joinListed(store, id, channel),
    confirmClose: (id, state) => {
      const found = state ?? store.connections.get(id);
      return found ? confirmClose(store, id, found) : Promise.resolve();
    },
    markSeen: (id, name) => markSeen(store, id, name),
    clearConversation: (id, name) => clearConversation(store, id, name),
    openWhois: (id, nick) => openWhois(store, id, nick),
    openQuery: (id, nick) => openQuery(store, id, nick),
    openConversation: (id, name) => openConversation(store, id, name),
  };
  Object.assign(store, actions);
}
