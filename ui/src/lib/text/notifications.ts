// Whether a message gets a desktop notification, and what it says.

import { actionText } from "@/lib/text/names";

export type NotificationKind = "direct" | "mention" | "channel";

export interface NotificationSwitches {
  notifyDirect: boolean;
  notifyMentions: boolean;
  notifyChannel: boolean;
  notifyContent: boolean;
  notifySound: boolean;
}

export interface MessageFacts {
  kind: NotificationKind;
  onScreen: boolean; // the conversation is shown and the window has the focus
  sender: string;
  target: string;
  text: string;
  server: string;
}

export interface Notification {
  title: string;
  body: string;
  sound: boolean;
}

// The longest body shown, in UTF-16 code units, before it is cut and "…" appended.
export const bodyLimit = 200;

// Colours (\x03 with up to two digits, a comma and up to two more), hex colours (\x04 with six
// hex digits, a comma and six more) and the single-character codes.
const formatting = /\x03(?:\d{1,2}(?:,\d{1,2})?)?|\x04(?:[0-9a-fA-F]{6}(?:,[0-9a-fA-F]{6})?)?|[\x01\x02\x0f\x11\x16\x1d\x1e\x1f]/g;

export function stripFormatting(text: string): string {
  return text.replace(formatting, "");
}

function switchOf(settings: NotificationSwitches, kind: NotificationKind): boolean {
  if (kind === "direct") return settings.notifyDirect;
  if (kind === "mention") return settings.notifyMentions;
  return settings.notifyChannel;
}

function contentBody(facts: MessageFacts): string {
  const action = actionText(facts.text);
  const text = stripFormatting(action === null ? facts.text : `* ${facts.sender} ${action}`);
  return text.length > bodyLimit ? `${text.slice(0, bodyLimit)}\u2026` : text;
}

export function notificationFor(settings: NotificationSwitches, facts: MessageFacts): Notification | null {
  if (facts.onScreen || !switchOf(settings, facts.kind)) return null;
  const title =
    facts.kind === "direct" ? `${facts.sender} (${facts.server})` : `${facts.sender} in ${facts.target} (${facts.server})`;
  let body = facts.kind === "mention" ? "Mentioned you" : "New message";
  if (settings.notifyContent) body = contentBody(facts);
  return { title, body, sound: settings.notifySound };
}
