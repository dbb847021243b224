// The back-end records the page reads, as the back end writes them: session events (42 kinds),
// the journal's snapshot and sequenced items, connection state, and the stored records. Each
// shape is its TypeScript type and the check that the golden fixtures run against it.

import {
  array,
  boolean,
  integer,
  literal,
  nullable,
  object,
  string,
  tagged,
  textMap,
  type Infer,
} from "@/bridge/schema";

export const casemappingShape = literal("ascii", "rfc1459", "rfc1459-strict");
export type CasemappingName = Infer<typeof casemappingShape>;

export const prefixModeShape = object({ mode: string, prefix: string });
export const muteShape = object({ mode: string, mask: string });
export const modeSupportShape = object({
  lists: string,
  argumentAlways: string,
  argumentWhenSet: string,
  flags: string,
  perLine: integer,
});
export const modeSettingShape = object({ mode: string, argument: string });
export const modeListEntryShape = object({ mask: string, setBy: nullable(string), setAt: nullable(integer) });
export const memberShape = object({
  nickname: string,
  modes: string,
  user: string,
  host: string,
  away: boolean,
  bot: boolean,
  account: string,
});
export const memberUpdateShape = object({
  nickname: string,
  user: nullable(string),
  host: nullable(string),
  away: nullable(boolean),
  bot: nullable(boolean),
  account: nullable(string),
});
export const bouncerNetworkShape = object({ netid: string, attributes: textMap() });

export type PrefixMode = Infer<typeof prefixModeShape>;
export type Mute = Infer<typeof muteShape>;
export type ModeSupport = Infer<typeof modeSupportShape>;
export type ModeSetting = Infer<typeof modeSettingShape>;
export type ModeListEntry = Infer<typeof modeListEntryShape>;
export type Member = Infer<typeof memberShape>;
export type MemberUpdate = Infer<typeof memberUpdateShape>;
export type BouncerNetwork = Infer<typeof bouncerNetworkShape>;
export type TypingState = "active" | "paused" | "done";

const typingStateShape = literal("active", "paused", "done");
const text = string;

// Every kind of session event, by its "type" tag, with its other keys.
export const eventKinds = {
  connected: object({}),
  clientCertificateTls12: object({}),
  untrustedCertificate: object({ fingerprint: text, reason: text }),
  casemapping: object({ mapping: casemappingShape }),
  nicknameChanged: object({ nickname: text }),
  nicknameFailed: object({ nickname: text, reason: text }),
  message: object({
    sender: text,
    target: text,
    text,
    time: nullable(integer),
    msgid: nullable(text),
    replayed: boolean,
  }),
  notice: object({ sender: text, text, time: nullable(integer), msgid: nullable(text), replayed: boolean }),
  joined: object({ channel: text }),
  joinFailed: object({ channel: text, reason: text }),
  partFailed: object({ channel: text, reason: text }),
  left: object({ channel: text }),
  members: object({ channel: text, members: array(memberShape) }),
  memberJoined: object({ channel: text, member: memberShape }),
  memberUpdates: object({ updates: array(memberUpdateShape) }),
  memberLeft: object({ channel: text, nickname: text, reason: text }),
  memberKicked: object({ channel: text, nickname: text, by: text, reason: text }),
  memberQuit: object({ nickname: text, reason: text }),
  kicked: object({ channel: text, by: text, reason: text }),
  channelMode: object({ channel: text, nickname: text, change: text }),
  memberRenamed: object({ nickname: text, newNickname: text }),
  memberMode: object({ channel: text, nickname: text, mode: text, granted: boolean }),
  support: object({ prefixes: array(prefixModeShape), mute: nullable(muteShape), modes: modeSupportShape }),
  channelModes: object({ channel: text, modes: array(modeSettingShape) }),
  modeList: object({ channel: text, mode: text, entries: array(modeListEntryShape) }),
  modeListChanged: object({ channel: text, mode: text, mask: text, added: boolean, by: text }),
  serverVersion: object({ version: text }),
  oper: object({ oper: boolean }),
  whois: object({ nickname: text, code: integer, params: array(text) }),
  topic: object({ channel: text, topic: text }),
  redacted: object({ sender: text, target: text, msgid: text }),
  typing: object({ sender: text, target: text, state: typingStateShape }),
  readMarker: object({ target: text, time: nullable(integer) }),
  bouncerNetworks: object({ networks: array(bouncerNetworkShape) }),
  bouncerNetworkChanged: object({ network: bouncerNetworkShape }),
  bouncerNetworkRemoved: object({ netid: text }),
  bouncerBound: object({ netid: text }),
  bouncerAnswer: object({ request: text, netid: text, error: nullable(text) }),
  serverError: object({ code: integer, context: text, text }),
  connectionLost: object({ reason: text }),
  reconnecting: object({ reason: text, attempt: integer, delaySeconds: integer }),
  disconnected: object({ reason: text }),
};

export const eventShape = tagged(eventKinds);
export type IrcEvent = Infer<typeof eventShape>;
export type EventType = IrcEvent["type"];
export type EventOf<T extends EventType> = Extract<IrcEvent, { type: T }>;

export const connectionStatusShape = literal("connecting", "connected", "reconnecting", "disconnected");
export type ConnectionStatus = Infer<typeof connectionStatusShape>;

export const channelStateShape = object({
  name: text,
  topic: text,
  members: array(memberShape),
  modes: array(modeSettingShape),
});
export const connectionStateShape = object({
  status: connectionStatusShape,
  generation: integer,
  nickname: text,
  joined: array(text),
  channels: array(channelStateShape),
  casemapping: casemappingShape,
  prefixes: array(prefixModeShape),
  mute: nullable(muteShape),
  modeSupport: modeSupportShape,
  oper: boolean,
  serverVersion: text,
  reason: nullable(text),
  clientCertificateTls12: boolean,
  untrustedCertificate: nullable(object({ fingerprint: text, reason: text })),
  networks: nullable(array(bouncerNetworkShape)),
});
export const snapshotShape = object({ revision: integer, state: connectionStateShape });
export const sequencedShape = object({
  revision: integer,
  event: eventShape,
  storedId: nullable(integer),
  storageFailed: boolean,
  mentioned: boolean,
  monitored: boolean,
});

export type ChannelState = Infer<typeof channelStateShape>;
export type ConnectionState = Infer<typeof connectionStateShape>;
export type Snapshot = Infer<typeof snapshotShape>;
export type Sequenced = Infer<typeof sequencedShape>;

export type Subscribed = { subscription: number; snapshot: Snapshot };
export type NextEvents = { type: "events"; events: Sequenced[] } | { type: "resync" } | { type: "closed" };

// Stored records.

export const proxySettingsShape = object({
  kind: literal("none", "tor", "socks5", "http"),
  host: text,
  port: integer,
  username: text,
});
export const trustedRootShape = object({ der: text, sha256: text });
export const serverDetailsShape = object({
  altNicknames: array(text),
  username: text,
  realname: text,
  autojoin: array(text),
  onConnect: array(text),
  regain: boolean,
  trustedRoots: array(trustedRootShape),
  trustedCertificates: array(text),
  proxy: nullable(proxySettingsShape),
  websocket: nullable(text),
});
export const serverShape = object({
  id: integer,
  name: text,
  host: text,
  port: integer,
  nickname: text,
  tls: boolean,
  autoconnect: boolean,
  clientCertPath: nullable(text),
  clientKeyPath: nullable(text),
  casemapping: casemappingShape,
  details: serverDetailsShape,
  parentId: nullable(integer),
  netid: nullable(text),
});
export const generalSettingsShape = object({
  showJoin: boolean,
  showPart: boolean,
  showQuit: boolean,
  showKick: boolean,
  showNickChange: boolean,
  replyVersion: boolean,
  replyTime: boolean,
  replyPing: boolean,
  replySource: boolean,
  keepRunning: boolean,
  notifyDirect: boolean,
  notifyMentions: boolean,
  notifyChannel: boolean,
  notifyContent: boolean,
  notifySound: boolean,
  sendTyping: boolean,
  checkUpdates: boolean,
});

export type ProxyKind = Infer<typeof proxySettingsShape>["kind"];
export type ProxySettings = Infer<typeof proxySettingsShape>;
export type TrustedRoot = Infer<typeof trustedRootShape>;
export type ServerDetails = Infer<typeof serverDetailsShape>;
export type Server = Infer<typeof serverShape>;
export type GeneralSettings = Infer<typeof generalSettingsShape>;

// The six user-edited fields of a server.
export type NewServer = Pick<Server, "name" | "host" | "port" | "nickname" | "tls" | "autoconnect">;
export type NetworkSettings = {
  name: string;
  host: string;
  port: number | null;
  tls: boolean;
  nickname: string;
  username: string;
  realname: string;
};
export type PasswordInput = { password: string };
export type SaslInput = { username: string; password: string };

// Answers of single commands.
export type About = { version: string; platform: string; arch: string };
export type SavedSignIn = { sasl: boolean; serverPassword: boolean; clientCertificate: boolean };
export type RemoveResult = { credentialsDeleted: boolean };
export type AutoconnectResult = { id: number; error: string | null };
export type Ignore = { nick: string; channel: string };
export type ChannelListEntry = { channel: string; users: number; topic: string };
export type ChannelListStatus = "idle" | "requested" | "receiving" | "updated";
export type ChannelListSearch = {
  entries: ChannelListEntry[];
  total: number;
  status: ChannelListStatus;
  stalled: boolean;
  connected: boolean;
  supportsList: boolean;
  updatedSecondsAgo: number | null;
};
export type StoredLine = { id: number; sender: string; text: string; createdAt: number };
export type HistorySettings = { enabled: boolean; retentionDays: number | null; cleanupConfirmed: boolean };
export type ClearHistoryResult = { count: number; throughId: number | null };
export type ClearBufferResult = { throughId: number | null };
export type BackupFile = { name: string; bytes: number };
export type DeleteBackupsResult = { deleted: string[]; failed: string[] };
export type LoadedGeneralSettings = {
  settings: GeneralSettings;
  trayMissing: boolean;
  updatesSupported: boolean;
  error: string | null;
};
export type FeedItem = { id: number; serverId: number; buffer: string; sender: string; text: string; createdAt: number };
// [stored id or null, storage failed, the nickname used, echoed]
export type SendResult = [number | null, boolean, string, boolean];
// The rule documents are passed through as the back end delivers them.
export type MentionRules = Record<string, unknown>;
export type MonitorRules = Record<string, unknown>;
