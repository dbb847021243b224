// The lines of the WHOIS dialog made from one WHOIS reply.

import { formatDuration } from "@/lib/text/durations";

export interface WhoisLine {
  label: string; // empty for a line shown without a label
  text: string;
}

// The replies that end a WHOIS: end of WHOIS, no such nick, no such server.
export const whoisEndCodes: readonly number[] = [318, 401, 402];

function numberOr0(text: string | undefined): number {
  const value = Number(text ?? "");
  return Number.isFinite(value) ? value : 0;
}

function localTime(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleString();
}

// `params` are the reply's parameters after the own nickname: params[0] is the nickname asked about.
export function whoisLines(code: number, params: readonly string[], showTime = localTime): WhoisLine[] {
  const rest = params.slice(1);
  const last = params.length > 0 ? params[params.length - 1] : "";
  switch (code) {
    case 311:
      return [
        { label: "User", text: `${params[1] ?? ""}@${params[2] ?? ""}` },
        { label: "Real name", text: last },
      ];
    case 312:
      return [{ label: "Server", text: rest.join(" \u2014 ") }];
    case 317: {
      const lines = [{ label: "Idle", text: formatDuration(numberOr0(params[1])) }];
      const signedOn = numberOr0(params[2]);
      if (signedOn !== 0) lines.push({ label: "Signed on", text: showTime(signedOn) });
      return lines;
    }
    case 319:
      return [{ label: "Channels", text: rest.join(" ") }];
    case 330:
      return [{ label: "Account", text: params[1] ?? "" }];
    case 301:
      return [{ label: "Away", text: last }];
    case 318:
      return [];
    default:
      return [{ label: "", text: rest.join(" ") }];
  }
}
