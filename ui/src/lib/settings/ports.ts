// The port and channel-name rules of the small dialogs.

export const networkPortText = "Enter a port from 1 to 65535, or leave it empty.";
export const serverPortText = "Enter a port from 1 to 65535.";
export const channelNameText = "Enter a channel name";

// A typed network port: null when blank, the number when it reads as a whole number, else 0
// (which the port check refuses).
export function networkPort(text: string): number | null {
  const typed = text.trim();
  if (typed === "") return null;
  return /^\d+$/u.test(typed) ? Number(typed) : 0;
}

export function isPort(port: unknown): port is number {
  return typeof port === "number" && Number.isInteger(port) && port >= 1 && port <= 65535;
}

// The sentence for a network port that cannot be sent, else the empty text.
export function networkPortError(port: number | null): string {
  return port === null || isPort(port) ? "" : networkPortText;
}

// The channel to join for a typed name: trimmed, with "#" in front unless it names a channel
// already; the empty text when nothing was typed.
export function joinName(text: string): string {
  const name = text.trim();
  if (name === "") return "";
  return name.startsWith("#") || name.startsWith("&") ? name : `#${name}`;
}
