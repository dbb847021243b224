// Fixture records for tests of the live state: alice (the user) in #kivo with bob and carol, and
// in #dev with bob and dave.

import type { ConnectionState, IrcEvent, Member, Sequenced, Server } from "@/bridge/records";

export const member = (nickname: string, modes = "", over: Partial<Member> = {}): Member => ({
  nickname,
  modes,
  user: nickname,
  host: `${nickname}.example`,
  away: false,
  bot: false,
  account: "",
  ...over,
});

export function snapshot(over: Partial<ConnectionState> = {}): ConnectionState {
  return {
    status: "connected",
    generation: 1,
    nickname: "alice",
    joined: ["#kivo", "#dev"],
    channels: [
      { name: "#kivo", topic: "Welcome", members: [member("alice", "o"), member("bob", "v"), member("carol")], modes: [] },
      { name: "#dev", topic: "", members: [member("bob"), member("dave")], modes: [] },
    ],
    casemapping: "rfc1459",
    prefixes: [],
    mute: null,
    modeSupport: { lists: "beI", argumentAlways: "k", argumentWhenSet: "l", flags: "imnpst", perLine: 3 },
    oper: false,
    serverVersion: "",
    reason: null,
    clientCertificateTls12: false,
    untrustedCertificate: null,
    networks: null,
    ...over,
  };
}

export const sequenced = (revision: number, event: IrcEvent, over: Partial<Sequenced> = {}): Sequenced => ({
  revision,
  event,
  storedId: null,
  storageFailed: false,
  mentioned: false,
  monitored: false,
  ...over,
});

export const message = (
  sender: string,
  target: string,
  text: string,
  over: Partial<Extract<IrcEvent, { type: "message" }>> = {},
): IrcEvent => ({ type: "message", sender, target, text, time: 1_000_000, msgid: null, replayed: false, ...over });

// A saved server record with empty details.
export const savedServer = (id: number, over: Partial<Server> = {}): Server => ({
  id,
  name: `Server ${id}`,
  host: "irc.example.org",
  port: 6697,
  nickname: "ann",
  tls: true,
  autoconnect: false,
  clientCertPath: null,
  clientKeyPath: null,
  casemapping: "rfc1459",
  details: {
    altNicknames: [],
    username: "",
    realname: "",
    autojoin: [],
    onConnect: [],
    regain: false,
    trustedRoots: [],
    trustedCertificates: [],
    proxy: null,
    websocket: null,
  },
  parentId: null,
  netid: null,
  ...over,
});
