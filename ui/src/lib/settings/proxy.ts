// Rules on proxy settings shared by a server's own proxy and the profile-wide one, and the
// preview address of a WebSocket server.

import type { ProxySettings } from "@/bridge/records";

export const proxyPortText = "Enter a proxy port from 1 to 65535.";

// A proxy setting that can own a saved proxy password.
export function proxyHasPassword(proxy: ProxySettings | null | undefined): boolean {
  return !!proxy && (proxy.kind === "socks5" || proxy.kind === "http") && proxy.username !== "";
}

// The empty text for a blank port or a whole number from 1 to 65535, else the sentence to show.
export function proxyPortError(text: string | number): string {
  const typed = String(text).trim();
  if (typed === "") return "";
  return /^\d+$/u.test(typed) && Number(typed) >= 1 && Number(typed) <= 65535 ? "" : proxyPortText;
}

// The address a WebSocket server is reached at, as the user typed its parts.
export function websocketUrl(tls: boolean, host: string, port: number | string, path: string): string {
  const name = host.trim() || "host";
  const shownHost = name.includes(":") ? `[${name}]` : name;
  return `${tls ? "wss" : "ws"}://${shownHost}:${port}${path.trim() || "/"}`;
}
