// The sidebar's tree of servers, the order of a server's conversations and a server's menu.

import { isChannelName } from "@/lib/text/names";

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

// Channels before private conversations, each group alphabetical ignoring case and accents.
export function sortBuffers(names: readonly string[]): string[] {
  return [...names].sort((a, b) => {
    const channelA = isChannelName(a);
    if (channelA !== isChannelName(b)) return channelA ? -1 : 1;
    return collator.compare(a, b);
  });
}

// Each server without a parent, followed by its bouncer networks; a network whose bouncer is not
// listed is left out.
export function treeOrder<T extends { id: number; parentId?: number | null }>(servers: readonly T[]): T[] {
  const out: T[] = [];
  for (const server of servers) {
    if (server.parentId != null) continue;
    out.push(server);
    for (const network of servers) if (network.parentId === server.id) out.push(network);
  }
  return out;
}

export interface GroupFlags {
  connected: boolean;
  connecting: boolean;
  reconnecting: boolean;
  started: boolean;
  archived: boolean;
  network: boolean;
  connectWithBouncer: boolean;
  bouncer: boolean;
  networkEditable: boolean;
}

export type GroupEvent =
  | "join"
  | "connect"
  | "disconnect"
  | "edit"
  | "addNetwork"
  | "editNetwork"
  | "deleteNetwork"
  | "toggleNetworkConnect"
  | "deleteHistory";

export function serverMenu(flags: GroupFlags): { label: string; event: GroupEvent }[] {
  const live = !flags.archived;
  const items: [boolean, string, GroupEvent][] = [
    [flags.connected, "Join channel…", "join"],
    [live && !flags.connected && !flags.connecting, flags.network ? "Connect" : "Connect…", "connect"],
    [flags.started && !flags.reconnecting, "Disconnect", "disconnect"],
    [flags.reconnecting, "Cancel reconnecting", "disconnect"],
    [live && !flags.network, "Edit server…", "edit"],
    [flags.bouncer, "Add network…", "addNetwork"],
    [live && flags.network && flags.networkEditable, "Edit network…", "editNetwork"],
    [live && flags.network && flags.networkEditable, "Delete network…", "deleteNetwork"],
    [
      live && flags.network,
      flags.connectWithBouncer ? "Stop connecting this network" : "Connect this network with the bouncer",
      "toggleNetworkConnect",
    ],
    [flags.archived, "Delete history…", "deleteHistory"],
  ];
  return items.filter(([shown]) => shown).map(([, label, event]) => ({ label, event }));
}

export function cleanupNotice(count: number): string {
  return `Saved credentials of ${count} removed ${count === 1 ? "server are" : "servers are"} still in the system credential store.`;
}
