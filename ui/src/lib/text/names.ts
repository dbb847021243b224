// The page's rules for nicknames and conversation names. Every comparison of such names goes
// through `foldCase`; nothing else lower-cases them.

import type { Member } from "@/bridge/records";

// The status buffer, and the sender of lines the client makes itself.
export const statusBuffer = "*";
export const clientSender = "*";
export const redactedText = "message deleted";
// Slash commands of encryption schemes this client does not have.
export const unsupportedCommands = ["setkey", "delkey", "showkey", "keyx"] as const;
// CTCP commands that, typed first in a private conversation, address the peer.
export const peerCtcpCommands = ["ACTION", "CLIENTINFO", "USERINFO", "DCC", "PING", "SOURCE", "VERSION", "TIME"] as const;

// A..Z to a..z; under "rfc1459-strict" also [ ] \ to { } |; under every other name ("rfc1459"
// included) also ^ to ~.
const foldable = /[A-Z[\]\\^]/;

export function foldCase(text: string, casemapping: string): string {
  // Most names are folded already: answer them without building a new string.
  if (!foldable.test(text)) return text;
  const ascii = casemapping === "ascii";
  const strict = casemapping === "rfc1459-strict";
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 65 && c <= 90) out += String.fromCharCode(c + 32);
    else if (!ascii && (c === 0x5b || c === 0x5d || c === 0x5c)) out += String.fromCharCode(c + 32);
    else if (!ascii && !strict && c === 0x5e) out += "~";
    else out += text[i];
  }
  return out;
}

export function isChannelName(name: string): boolean {
  return name.startsWith("#") || name.startsWith("&");
}

export function canSend(status: string, target: string, joined: readonly string[], casemapping: string): boolean {
  if (status !== "connected" || target === "") return false;
  if (!isChannelName(target)) return true;
  const folded = foldCase(target, casemapping);
  return joined.some((name) => foldCase(name, casemapping) === folded);
}

// White space of the page: tab, LF, VT, FF, CR, space and the Unicode spaces.
const whiteSpace = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
  0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
]);

export function isWhiteSpace(code: number): boolean {
  return whiteSpace.has(code);
}

export function isControl(code: number): boolean {
  return code <= 0x1f || code === 0x7f;
}

export function isQueryTarget(text: string): boolean {
  if (text === "" || text === "*") return false;
  if (text.startsWith("#") || text.startsWith("&") || text.startsWith(":")) return false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (isWhiteSpace(c) || isControl(c) || c === 0x2c) return false;
  }
  return true;
}

// The list without `removed` (under folding), and the conversation to open next.
export function withoutBuffer(
  channels: readonly string[],
  open: string,
  removed: string,
  casemapping: string,
): { channels: string[]; open: string } {
  const folded = foldCase(removed, casemapping);
  const rest = channels.filter((name) => foldCase(name, casemapping) !== folded);
  const next = foldCase(open, casemapping) === folded ? (rest[0] ?? "") : open;
  return { channels: rest, open: next };
}

const rankLetters = "qaohv";
const rankSymbols = "~&@%+";

export function memberRank(modes: string): number {
  for (let rank = 0; rank < rankLetters.length; rank++) if (modes.includes(rankLetters[rank])) return rank;
  return 5;
}

export function prefixSymbol(modes: string): string {
  return rankSymbols[memberRank(modes)] ?? "";
}

function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// By rank, then by folded nickname code unit by code unit; a stable sort keeps ties in order.
export function sortMembers(members: readonly Member[], casemapping: string): Member[] {
  return members
    .map((member) => ({ member, rank: memberRank(member.modes), key: foldCase(member.nickname, casemapping) }))
    .sort((a, b) => a.rank - b.rank || compareCodeUnits(a.key, b.key))
    .map((entry) => entry.member);
}

// The order last worked out for each member list, so that opening a channel again does not sort
// its members again. The store hands out a new list whenever the order may change (a rank change,
// a rename, a leave, a merged "members" event); only a join adds to a list in place, and then its
// length differs.
const orders = new WeakMap<readonly Member[], { length: number; casemapping: string; sorted: Member[] }>();

export function membersInOrder(members: readonly Member[], casemapping: string): Member[] {
  const known = orders.get(members);
  if (known && known.length === members.length && known.casemapping === casemapping) return known.sorted;
  const sorted = sortMembers(members, casemapping);
  orders.set(members, { length: members.length, casemapping, sorted });
  return sorted;
}

// The action text of "\x01ACTION {text}\x01", else null.
export function actionText(text: string): string | null {
  const match = /^\x01ACTION ([^\x01\r\n]*)\x01$/.exec(text);
  return match ? match[1] : null;
}

// Drafts never keep a command: a text whose first non-blank character is "/" saves as empty.
export function draftText(text: string): string {
  let i = 0;
  while (i < text.length && (isWhiteSpace(text.charCodeAt(i)) || text.charCodeAt(i) === 0x85)) i++;
  return text[i] === "/" ? "" : text;
}
