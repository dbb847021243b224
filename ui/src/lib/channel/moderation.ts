// What the nick menu offers: who may moderate, the ban and mute masks, prefix-mode names and the
// prepared operator lines of each server family. The server still decides; these only choose what
// is offered.

import type { Member, Mute, PrefixMode } from "@/bridge/records";

// Anyone but the lowest prefix mode moderates where the server has several; with one or none, any
// prefix mode counts. IRC operators always may.
export function mayModerate(ownModes: string, prefixes: readonly PrefixMode[], oper: boolean): boolean {
  if (oper) return true;
  const lowest = prefixes.length > 1 ? prefixes[prefixes.length - 1].mode : "";
  for (const letter of ownModes) if (letter !== lowest) return true;
  return false;
}

export function banMask(member: Pick<Member, "host"> | undefined, nick: string): string {
  return member?.host ? `*!*@${member.host}` : `${nick}!*@*`;
}

export function muteMask(mute: Mute, ban: string): string {
  return `${mute.mask}${ban}`;
}

const modeNames: Record<string, string> = { q: "owner", a: "admin", o: "op", h: "halfop", v: "voice" };

export function prefixModeName(letter: string): string {
  return modeNames[letter] ?? `mode ${letter}`;
}

export interface OperatorLine {
  label: string;
  line: string;
}

// The operator commands prepared for one member; the user finishes them before sending. `host`
// is empty when unknown.
export function operatorLines(nick: string, channel: string, knownHost: string, serverVersion: string): OperatorLine[] {
  const host = knownHost || "*";
  const mask = `*@${host}`;
  const family = serverVersion.toLowerCase();
  const inspircd = family.includes("inspircd");
  const dayForm = inspircd || family.includes("unreal");
  return [
    { label: "Kill", line: `KILL ${nick} :` },
    { label: "K-line", line: dayForm ? `KLINE ${mask} 1d :` : `KLINE 1440 ${mask} :` },
    { label: "G-line", line: `GLINE ${mask} 1d :` },
    { label: "Z-line", line: `ZLINE ${host} 1d :` },
    { label: "D-line", line: `DLINE 1440 ${host} :` },
    { label: "Shun", line: `SHUN ${inspircd ? `*!*@${host}` : nick} 1d :` },
    { label: "Force join", line: `SAJOIN ${nick} ${channel}` },
    { label: "Force part", line: `SAPART ${nick} ${channel}` },
    { label: "Force nick", line: `SANICK ${nick} ` },
    { label: "Force mode", line: `SAMODE ${channel} +o ${nick}` },
    { label: "Change host", line: `CHGHOST ${nick} ` },
    { label: "Change ident", line: `CHGIDENT ${nick} ` },
    { label: "Change real name", line: `CHGNAME ${nick} :` },
  ];
}

export interface Grant {
  label: string; // "Give op", "Take voice"
  change: string; // "+o", "-v"
}

// One grant or removal per prefix mode of the server, in the server's order.
export function grants(prefixes: readonly PrefixMode[], memberModes: string): Grant[] {
  return prefixes.map(({ mode }) =>
    memberModes.includes(mode)
      ? { label: `Take ${prefixModeName(mode)}`, change: `-${mode}` }
      : { label: `Give ${prefixModeName(mode)}`, change: `+${mode}` },
  );
}

// The sections of one member's menu.
export interface MenuPlan {
  query: boolean;
  ignore: boolean;
  grants: Grant[];
  remove: boolean; // kick, kick and ban, ban, unban
  mute: boolean;
  oper: boolean;
}

export function menuPlan(options: {
  self: boolean;
  ownModes: string;
  memberModes: string;
  prefixes: readonly PrefixMode[];
  mute: Mute | null;
  oper: boolean;
}): MenuPlan {
  const moderate = mayModerate(options.ownModes, options.prefixes, options.oper);
  return {
    query: !options.self,
    ignore: !options.self,
    grants: moderate ? grants(options.prefixes, options.memberModes) : [],
    remove: moderate && !options.self,
    mute: moderate && !options.self && options.mute !== null,
    oper: options.oper,
  };
}
