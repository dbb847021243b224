// One wrapper per back-end command, generated from the table below: the command's name, its
// argument keys in the back end's order, and for some keys a default (used when the caller leaves
// the argument out) or a fixed value (destructive commands always carry `confirmed: true`; the
// calling action asks the user first). A wrapper sends exactly those keys and passes the answer
// or the failure sentence on unchanged: no retry, no time-out, no conversion.

import { invoke } from "@/bridge/transport";
import type {
  About,
  AutoconnectResult,
  BackupFile,
  ChannelListSearch,
  ClearBufferResult,
  ClearHistoryResult,
  DeleteBackupsResult,
  FeedItem,
  GeneralSettings,
  HistorySettings,
  Ignore,
  LoadedGeneralSettings,
  MentionRules,
  MonitorRules,
  NetworkSettings,
  NewServer,
  NextEvents,
  PasswordInput,
  ProxySettings,
  RemoveResult,
  SaslInput,
  SavedSignIn,
  SendResult,
  Server,
  ServerDetails,
  StoredLine,
  Subscribed,
  TrustedRoot,
  TypingState,
} from "@/bridge/records";

export type ArgSpec = { key: string } & ({ kind: "required" } | { kind: "default"; value: unknown } | { kind: "fixed"; value: unknown });

export interface CommandSpec<Args, Answer> {
  readonly args: readonly ArgSpec[];
  readonly _args?: Args;
  readonly _answer?: Answer;
}

type Key = string | ArgSpec;

function command<Args = void, Answer = null>(...keys: Key[]): CommandSpec<Args, Answer> {
  return { args: keys.map((k) => (typeof k === "string" ? { key: k, kind: "required" as const } : k)) };
}
function withDefault(key: string, value: unknown): ArgSpec {
  return { key, kind: "default", value };
}
const confirmed: ArgSpec = { key: "confirmed", kind: "fixed", value: true };

type Id = { id: number };
type Target = Id & { target: string };
type Buffer = Id & { buffer: string };

export const commandTable = {
  // Shell and profile
  profile_needs_upgrade: command<void, boolean>(),
  upgrade_profile: command(),
  about: command<void, About>(),
  quit_app: command(),
  default_nickname: command<void, string | null>(),
  // Servers
  list_servers: command<void, Server[]>(),
  list_archived_servers: command<void, Server[]>(),
  add_server: command<{ server: NewServer; details: ServerDetails }, number>("server", "details"),
  update_server: command<Id & { server: NewServer; details: ServerDetails }>("id", "server", "details"),
  remove_server: command<Id & { keepHistory: boolean }, RemoveResult>("id", "keepHistory", confirmed),
  delete_archived_server: command<Id>("id", confirmed),
  pending_credential_cleanup: command<void, number>(),
  retry_credential_cleanup: command<void, number>(),
  // Connections and bouncer networks
  saved_sign_in: command<Id, SavedSignIn>("id"),
  connect_server: command<
    Id & {
      auth: SaslInput | null;
      useSaved: boolean;
      serverPassword: PasswordInput | null;
      useSavedServerPassword: boolean;
      useClientCertificate: boolean;
    }
  >("id", "auth", "useSaved", "serverPassword", "useSavedServerPassword", "useClientCertificate"),
  connect_network: command<Id>("id"),
  autoconnect: command<void, AutoconnectResult[]>(),
  disconnect_server: command<Id & { quit?: string | null }>("id", withDefault("quit", null)),
  set_network_connect: command<Id & { connect: boolean }>("id", "connect"),
  add_network: command<Id & { settings: NetworkSettings; password: PasswordInput | null }>("id", "settings", "password"),
  change_network: command<Id & { settings: NetworkSettings; password: PasswordInput | null }>(
    "id",
    "settings",
    "password",
  ),
  delete_network: command<Id>("id", confirmed),
  // Credentials, certificates and proxies
  save_server_password: command<Id & { input: PasswordInput }>("id", "input"),
  delete_server_password: command<Id>("id", confirmed),
  save_sasl_credentials: command<Id & { auth: SaslInput }>("id", "auth"),
  delete_sasl_credentials: command<Id>("id", confirmed),
  save_nickserv_password: command<Id & { input: PasswordInput }>("id", "input"),
  delete_nickserv_password: command<Id>("id", confirmed),
  save_client_certificate: command<Id & { certPath: string; keyPath: string | null }>("id", "certPath", "keyPath"),
  clear_client_certificate: command<Id>("id"),
  trust_certificate: command<Id & { fingerprint: string }>("id", "fingerprint"),
  load_trusted_roots: command<{ path: string }, TrustedRoot[]>("path"),
  proxy_settings: command<void, ProxySettings>(),
  set_proxy_settings: command<{ settings: ProxySettings }>("settings"),
  save_proxy_password: command<{ id: number | null; input: PasswordInput }>("id", "input"),
  delete_proxy_password: command<{ id: number | null }>("id", confirmed),
  // Event feed
  subscribe_server: command<Id, Subscribed | null>("id"),
  next_events: command<{ subscription: number }, NextEvents>("subscription"),
  unsubscribe: command<{ subscription: number }>("subscription"),
  // Messages
  join_channel: command<Id & { channel: string; key?: string }>("id", "channel", withDefault("key", "")),
  part_channel: command<Id & { channel: string; reason?: string }>("id", "channel", withDefault("reason", "")),
  send_message: command<Target & { text: string }, SendResult>("id", "target", "text"),
  send_multiline: command<Target & { lines: string[] }, SendResult | null>("id", "target", "lines"),
  send_notice: command<Target & { text: string }>("id", "target", "text"),
  send_ctcp: command<Target & { command: string; params: string }>("id", "target", "command", "params"),
  send_raw: command<Id & { line: string }>("id", "line"),
  set_typing: command<Target & { state: TypingState }>("id", "target", "state"),
  mark_read: command<Target & { time: number }>("id", "target", "time"),
  // Channels and users
  change_nickname: command<Id & { nickname: string }>("id", "nickname"),
  set_realname: command<Id & { realname: string }>("id", "realname"),
  set_topic: command<Id & { channel: string; topic: string | null }>("id", "channel", "topic"),
  set_mode: command<Target & { change: string }>("id", "target", "change"),
  kick_member: command<Id & { channel: string; nickname: string; reason: string }>("id", "channel", "nickname", "reason"),
  whois: command<Id & { nickname: string }>("id", "nickname"),
  list_ignores: command<Id, Ignore[]>("id"),
  add_ignore: command<Id & { nick: string; channel?: string }>("id", "nick", withDefault("channel", "")),
  remove_ignore: command<Id & { nick: string; channel?: string }>("id", "nick", withDefault("channel", "")),
  request_channel_list: command<Id & { force: boolean }>("id", "force"),
  search_channel_list: command<Id & { query: string }, ChannelListSearch>("id", "query"),
  // Conversations, history and backups
  list_buffers: command<Id, string[]>("id"),
  set_buffer_closed: command<Buffer & { closed: boolean }>("id", "buffer", "closed"),
  // With `after` (a stored id): the rows stored after it, oldest first, a page at a time.
  load_history: command<Buffer & { after?: number | null }, StoredLine[]>("id", "buffer", withDefault("after", null)),
  load_draft: command<Buffer, string | null>("id", "buffer"),
  save_draft: command<Buffer & { text: string }>("id", "buffer", "text"),
  history_settings: command<void, HistorySettings>(),
  set_history_enabled: command<{ enabled: boolean }>("enabled"),
  set_retention: command<{ days: number | null }>("days", confirmed),
  clear_history: command<void, ClearHistoryResult>(confirmed),
  clear_buffer: command<Buffer, ClearBufferResult>("id", "buffer", confirmed),
  list_backups: command<void, BackupFile[]>(),
  delete_backups: command<{ names: string[] }, DeleteBackupsResult>("names", confirmed),
  // Settings, rules and feeds
  general_settings: command<void, LoadedGeneralSettings>(),
  set_general_settings: command<{ settings: GeneralSettings }>("settings"),
  mention_rules: command<void, MentionRules>(),
  set_mention_rules: command<{ rules: MentionRules }>("rules"),
  monitor_rules: command<void, MonitorRules>(),
  set_monitor_rules: command<{ rules: MonitorRules }>("rules"),
  list_mentions: command<void, FeedItem[]>(),
  clear_mentions: command(),
  list_monitored: command<void, FeedItem[]>(),
  clear_monitor: command(),
};

export type CommandName = keyof typeof commandTable;

type WrapperOf<S> =
  S extends CommandSpec<infer Args, infer Answer>
    ? [Args] extends [void]
      ? () => Promise<Answer>
      : (args: Args) => Promise<Answer>
    : never;

export type Commands = { [N in CommandName]: WrapperOf<(typeof commandTable)[N]> };

// The argument object a wrapper sends: the table's keys only, in the table's order.
export function commandArgs(spec: CommandSpec<unknown, unknown>, given: Record<string, unknown> = {}): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  for (const arg of spec.args) {
    if (arg.kind === "fixed") args[arg.key] = arg.value;
    else if (arg.kind === "default" && given[arg.key] === undefined) args[arg.key] = arg.value;
    else args[arg.key] = given[arg.key];
  }
  return args;
}

function wrap(name: string, spec: CommandSpec<unknown, unknown>) {
  return (given?: Record<string, unknown>) => invoke(name, commandArgs(spec, given));
}

export const api = Object.fromEntries(
  Object.entries(commandTable).map(([name, spec]) => [name, wrap(name, spec)]),
) as unknown as Commands;
