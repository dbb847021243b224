// The input language: what the user submits becomes exactly one action or a refusal. Nothing here
// touches state.

import { isChannelName, isControl, isWhiteSpace, peerCtcpCommands, unsupportedCommands } from "@/lib/text/names";

export type Action =
  | { type: "message"; text: string }
  | { type: "error"; message: string }
  | { type: "ame"; text: string }
  | { type: "join"; channels: { channel: string; key: string }[] }
  | { type: "clear" }
  | { type: "list"; query: string }
  | { type: "raw"; line: string }
  | { type: "quit"; reason: string }
  | { type: "part"; channels: string[]; reason: string }
  | { type: "nick"; nickname: string }
  | { type: "setname"; realname: string }
  | { type: "query"; target: string; text: string }
  | { type: "topic"; channel: string; text: string | null }
  | { type: "names"; channel: string }
  | { type: "ctcp"; target: string; command: string; params: string }
  | { type: "notice"; target: string; text: string }
  | { type: "ignore"; nick: string; channel: string }
  | { type: "unignore"; nick: string; channel: string }
  | { type: "whois"; nickname: string };

export const oneLineText = "Commands must fit on one line.";
export const enterCommandText = "Enter a command.";
export const usage = {
  me: "Use /me followed by an action without control characters.",
  ame: "Use /ame followed by an action without control characters.",
  join: "Use /join followed by channels separated by commas and, if they have keys, the keys in the same order.",
  clear: "Use /clear alone to clear the open conversation.",
  nick: "Use /nick followed by one nickname.",
  setname: "Use /setname followed by your new real name.",
  msg: "Use /msg followed by one nickname or channel and an optional message.",
  names: "Use /names in a channel, or followed by one channel.",
  ctcp: "Use /ctcp followed by a target, a command and optional parameters.",
  notice: "Use /notice followed by one nickname or channel and a text.",
  ignore: "Use /ignore followed by an optional channel and a nickname, or alone to list who is ignored.",
  unignore: "Use /unignore followed by an optional channel and a nickname.",
  whois: "Use /whois followed by one nickname.",
  raw: "Use /raw followed by the line to send.",
} as const;

const refuse = (message: string): Action => ({ type: "error", message });

function some(text: string, test: (code: number) => boolean): boolean {
  for (let i = 0; i < text.length; i++) if (test(text.charCodeAt(i))) return true;
  return false;
}

export const isBlank = (text: string): boolean => !some(text, (c) => !isWhiteSpace(c));
const hasControl = (text: string): boolean => some(text, isControl);
const hasWhiteSpace = (text: string): boolean => some(text, isWhiteSpace);

export function trimmed(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

const words = (text: string): string[] => text.split(/[ \t]+/).filter((piece) => piece !== "");
const isAsciiWord = (text: string): boolean => /^[A-Za-z0-9]+$/.test(text);

// "#" or "&" followed by one or more characters that are neither white space, comma nor control.
function isChannelArgument(text: string): boolean {
  return text.length > 1 && isChannelName(text) && !some(text.slice(1), (c) => isWhiteSpace(c) || isControl(c) || c === 0x2c);
}

// A nickname as /nick and /whois take it.
function isNickArgument(text: string): boolean {
  if (text === "" || /^[#: &]/.test(text)) return false;
  return !some(text, (c) => c === 0x2c || isWhiteSpace(c) || isControl(c));
}

function parseJoin(args: string): Action {
  const parts = words(args);
  if (parts.length < 1 || parts.length > 2) return refuse(usage.join);
  const channels = parts[0]
    .split(",")
    .filter((entry) => entry !== "")
    .map((entry) => (isChannelName(entry) ? entry : `#${entry}`));
  if (channels.length === 0 || !channels.every(isChannelArgument)) return refuse(usage.join);
  const keys = parts.length === 2 ? parts[1].split(",") : [];
  if (keys.length > channels.length) return refuse(usage.join);
  if (keys.some((key) => key.startsWith(":") || hasWhiteSpace(key) || hasControl(key))) return refuse(usage.join);
  return { type: "join", channels: channels.map((channel, i) => ({ channel, key: keys[i] ?? "" })) };
}

// White space of the input language as a regular-expression class body.
const ws = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const kickShape = new RegExp(`^([^${ws}]+) ([^${ws}]+) +[${ws}]*([^]*)$`, "u");
const commandShape = new RegExp(`^/([^${ws}]+)(?:[ \\t]+([^\\u2028\\u2029]*))?$`, "u");

// "{channel} {nick}" (exactly one space), one or more spaces, then a reason that is not blank.
function parseKick(args: string): Action | null {
  const match = kickShape.exec(args);
  if (!match || match[3] === "" || isBlank(match[3])) return null;
  return { type: "raw", line: `KICK ${match[1]} ${match[2]} :${match[3]}` };
}

// The leading run of non-white-space characters and what follows it.
function splitTarget(args: string): [string, string] {
  let i = 0;
  while (i < args.length && !isWhiteSpace(args.charCodeAt(i))) i++;
  return [args.slice(0, i), args.slice(i)];
}

// What follows the first word and the spaces or tabs after it.
function afterFirst(rest: string): string {
  return rest.slice(/^[ \t]*/.exec(rest)![0].length);
}

// /part leaves the channels its first word names (separated by commas), else the open
// conversation; the rest is the reason.
function parsePart(args: string): Action {
  const [first, rest] = splitTarget(args);
  const channels = first.split(",").filter((entry) => entry !== "");
  if (channels.length === 0 || !channels.every(isChannelArgument)) return { type: "part", channels: [], reason: args };
  return { type: "part", channels, reason: afterFirst(rest) };
}

// /topic acts on the channel its first word names, else the open one; the rest is the new topic,
// and without one the topic is asked for.
function parseTopic(args: string): Action {
  const [first, rest] = splitTarget(args);
  const channel = isChannelArgument(first) ? first : "";
  const text = channel === "" ? args : afterFirst(rest);
  return { type: "topic", channel, text: text === "" ? null : text };
}

function parseMsg(args: string): Action {
  const [target, rest] = splitTarget(args);
  const separated = /^[ \t]*/.exec(rest)![0];
  const text = rest.slice(separated.length);
  if (rest !== "" && separated === "") return refuse(usage.msg);
  if (target === "" || target.startsWith(":") || target === "#" || target === "&") return refuse(usage.msg);
  if (some(target, (c) => c === 0x2c || isWhiteSpace(c) || isControl(c))) return refuse(usage.msg);
  return { type: "query", target, text };
}

function parseCtcp(args: string, peer: string): Action {
  if (hasControl(args)) return refuse(usage.ctcp);
  let parts = words(args);
  if (peer !== "" && parts.length > 0 && (peerCtcpCommands as readonly string[]).includes(parts[0].toUpperCase()))
    parts = [peer, ...parts];
  const [target, command, ...params] = parts;
  if (!target || !command || target.startsWith(":") || !isAsciiWord(command)) return refuse(usage.ctcp);
  return { type: "ctcp", target, command: command.toUpperCase(), params: params.join(" ") };
}

function parseNotice(args: string): Action {
  const [target, rest] = splitTarget(args);
  const separated = /^[ \t]+/.exec(rest)?.[0] ?? "";
  const text = rest.slice(separated.length);
  if (target === "" || separated === "" || isBlank(text)) return refuse(usage.notice);
  if (target.startsWith(":") || target.includes(",")) return refuse(usage.notice);
  return { type: "notice", target, text };
}

function parseIgnore(name: "ignore" | "unignore", args: string): Action {
  const refusal = refuse(usage[name]);
  if (args.includes(",") || hasControl(args)) return refusal;
  const parts = words(args);
  const channel = parts[0] !== undefined && isChannelName(parts[0]) ? parts.shift()! : "";
  const nick = parts.shift() ?? "";
  if (parts.length > 0 || /^[:#&]/.test(nick)) return refusal;
  if (nick === "" && (channel !== "" || name === "unignore")) return refusal;
  return { type: name, nick, channel };
}

// One text of the input bar to one action. `peer` is the open private conversation, else empty.
export function parseCommand(text: string, peer: string): Action {
  if (!text.startsWith("/")) return { type: "message", text };
  if (text.startsWith("//")) return { type: "message", text: text.slice(1) };
  if (/[\r\n\0]/.test(text)) return refuse(oneLineText);
  const match = commandShape.exec(text);
  if (!match) return refuse(enterCommandText);
  const name = match[1].toLowerCase();
  const args = match[2] ?? "";
  switch (name) {
    case "me":
    case "ame":
      if (isBlank(args) || hasControl(args)) return refuse(usage[name]);
      return { type: name === "me" ? "message" : "ame", text: `\x01ACTION ${args}\x01` };
    case "join":
    case "j":
      return parseJoin(args);
    case "clear":
      return isBlank(args) ? { type: "clear" } : refuse(usage.clear);
    case "list":
      return { type: "list", query: trimmed(args) };
    case "away":
      return { type: "raw", line: args === "" ? "AWAY" : `AWAY :${args}` };
    case "kick": {
      const kick = parseKick(args);
      if (kick) return kick;
      break;
    }
    case "quit":
    case "disconnect":
      return { type: "quit", reason: args };
    case "part":
      return parsePart(args);
    case "nick":
      return isNickArgument(args) ? { type: "nick", nickname: args } : refuse(usage.nick);
    case "setname":
      return isBlank(args) ? refuse(usage.setname) : { type: "setname", realname: trimmed(args) };
    case "msg":
    case "query":
      return parseMsg(args);
    case "topic":
      return parseTopic(args);
    case "names":
      return args === "" || isChannelArgument(args) ? { type: "names", channel: args } : refuse(usage.names);
    case "ctcp":
      return parseCtcp(args, peer);
    case "notice":
      return parseNotice(args);
    case "ignore":
    case "unignore":
      return parseIgnore(name, args);
    case "whois":
      return isNickArgument(args) ? { type: "whois", nickname: args } : refuse(usage.whois);
    case "raw":
      return isBlank(args) ? refuse(usage.raw) : { type: "raw", line: args };
  }
  if ((unsupportedCommands as readonly string[]).includes(name)) return refuse(`/${name} is not supported yet.`);
  if (isAsciiWord(name)) return { type: "raw", line: args === "" ? name.toUpperCase() : `${name.toUpperCase()} ${args}` };
  return refuse(enterCommandText);
}

// The lines of a message: split at CR LF, CR or LF; blank pieces dropped, the rest kept as typed.
export function splitLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/).filter((line) => !isBlank(line));
}
