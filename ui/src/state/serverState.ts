// The page's live state of one server, and one message line.

import type { CasemappingName, Member, ModeListEntry, ModeSetting, ModeSupport, PrefixMode, Mute } from "@/bridge/records";
import type { TypingTable } from "@/lib/input/typing";

export type ServerStatus = "disconnected" | "connecting" | "connected" | "reconnecting";

export interface Line {
  id: number | null; // stored message id; null for a line that was not stored
  sender: string; // a nickname, or "*" for lines the client makes
  target: string; // conversation, display form; "*" is the status buffer
  text: string;
  at: number; // ms since the epoch
  sent: boolean; // from the user's own nickname
  msgid?: string | null; // only lines of live message events
  origin?: { serverId: number; server: string }; // only lines of the mention and monitor feeds
  unconfirmed?: boolean; // a sent line whose echo never came before its session ended (not stored)
}

export interface Room {
  name: string;
  topic: string;
  members: Member[];
  modes: ModeSetting[];
}

export interface ServerState {
  clientCertificateTls12: boolean;
  status: ServerStatus;
  retry: { reason: string; attempt: number; at: number | null } | null;
  started: boolean;
  view: number;
  casemapping: CasemappingName | string;
  sending: boolean;
  nickname: string;
  channel: string;
  pendingChannel: string;
  pendingPart: string;
  closeConfirm: string;
  channels: string[];
  hidden: string[];
  unread: string[];
  mentions: string[];
  readSent: Record<string, number>;
  cleared: Record<string, number>;
  joined: string[];
  rooms: Room[];
  modeLists: Record<string, ModeListEntry[]>;
  prefixes: PrefixMode[];
  mute: Mute | null;
  modeSupport: ModeSupport;
  oper: boolean;
  serverVersion: string;
  drafts: Record<string, string>;
  loaded: Record<string, true>;
  loading: Record<string, true>;
  lines: Line[];
  error: string;
  typing: TypingTable;
}

export function newConnectionState(): ServerState {
  return {
    clientCertificateTls12: false,
    status: "disconnected",
    retry: null,
    started: false,
    view: 0,
    casemapping: "rfc1459",
    sending: false,
    nickname: "",
    channel: "",
    pendingChannel: "",
    pendingPart: "",
    closeConfirm: "",
    channels: [],
    hidden: [],
    unread: [],
    mentions: [],
    readSent: {},
    cleared: {},
    joined: [],
    rooms: [],
    modeLists: {},
    prefixes: [],
    mute: null,
    modeSupport: { lists: "beI", argumentAlways: "k", argumentWhenSet: "l", flags: "imnpst", perLine: 3 },
    oper: false,
    serverVersion: "",
    drafts: {},
    loaded: {},
    loading: {},
    lines: [],
    error: "",
    typing: {},
  };
}
