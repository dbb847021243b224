// Channel settings as an editable form, the differences between the form and the channel, and
// those differences packed into MODE change texts under the server's per-line limit.

import type { ModeSetting, ModeSupport } from "@/bridge/records";
import { isControl, isWhiteSpace } from "@/lib/names";

export interface ModeForm {
  flags: Record<string, boolean>;
  params: Record<string, string>;
}

export interface ModeChange {
  mode: string;
  add: boolean;
  arg: string;
}

const labels: Record<string, string> = {
  b: "Bans",
  e: "Ban exceptions",
  I: "Invite exceptions",
  i: "Invite only",
  k: "Key",
  l: "User limit",
  m: "Moderated",
  n: "No external messages",
  p: "Private",
  s: "Secret",
  t: "Only operators set the topic",
};

export function modeDescription(letter: string): string {
  return Object.hasOwn(labels, letter) ? labels[letter] : "";
}

export function isStandardMode(letter: string): boolean {
  return Object.hasOwn(labels, letter);
}

// "Bans (+b)".
export function modeTitle(letter: string): string {
  return `${modeDescription(letter)} (+${letter})`;
}

export function modeMap(settings: readonly ModeSetting[]): Map<string, string> {
  return new Map(settings.map((setting) => [setting.mode, setting.argument]));
}

export function modeSummary(settings: readonly ModeSetting[]): string {
  return settings.length === 0 ? "" : "+" + settings.map((setting) => setting.mode).join("");
}

const parameterLetters = (support: ModeSupport) => [...support.argumentAlways, ...support.argumentWhenSet];

// What the form shows for a parameter mode that is set while the server keeps its argument to
// itself (a key it does not reveal): emptying the field then clears the mode.
export const hiddenArgument = "*";

// The form's text for a parameter letter under `current` settings.
function paramText(current: Map<string, string>, letter: string): string {
  if (!current.has(letter)) return "";
  return current.get(letter) || hiddenArgument;
}

export function modeForm(support: ModeSupport, settings: readonly ModeSetting[]): ModeForm {
  const current = modeMap(settings);
  const form: ModeForm = { flags: {}, params: {} };
  for (const letter of support.flags) form.flags[letter] = current.has(letter);
  for (const letter of parameterLetters(support)) form.params[letter] = paramText(current, letter);
  return form;
}

export function modeChanges(support: ModeSupport, settings: readonly ModeSetting[], form: ModeForm): ModeChange[] {
  const current = modeMap(settings);
  const changes: ModeChange[] = [];
  for (const letter of support.flags) {
    const wanted = form.flags[letter] ?? current.has(letter);
    if (wanted !== current.has(letter)) changes.push({ mode: letter, add: wanted, arg: "" });
  }
  for (const letter of parameterLetters(support)) {
    const always = support.argumentAlways.includes(letter);
    const shown = paramText(current, letter);
    const next = (form.params[letter] ?? shown).trim();
    const old = current.get(letter) ?? "";
    if (next === shown) continue;
    if (current.has(letter) && (always || next === "")) changes.push({ mode: letter, add: false, arg: always ? old || "*" : "" });
    if (next !== "") changes.push({ mode: letter, add: true, arg: next });
  }
  return changes;
}

export const userLimitText = "The user limit (+l) must be a whole number above 0.";
export const modeValueText = (letter: string) => `The value for +${letter} cannot contain spaces or start with a colon.`;

function unsafeArgument(arg: string): boolean {
  if (arg.startsWith(":")) return true;
  for (let i = 0; i < arg.length; i++) {
    const code = arg.charCodeAt(i);
    if (isWhiteSpace(code) || isControl(code)) return true;
  }
  return false;
}

export function modeLines(changes: readonly ModeChange[], perLine: number): { lines: string[] } | { error: string } {
  for (const change of changes) {
    if (unsafeArgument(change.arg)) return { error: modeValueText(change.mode) };
    if (change.add && change.mode === "l" && !/^[1-9][0-9]*$/.test(change.arg)) return { error: userLimitText };
  }
  const size = perLine > 0 ? perLine : Math.max(changes.length, 1);
  const lines: string[] = [];
  for (let start = 0; start < changes.length; start += size) {
    const group = changes.slice(start, start + size);
    let modes = "";
    let sign: boolean | null = null;
    for (const change of group) {
      if (change.add !== sign) modes += change.add ? "+" : "-";
      sign = change.add;
      modes += change.mode;
    }
    const args = group.filter((change) => change.arg !== "").map((change) => ` ${change.arg}`);
    lines.push(modes + args.join(""));
  }
  return { lines };
}

// Each value the user has not touched follows the channel's new settings; edited values stay.
export function followSettings(
  support: ModeSupport,
  form: ModeForm,
  before: readonly ModeSetting[],
  after: readonly ModeSetting[],
): ModeForm {
  const old = modeForm(support, before);
  const next = modeForm(support, after);
  const flags = { ...form.flags };
  const params = { ...form.params };
  for (const letter of Object.keys(next.flags)) if (flags[letter] === old.flags[letter]) flags[letter] = next.flags[letter];
  for (const letter of Object.keys(next.params))
    if ((params[letter] ?? "").trim() === old.params[letter]) params[letter] = next.params[letter];
  return { flags, params };
}

// Whether the user counts as a channel operator: the server has an "o" prefix mode and the user's
// own member entry holds a prefix mode ranked "o" or higher.
export function isChannelOperator(
  prefixes: readonly { mode: string }[],
  ownModes: string | null,
): boolean {
  const op = prefixes.findIndex((prefix) => prefix.mode === "o");
  if (op < 0 || ownModes === null) return false;
  return prefixes.some((prefix, rank) => rank <= op && ownModes.includes(prefix.mode));
}
