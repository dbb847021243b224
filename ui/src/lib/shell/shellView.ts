// What the window's frame shows about the current view: titles, the special views, the retry
// countdown and whether the user may edit a channel's modes.

import type { Member, PrefixMode } from "@/bridge/records";
import { foldCase } from "@/lib/text/names";

export type SpecialViewName = "channels" | "monitor" | "mentions";

export interface SpecialViewInfo {
  title: string;
  settingsLabel: string | null;
  settingsPage: string | null;
}

export const specialViewInfo: Record<SpecialViewName, SpecialViewInfo> = {
  channels: { title: "Channels", settingsLabel: null, settingsPage: null },
  monitor: { title: "Channel Monitor", settingsLabel: "Channel monitor settings", settingsPage: "channel-monitor" },
  mentions: { title: "Mentions", settingsLabel: "Mentions settings", settingsPage: "mentions" },
};

export function specialViewOf(view: string): SpecialViewName | null {
  return Object.hasOwn(specialViewInfo, view) ? (view as SpecialViewName) : null;
}

export function viewTitle(view: string, conversation: string, serverName: string | null): string {
  const special = specialViewOf(view);
  if (special) return specialViewInfo[special].title;
  if (serverName === null) return "kivo";
  return conversation !== "" ? `${conversation} @ ${serverName}` : `Status @ ${serverName}`;
}

// Whole seconds from now until `at`, rounded up, never below 0.
export function countdownSeconds(at: number, now: number): number {
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export function retryText(retry: { reason: string; attempt: number; at: number | null }, now: number): string {
  const countdown =
    retry.at === null
      ? "Reconnecting…"
      : `Reconnecting in ${countdownSeconds(retry.at, now)} s (attempt ${retry.attempt}).`;
  return `${retry.reason} ${countdown}`;
}

export function ownMember(members: readonly Member[], nickname: string, casemapping: string): Member | null {
  const folded = foldCase(nickname, casemapping);
  return members.find((member) => foldCase(member.nickname, casemapping) === folded) ?? null;
}

// An operator of the network may; so may a member holding any prefix mode but the lowest, or any
// prefix mode at all when the server has only one.
export function mayEditModes(
  members: readonly Member[] | null,
  nickname: string,
  prefixes: readonly PrefixMode[],
  oper: boolean,
  casemapping: string,
): boolean {
  if (members === null) return false;
  if (oper) return true;
  const own = ownMember(members, nickname, casemapping);
  if (!own) return false;
  const lowest = prefixes.length > 1 ? prefixes[prefixes.length - 1].mode : null;
  return [...own.modes].some((letter) => letter !== lowest);
}
