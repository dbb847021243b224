// A server's live state as the journal describes it: the snapshot copied in on subscribing, and
// each journal item applied in revision order. Everything here runs to completion without
// waiting; the command calls it starts finish on their own.

import type { ConnectionState, EventOf, Member, Sequenced, StoredLine } from "@/bridge/records";
import { toRaw } from "vue";
import { showNotification } from "@/bridge/desktop";
import { notificationFor } from "@/lib/text/notifications";
import { clearTyping, updateTyping } from "@/lib/input/typing";
import { internals, type AppState } from "@/state/appState";
import { addWhoisLines, forgetLeaves, hideBuffer, leaveAnswered, listConversation, showBuffer } from "@/state/conversations";
import { feeds } from "@/state/feeds";
import { openBuffer } from "@/state/follow";
import { hooks } from "@/state/hooks";
import { addLine, foldName, holdingLines, lastReadable, redactLines, sameName } from "@/state/lines";
import type { Line, Room, ServerState } from "@/state/serverState";
import { ownMessageArrived, serverRefused, strandAwaited } from "@/state/unconfirmed";

export const storageFailedText = "A message could not be saved locally. It is only available in this session.";

// The live server record with this id, else the archived one.
export function serverRecord(store: AppState, serverId: number) {
  return store.servers.find((s) => s.id === serverId) ?? store.archived.find((s) => s.id === serverId) ?? null;
}

export function serverName(store: AppState, serverId: number): string {
  return serverRecord(store, serverId)?.name ?? "";
}

// The lines of stored history rows of one conversation. The own nickname and the case mapping are
// read once: a resync can bring many thousands of rows.
export function historyLines(
  store: AppState,
  serverId: number,
  state: ServerState,
  conversation: string,
  rows: readonly StoredLine[],
): Line[] {
  const own = state.nickname || serverRecord(store, serverId)?.nickname || "";
  const mapping = { casemapping: state.casemapping };
  return rows.map((row) => ({
    id: row.id,
    sender: row.sender,
    target: conversation,
    text: row.text,
    at: row.createdAt * 1000,
    sent: own !== "" && sameName(mapping, own, row.sender),
  }));
}

// These lists are read plainly (applying events runs outside any reader) and changed through the
// reactive list, so that a flood of messages costs no tracked read per message.
function addOnce(state: ServerState, list: string[], name: string): void {
  if (!toRaw(list).some((entry) => sameName(state, entry, name))) list.push(name);
}

function removeAll(state: ServerState, list: string[], name: string): void {
  const raw = toRaw(list);
  for (let i = raw.length - 1; i >= 0; i--) if (sameName(state, raw[i], name)) list.splice(i, 1);
}

function removeKey(list: string[], key: string): void {
  const at = toRaw(list).indexOf(key);
  if (at >= 0) list.splice(at, 1);
}

function addKey(list: string[], key: string): void {
  if (!toRaw(list).includes(key)) list.push(key);
}

function copyRoom(room: ConnectionState["channels"][number]): Room {
  return { name: room.name, topic: room.topic, members: room.members.map((m) => ({ ...m })), modes: room.modes.map((m) => ({ ...m })) };
}

// What a lost or ended connection leaves of the channel state.
function dropChannelState(state: ServerState): void {
  state.oper = false;
  state.joined = [];
  state.rooms = [];
  state.modeLists = {};
  state.typing = {};
  state.pendingChannel = "";
  state.pendingPart = "";
  forgetLeaves(state);
}

export function applySnapshot(store: AppState, serverId: number, state: ServerState, snapshot: ConnectionState): void {
  state.clientCertificateTls12 = snapshot.clientCertificateTls12 ?? false;
  state.status = snapshot.status;
  state.started = snapshot.status !== "disconnected";
  state.nickname = snapshot.nickname;
  state.casemapping = snapshot.casemapping;
  state.retry = snapshot.status === "reconnecting" ? { reason: snapshot.reason ?? "", attempt: 0, at: null } : null;
  state.joined = [...snapshot.joined];
  state.prefixes = snapshot.prefixes.map((p) => ({ ...p }));
  state.mute = snapshot.mute ? { ...snapshot.mute } : null;
  state.modeSupport = { ...snapshot.modeSupport };
  state.oper = snapshot.oper;
  state.serverVersion = snapshot.serverVersion;
  state.rooms = snapshot.channels.map(copyRoom);
  state.modeLists = {};
  state.typing = {};
  state.pendingChannel = "";
  state.pendingPart = "";
  forgetLeaves(state);
  for (const channel of snapshot.joined) {
    void showBuffer(store, serverId, state, channel);
    addOnce(state, state.channels, channel);
  }
  if (snapshot.status === "disconnected" && snapshot.reason) state.error = snapshot.reason;
  // The session the page's lines went out on has ended (the events that said so were missed).
  if (snapshot.status !== "connected") strandAwaited(store, serverId, state);
  // The bouncer's networks as its events left them: a listing that came before this subscription
  // is not lost. Networks the page has not listed yet connect as new ones do; the others are left
  // as they are (a reloaded page does not start again what the person stopped).
  if (snapshot.networks) {
    const feature = hooks(store);
    feature.bouncerTable(serverId, { type: "bouncerNetworks", networks: snapshot.networks });
    if (snapshot.status === "connected") feature.bouncerRefresh(serverId, false);
  }
}

// Renames a member in every channel; another member already bearing the new name there goes.
export function renameMember(state: ServerState, from: string, to: string): void {
  for (const room of state.rooms) {
    const member = room.members.find((m) => sameName(state, m.nickname, from));
    if (!member) continue;
    room.members = room.members.filter((m) => m === member || !sameName(state, m.nickname, to));
    member.nickname = to;
  }
}

// A new member list keeps what the old one knew of each member. The server sends the list in the
// order it sent before, so each member is looked for first where the old list continues; only a
// member found elsewhere (or not at all) makes the old list indexed, once. A member whose record
// comes out unchanged keeps its object: a channel of thousands is merged without rebuilding it.
function mergeMembers(state: ServerState, old: Member[], fresh: Member[]): Member[] {
  const previous = toRaw(old);
  let byName: Map<string, number> | null = null;
  const indexed = () => {
    const index = new Map<string, number>();
    previous.forEach((m, at) => {
      const key = foldName(state, m.nickname);
      if (!index.has(key)) index.set(key, at);
    });
    return index;
  };
  let next = 0;
  return fresh.map((member) => {
    let at = next < previous.length && previous[next].nickname === member.nickname ? next : -1;
    if (at < 0) {
      byName ??= indexed();
      at = byName.get(foldName(state, member.nickname)) ?? -1;
    }
    if (at < 0) return { ...member };
    next = at + 1;
    const known = previous[at];
    const keepAddress = member.host === "";
    const user = keepAddress ? known.user : member.user;
    const host = keepAddress ? known.host : member.host;
    const bot = member.bot || known.bot;
    if (known.nickname === member.nickname && known.modes === member.modes && known.user === user && known.host === host && known.bot === bot)
      return known;
    return { nickname: member.nickname, modes: member.modes, user, host, away: known.away, bot, account: known.account };
  });
}

function modeListKey(state: ServerState, channel: string, mode: string): string {
  return `${foldName(state, channel)} ${mode}`;
}

function applyMessage(store: AppState, serverId: number, state: ServerState, item: Sequenced, event: EventOf<"message">): void {
  // A flood brings thousands of messages a second: what is only read is read plainly, and the
  // lists are changed through the store only when they change.
  const plain = toRaw(state);
  const own = plain.nickname;
  const toMe = sameName(plain, event.target, own);
  const conversation = toMe && event.sender !== "" && event.sender !== "*" ? event.sender : event.target;
  const at = event.time ?? Date.now();
  const { mentions, monitor } = feeds(store);
  const feedLine = (): Line => ({
    id: item.storedId,
    sender: event.sender,
    target: conversation,
    text: event.text,
    at,
    sent: false,
    msgid: event.msgid,
  });
  if (item.monitored) monitor.add(serverId, feedLine());
  const key = foldName(plain, conversation);
  if (conversation !== "*") {
    if (plain.hidden.length > 0) removeKey(state.hidden, key);
    if (!plain.channels.includes(conversation)) addOnce(state, state.channels, conversation);
  }
  if (plain.typing[key]) clearTyping(state.typing, foldName(plain, event.sender), key);
  const fromMe = sameName(plain, event.sender, own);
  if (fromMe && conversation !== "*") ownMessageArrived(state, conversation, event.text, event.time, event.replayed);
  addLine(
    state,
    { id: item.storedId, sender: event.sender, target: conversation, text: event.text, at, sent: fromMe, msgid: event.msgid },
    internals(store).clearedThrough,
  );
  const selected = toRaw(store).selectedId === serverId;
  if (conversation === "*") {
    if (!(selected && store.view === "status")) addKey(state.unread, "*");
    return;
  }
  if (event.sender === "*" || fromMe) return;
  const onScreen = selected && store.view === "buffer" && sameName(state, state.channel, conversation);
  if (!onScreen) addKey(state.unread, key);
  if (!event.replayed) {
    const shown = notificationFor(store.general, {
      kind: toMe ? "direct" : item.mentioned ? "mention" : "channel",
      onScreen: onScreen && typeof document !== "undefined" && document.hasFocus(),
      sender: event.sender,
      target: conversation,
      text: event.text,
      // Looked up only for a message that is notified.
      get server() {
        return serverName(store, serverId);
      },
    });
    if (shown) {
      const report = (failure: unknown) => hooks(store).notificationFailed(failure);
      try {
        showNotification(shown.title, shown.body, shown.sound).catch(report);
      } catch (failure) {
        report(failure);
      }
    }
  }
  if (toMe || item.mentioned) addKey(state.mentions, key);
  if (!toMe && item.mentioned) mentions.add(serverId, feedLine());
}

// Applies the items of one answer of the feed in order, as one change of the server's lines.
export function applyEvents(store: AppState, serverId: number, state: ServerState, items: readonly Sequenced[]): void {
  holdingLines(state, () => {
    for (const item of items) applyEvent(store, serverId, state, item);
  });
}

const bouncerFailedText = "The bouncer disconnected before answering. Try again once it is connected.";

// Applies one journal item to the server's state.
export function applyEvent(store: AppState, serverId: number, state: ServerState, item: Sequenced): void {
  if (item.storageFailed) state.error = storageFailedText;
  const event = item.event;
  const room =
    "channel" in event ? (state.rooms.find((r) => sameName(state, r.name, event.channel)) ?? null) : null;
  const dropRoom = (channel: string) => {
    state.rooms = state.rooms.filter((r) => !sameName(state, r.name, channel));
  };
  const feature = hooks(store);
  switch (event.type) {
    case "clientCertificateTls12":
      state.clientCertificateTls12 = true;
      return;
    case "untrustedCertificate":
      store.ui.certificate = { serverId, fingerprint: event.fingerprint, reason: event.reason };
      return;
    case "connected":
      state.status = "connected";
      state.retry = null;
      return;
    case "reconnecting":
      store.now = Date.now();
      state.clientCertificateTls12 = false;
      state.status = "reconnecting";
      dropChannelState(state);
      state.retry = { reason: event.reason, attempt: event.attempt, at: store.now + event.delaySeconds * 1000 };
      feature.failBouncerRequests(serverId, bouncerFailedText);
      strandAwaited(store, serverId, state);
      return;
    case "casemapping":
      state.casemapping = event.mapping;
      return;
    case "support":
      state.prefixes = event.prefixes.map((p) => ({ ...p }));
      state.mute = event.mute ? { ...event.mute } : null;
      state.modeSupport = { ...event.modes };
      return;
    case "serverVersion":
      state.serverVersion = event.version;
      return;
    case "oper":
      state.oper = event.oper;
      return;
    case "whois":
      addWhoisLines(store, serverId, state, event.nickname, event.code, event.params);
      return;
    case "nicknameChanged":
      renameMember(state, state.nickname, event.nickname);
      state.nickname = event.nickname;
      return;
    case "nicknameFailed":
      state.error = `${event.nickname}: ${event.reason}`;
      return;
    case "message":
      applyMessage(store, serverId, state, item, event);
      return;
    case "typing": {
      const peer = sameName(state, event.target, state.nickname) ? event.sender : event.target;
      updateTyping(state.typing, foldName(state, peer), foldName(state, event.sender), event.sender, event.state, Date.now());
      return;
    }
    case "redacted":
      redactLines(state, item.storedId, event.msgid);
      feeds(store).mentions.redact(serverId, item.storedId, event.msgid);
      feeds(store).monitor.redact(serverId, item.storedId, event.msgid);
      return;
    case "readMarker": {
      if (event.time === null) return;
      const key = foldName(state, event.target);
      state.readSent[key] = Math.max(state.readSent[key] ?? 0, event.time);
      if (event.time >= lastReadable(state, key)) {
        removeKey(state.unread, key);
        removeKey(state.mentions, key);
      }
      return;
    }
    case "joined": {
      void showBuffer(store, serverId, state, event.channel);
      const listed = listConversation(state, event.channel);
      addOnce(state, state.joined, event.channel);
      if (!room) state.rooms.push({ name: event.channel, topic: "", members: [], modes: [] });
      const select = state.pendingChannel !== "" && sameName(state, state.pendingChannel, event.channel);
      void openBuffer(store, serverId, state, listed, select);
      state.pendingChannel = "";
      state.error = "";
      return;
    }
    case "joinFailed":
      state.pendingChannel = "";
      state.error = `${event.channel}: ${event.reason}`;
      return;
    case "partFailed":
      dropRoom(event.channel);
      if (sameName(state, state.pendingPart, event.channel)) state.pendingPart = "";
      leaveAnswered(state, event.channel);
      removeAll(state, state.joined, event.channel);
      state.error = `${event.channel}: ${event.reason}`;
      return;
    case "left":
    case "kicked": {
      dropRoom(event.channel);
      for (const mode of "beI") delete state.modeLists[modeListKey(state, event.channel, mode)];
      removeAll(state, state.joined, event.channel);
      const pending = sameName(state, state.pendingPart, event.channel);
      if (pending) state.pendingPart = "";
      const asked = leaveAnswered(state, event.channel);
      if (event.type === "left") {
        if (pending || asked) void hideBuffer(store, serverId, state, event.channel);
        state.error = `You left ${event.channel}.`;
      } else {
        const why = event.reason ? ` (${event.reason})` : "";
        state.error = `You were kicked from ${event.channel} by ${event.by}${why}.`;
      }
      return;
    }
    case "members":
      if (room) room.members = mergeMembers(state, room.members, event.members);
      return;
    case "memberJoined":
      if (room && !room.members.some((m) => sameName(state, m.nickname, event.member.nickname)))
        room.members.push({ ...event.member });
      return;
    case "memberUpdates":
      for (const update of event.updates)
        for (const r of state.rooms)
          for (const member of r.members) {
            if (!sameName(state, member.nickname, update.nickname)) continue;
            if (update.user !== null) member.user = update.user;
            if (update.host !== null) member.host = update.host;
            if (update.away !== null) member.away = update.away;
            if (update.bot !== null) member.bot = update.bot;
            if (update.account !== null) member.account = update.account;
          }
      return;
    case "memberLeft":
    case "memberKicked":
      if (room) room.members = room.members.filter((m) => !sameName(state, m.nickname, event.nickname));
      clearTyping(state.typing, foldName(state, event.nickname), foldName(state, event.channel));
      return;
    case "memberQuit":
      clearTyping(state.typing, foldName(state, event.nickname));
      for (const r of state.rooms) r.members = r.members.filter((m) => !sameName(state, m.nickname, event.nickname));
      return;
    case "memberRenamed":
      clearTyping(state.typing, foldName(state, event.nickname));
      renameMember(state, event.nickname, event.newNickname);
      return;
    case "memberMode": {
      const member = room?.members.find((m) => sameName(state, m.nickname, event.nickname));
      if (!member) return;
      const at = member.modes.indexOf(event.mode);
      let modes = at >= 0 ? member.modes.slice(0, at) + member.modes.slice(at + event.mode.length) : member.modes;
      if (event.granted) modes += event.mode;
      member.modes = modes;
      // The member list is ordered by rank: a new list tells its readers to order it again.
      room!.members = [...toRaw(room!.members)];
      return;
    }
    case "topic":
      if (room) room.topic = event.topic;
      return;
    case "channelModes":
      if (room) room.modes = event.modes.map((m) => ({ ...m }));
      return;
    case "modeList":
      state.modeLists[modeListKey(state, event.channel, event.mode)] = event.entries.map((e) => ({ ...e }));
      return;
    case "modeListChanged": {
      const key = modeListKey(state, event.channel, event.mode);
      const list = state.modeLists[key];
      if (!list) return;
      const mask = foldName(state, event.mask);
      const kept = list.filter((entry) => foldName(state, entry.mask) !== mask);
      if (event.added) kept.push({ mask: event.mask, setBy: event.by, setAt: Math.floor(Date.now() / 1000) });
      state.modeLists[key] = kept;
      return;
    }
    case "serverError":
      state.error = event.context ? `${event.context}: ${event.text}` : event.text;
      serverRefused(store, serverId, state, event.code, event.context);
      return;
    case "bouncerNetworks":
    case "bouncerNetworkChanged":
    case "bouncerNetworkRemoved":
    case "bouncerBound":
      feature.bouncerTable(serverId, event);
      feature.bouncerRefresh(serverId, event.type === "bouncerNetworks");
      return;
    case "bouncerAnswer":
      feature.bouncerAnswer(serverId, event);
      return;
    case "disconnected":
      feature.disconnectNetworks(serverId);
      feature.failBouncerRequests(serverId, bouncerFailedText);
      state.status = "disconnected";
      state.retry = null;
      state.started = false;
      dropChannelState(state);
      state.error = event.reason;
      strandAwaited(store, serverId, state);
      return;
    case "notice":
    case "channelMode":
    case "connectionLost":
      return;
  }
}
