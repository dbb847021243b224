// Sending what the user typed, saving drafts and sending typing notices.
// One send per server runs at a time (state.sending); a draft is cleared or replaced only while it
// still holds the text that was sent, so text typed during a send is never lost.

import { toRaw } from "vue";
import { api } from "@/bridge/commands";
import type { SendResult } from "@/bridge/records";
import { failureText } from "@/bridge/transport";
import { parseCommand, splitLines, type Action } from "@/lib/input/inputLanguage";
import { canSend, draftText, isChannelName, isQueryTarget } from "@/lib/text/names";
import { nextTypingState, type LastTyping } from "@/lib/input/typing";
import { internals, type AppState, type DraftSave } from "@/state/appState";
import { askLeave, hideBuffer, joinedName, leaveAnswered, openJoined, setPendingJoin, showBuffer } from "@/state/conversations";
import { openBuffer } from "@/state/follow";
import { addLine, foldName, sameName } from "@/state/lines";
import type { Line, ServerState } from "@/state/serverState";
import { awaitEcho, forgetMarked, sendAnswered } from "@/state/unconfirmed";

export const sentNotStoredText = "Message sent, but it could not be saved locally. Do not resend it.";
export const draftFailedText = "Could not save this draft. Keep kivo open and copy it before closing.";
export const flushBoundMs = 2000;

// A refusal raised by `send` itself; shown as "Error: " and its sentence.
class Refusal extends Error {}
const refuse = (sentence: string): never => {
  throw new Refusal(sentence);
};

// Coalesces the saves of one conversation's draft: one `save_draft` in flight per server and
// folded name, the newest text saved next.
export function saveDraft(store: AppState, serverId: number, conversation: string, text: string, state: ServerState): void {
  const saves = internals(store).draftSaves;
  const key = `${serverId}:${foldName(state, conversation)}`;
  const value = draftText(text);
  const running = saves.get(key);
  if (running) {
    running.value = value;
    running.version++;
    return;
  }
  const entry: DraftSave = { value, version: 0, done: Promise.resolve() };
  saves.set(key, entry);
  entry.done = (async () => {
    try {
      for (;;) {
        const version = entry.version;
        await api.save_draft({ id: serverId, buffer: conversation, text: entry.value });
        if (entry.version === version) break;
      }
    } catch {
      state.error = draftFailedText;
    } finally {
      saves.delete(key);
    }
  })();
}

// Completes when every draft save now in flight has ended, or after two seconds.
export function flushDrafts(store: AppState): Promise<void> {
  const running = [...internals(store).draftSaves.values()].map((entry) => entry.done);
  if (running.length === 0) return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, flushBoundMs)));
  return Promise.race([Promise.all(running).then(() => {}), bound]).finally(() => clearTimeout(timer));
}

interface Sending {
  store: AppState;
  id: number;
  state: ServerState;
  conversation: string;
  input: string;
  split: boolean;
  storageFailed: boolean;
  partial: string;
}

function requireConnected(job: Sending, sentence: string): void {
  if (job.state.status !== "connected") refuse(sentence);
}

// Sends one message (`send` answers null when nothing went out and the user is asked to split)
// and adds the line the user sent unless the server echoes it: then the echo shows it, or, when
// the session ends before the echo comes, the line is shown as not confirmed.
async function sendNoted(job: Sending, target: string, text: string, send: () => Promise<SendResult | null>): Promise<SendResult | null> {
  const { store, id, state } = job;
  const awaited = awaitEcho(state, target, text);
  let answer: SendResult | null;
  try {
    answer = await send();
  } catch (failure) {
    sendAnswered(store, id, state, awaited, null);
    throw failure;
  }
  sendAnswered(store, id, state, awaited, answer && { sender: answer[2], echoed: answer[3] });
  if (!answer) return null;
  const [storedId, failed, sender, echoed] = answer;
  if (failed) job.storageFailed = true;
  if (!echoed) addLine(state, { id: storedId, sender, target, text, at: Date.now(), sent: true }, internals(store).clearedThrough);
  return answer;
}

const sendOne = (job: Sending, target: string, text: string) =>
  sendNoted(job, target, text, () => api.send_message({ id: job.id, target, text }));

// Several lines as one message; null when the server cannot take them as one.
const sendAsOne = (job: Sending, target: string, lines: string[]) =>
  sendNoted(job, target, lines.join("\n"), () => api.send_multiline({ id: job.id, target, lines }));

function draftStillSent(job: Sending): boolean {
  return job.conversation !== "" && job.state.drafts[foldName(job.state, job.conversation)] === job.input;
}

function setDraft(job: Sending, text: string): void {
  job.state.drafts[foldName(job.state, job.conversation)] = text;
  saveDraft(job.store, job.id, job.conversation, text, job.state);
}

// Answers false when the user is asked first whether to split the message.
async function sendMessage(job: Sending, action: Extract<Action, { type: "message" | "query" }>): Promise<boolean> {
  const { store, id, state } = job;
  let target = job.conversation;
  if (action.type === "query") {
    target = action.target;
    if (isChannelName(target)) {
      if (action.text === "") refuse("Enter a message for the channel.");
    } else {
      if (!isQueryTarget(target)) refuse("Enter one valid nickname.");
      target = state.channels.find((name) => sameName(state, name, target)) ?? target;
      void showBuffer(store, id, state, target);
      if (!state.channels.some((name) => sameName(state, name, target))) state.channels.push(target);
      if (!(await openBuffer(store, id, state, target, true))) refuse("Could not open this conversation yet. Try again.");
    }
  }
  const lines = splitLines(action.text);
  if (lines.length === 0) {
    if (action.type === "message") refuse("Enter a message.");
    return true;
  }
  if (target === "") refuse("Open a channel or conversation to send messages.");
  if (!canSend(state.status, target, state.joined, state.casemapping)) refuse("Connect and join the channel before sending.");
  if (lines.length > 1 && !job.split) {
    if ((await sendAsOne(job, target, lines)) === null) {
      store.ui.splitConfirm = { count: lines.length, serverId: id, buffer: job.conversation, text: job.input };
      return false;
    }
    return true;
  }
  for (let k = 0; k < lines.length; k++) {
    try {
      await sendOne(job, target, lines[k]);
    } catch (failure) {
      if (k > 0 && draftStillSent(job)) setDraft(job, lines.slice(k).join("\n"));
      throw failure;
    }
  }
  return true;
}

async function sendJoin(job: Sending, channels: { channel: string; key: string }[]): Promise<void> {
  const { id, state } = job;
  requireConnected(job, "Connect before joining a channel.");
  // Channels already joined are not asked for again (the server would not answer): alone they
  // open the first of them, beside new ones only the new ones are joined.
  const fresh = channels.filter(({ channel }) => joinedName(state, channel) === undefined);
  if (fresh.length === 0) {
    await openJoined(job.store, id, state, channels[0].channel);
    return;
  }
  if (state.pendingChannel !== "") refuse("Wait for the current join to finish.");
  setPendingJoin(job.store, state, fresh[0].channel);
  for (const [at, { channel, key }] of fresh.entries()) {
    try {
      await api.join_channel({ id, channel, key });
    } catch (failure) {
      if (at === 0) {
        state.pendingChannel = "";
        throw failure;
      }
      job.partial = `${channel}: ${failureText(failure)}`;
      return;
    }
  }
}

async function sendToAll(job: Sending, text: string): Promise<void> {
  const { state } = job;
  if (state.status !== "connected" || state.joined.length === 0) refuse("Join a channel before using /ame.");
  const failed: string[] = [];
  let last: unknown = null;
  // Judged against the channels it goes to: the joined list may change while the sends run.
  const channels = [...state.joined].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const channel of channels) {
    try {
      await sendOne(job, channel, text);
    } catch (failure) {
      failed.push(channel);
      last = failure;
    }
  }
  if (failed.length === channels.length) throw last;
  if (failed.length > 0) job.partial = `Not sent to ${failed.join(", ")}.`;
}

async function sendIgnore(job: Sending, action: Extract<Action, { type: "ignore" | "unignore" }>): Promise<void> {
  const { store, id } = job;
  const scope = action.channel || (store.selected?.name ?? "");
  if (action.type === "unignore") {
    await api.remove_ignore({ id, nick: action.nick, channel: action.channel });
    store.info = { title: "Unignored", description: `${action.nick} in ${scope}` };
  } else if (action.nick !== "") {
    await api.add_ignore({ id, nick: action.nick, channel: action.channel });
    store.info = { title: "Ignored", description: `${action.nick} in ${scope}` };
  } else {
    const list = await api.list_ignores({ id });
    store.info =
      list.length === 0
        ? { title: "Nothing ignored" }
        : { title: "Ignored", description: list.map((entry) => (entry.channel ? `${entry.channel} ${entry.nick}` : entry.nick)).join("\n") };
  }
}

// Leaves the channels named, else the open conversation: a channel is left, a private
// conversation closed. The first channel is the pending leave; the others are asked for beside it.
async function sendPart(job: Sending, named: string[], reason: string): Promise<void> {
  const { store, id, state, conversation } = job;
  let channels = named;
  if (channels.length === 0) {
    if (conversation === "") refuse("Open a channel or conversation to leave it.");
    if (!isChannelName(conversation)) {
      await hideBuffer(store, id, state, conversation);
      return;
    }
    channels = [conversation];
  }
  for (const channel of channels)
    if (state.status !== "connected" || joinedName(state, channel) === undefined)
      refuse(named.length === 0 ? "You are not joined to this channel." : `You are not joined to ${channel}.`);
  if (state.pendingPart !== "") refuse("Wait for the current leave request to finish.");
  state.pendingPart = channels[0];
  for (const channel of channels.slice(1)) askLeave(state, channel);
  for (const [at, channel] of channels.entries()) {
    try {
      await api.part_channel({ id, channel, reason });
    } catch (failure) {
      for (const unsent of channels.slice(at + 1)) leaveAnswered(state, unsent);
      if (at === 0) {
        if (sameName(state, state.pendingPart, channel)) state.pendingPart = "";
        throw failure;
      }
      leaveAnswered(state, channel);
      job.partial = `${channel}: ${failureText(failure)}`;
      return;
    }
  }
}

// Commands that go to the server as they are.
async function sendCommand(job: Sending, action: Extract<Action, { type: "topic" | "names" | "ctcp" | "notice" | "raw" | "whois" }>) {
  const { store, id, conversation } = job;
  requireConnected(job, "Connect before sending commands to the server.");
  switch (action.type) {
    case "whois":
      void store.openWhois(id, action.nickname);
      return;
    case "topic": {
      const channel = action.channel || (isChannelName(conversation) ? conversation : refuse("Open a channel to see or change its topic."));
      await api.set_topic({ id, channel, topic: action.text });
      return;
    }
    case "names": {
      const channel = action.channel || (isChannelName(conversation) ? conversation : refuse("Use /names in a channel, or followed by one channel."));
      await api.send_raw({ id, line: `NAMES ${channel}` });
      return;
    }
    case "ctcp":
      await api.send_ctcp({ id, target: action.target, command: action.command, params: action.params });
      return;
    case "notice":
      await api.send_notice({ id, target: action.target, text: action.text });
      return;
    case "raw":
      await api.send_raw({ id, line: action.line });
  }
}

// Carries out one action; false when nothing went out yet because the user is asked to split.
async function carryOut(job: Sending, action: Exclude<Action, { type: "error" }>): Promise<boolean> {
  const { store, id, state, conversation } = job;
  switch (action.type) {
    case "message":
    case "query":
      return sendMessage(job, action);
    case "join":
      await sendJoin(job, action.channels);
      break;
    case "nick":
      requireConnected(job, "Connect before changing your nickname.");
      await api.change_nickname({ id, nickname: action.nickname });
      break;
    case "setname":
      requireConnected(job, "Connect before changing your real name.");
      await api.set_realname({ id, realname: action.realname });
      break;
    case "clear":
      if (conversation === "") refuse("Open a conversation to clear it.");
      store.ui.clearBuffer = { serverId: id, buffer: conversation };
      break;
    case "list":
      await (store.openChannels as (id: number, query: string) => unknown)(id, action.query);
      break;
    case "quit":
      if (!state.started) refuse("This server is not connected.");
      await (store.disconnect as (id: number, reason: string) => unknown)(id, action.reason);
      break;
    case "ame":
      await sendToAll(job, action.text);
      break;
    case "ignore":
    case "unignore":
      await sendIgnore(job, action);
      break;
    case "part":
      await sendPart(job, action.channels, action.reason);
      break;
    default:
      await sendCommand(job, action);
  }
  return true;
}

function clearSentDraft(job: Sending): void {
  if (job.conversation !== "") {
    if (draftStillSent(job)) setDraft(job, "");
    return;
  }
  const drafts = internals(job.store).statusDrafts;
  if (drafts.get(job.id) === job.input) drafts.set(job.id, "");
}

export async function send(store: AppState, split = false): Promise<void> {
  const id = store.selectedId;
  const state = id === null ? undefined : store.connections.get(id);
  if (id === null || !state || store.isArchived || state.sending) return;
  const conversation = store.activeBuffer;
  const input = store.messageInput;
  state.error = "";
  const action = parseCommand(input, conversation !== "" && !isChannelName(conversation) ? conversation : "");
  if (action.type === "error") {
    state.error = action.message;
    return;
  }
  state.sending = true;
  const job: Sending = { store, id, state, conversation, input, split, storageFailed: false, partial: "" };
  try {
    if (!(await carryOut(job, action))) return;
    clearSentDraft(job);
    if (job.storageFailed) state.error = sentNotStoredText;
    if (job.partial !== "") state.error = job.partial;
  } catch (failure) {
    state.error = failure instanceof Refusal ? `Error: ${failure.message}` : failureText(failure);
  } finally {
    state.sending = false;
  }
}

export const notOneMessageText = "These lines cannot be sent as one message on this server. Copy them to send them one by one.";

// Sends a line that was not confirmed by the server again, as a new message; once it went out the
// marked line goes (the new one shows as any sent line does).
export async function sendAgain(store: AppState, line: Line): Promise<void> {
  const raw = toRaw(line);
  let found: [number, ServerState] | undefined;
  for (const [id, state] of store.connections) if (toRaw(state.lines).includes(raw)) found = [id, state];
  if (!found) return;
  const [id, state] = found;
  if (state.sending) return;
  state.error = "";
  state.sending = true;
  const job: Sending = { store, id, state, conversation: line.target, input: line.text, split: false, storageFailed: false, partial: "" };
  try {
    if (!canSend(state.status, line.target, state.joined, state.casemapping)) refuse("Connect and join the channel before sending.");
    const lines = line.text.split("\n");
    if (lines.length === 1) await sendOne(job, line.target, line.text);
    else if ((await sendAsOne(job, line.target, lines)) === null) refuse(notOneMessageText);
    forgetMarked(state, line);
    if (job.storageFailed) state.error = sentNotStoredText;
  } catch (failure) {
    state.error = failure instanceof Refusal ? `Error: ${failure.message}` : failureText(failure);
  } finally {
    state.sending = false;
  }
}

export type SplitRecord = NonNullable<AppState["ui"]["splitConfirm"]>;

// Sends the lines one by one once the user agreed, while nothing changed since the question.
export function confirmSplit(store: AppState, record: SplitRecord): Promise<void> {
  if (store.selectedId !== record.serverId || store.activeBuffer !== record.buffer || store.messageInput !== record.text)
    return Promise.resolve();
  return send(store, true);
}

export const typingRepeatMs = 3500;
export const typingPauseMs = 5000;

// The typing notices the input bar sends: one per edit as `nextTypingState` decides, "paused"
// after five quiet seconds, "done" to the old target when another conversation opens.
export function typingNotices(store: AppState) {
  let last: LastTyping = { state: null, at: 0, id: null, target: "" };
  let pause: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (pause !== null) clearTimeout(pause);
    pause = null;
  };
  const post = (id: number, target: string, state: "active" | "paused" | "done") => {
    last = { state, at: Date.now(), id, target };
    api.set_typing({ id, target, state }).catch(() => {});
  };
  return {
    edited(text: string): void {
      cancel();
      const id = store.selectedId;
      const state = id === null ? undefined : store.connections.get(id);
      const target = store.activeBuffer;
      if (!store.general.sendTyping || id === null || !state || target === "") return;
      if (!canSend(state.status, target, state.joined, state.casemapping)) return;
      const next = nextTypingState(last, text, Date.now());
      if (next !== null) post(id, target, next);
      if (last.state === "active") pause = setTimeout(() => (pause = null, post(id, target, "paused")), typingPauseMs);
    },
    // Another server or conversation opened.
    switched(): void {
      cancel();
      if ((last.state === "active" || last.state === "paused") && last.id !== null) post(last.id, last.target, "done");
      last = { state: null, at: 0, id: null, target: "" };
    },
    submitted(): void {
      cancel();
      last = { state: null, at: 0, id: null, target: "" };
    },
    dispose: cancel,
  };
}

export interface SendingActions {
  send(split?: boolean): Promise<void>;
  sendAgain(line: Line): Promise<void>;
  confirmSplit(record: SplitRecord): Promise<void>;
  flushDrafts(): Promise<void>;
}

export function installSending(store: AppState): void {
  const actions: SendingActions = {
    send: (split) => send(store, split),
    sendAgain: (line) => sendAgain(store, line),
    confirmSplit: (record) => confirmSplit(store, record),
    flushDrafts: () => flushDrafts(store),
  };
  Object.assign(store, actions);
  internals(store).queueDraftSave = (id, conversation, text, state) => saveDraft(store, id, conversation, text, state);
}
