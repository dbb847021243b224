// Rules shared by the server's own proxy and the profile-wide proxy.

import type { ProxySettings } from "@/bridge/records";

export const proxyPortText = "Enter a proxy port from 1 to 65535.";

// A proxy setting that can own a saved proxy password.
export function proxyHasPassword(proxy: ProxySettings | null): boolean {
  return proxy !== null && (proxy.kind === "socks5" || proxy.kind === "http") && proxy.username !== "";
}

// Empty when the typed port is blank or a whole number from 1 to 65535.
export function proxyPortError(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (!/^\d+$/u.test(trimmed)) return proxyPortText;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? "" : proxyPortText;
}
