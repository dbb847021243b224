// Bouncer networks: each connected bouncer's network attributes as it reports them, the add and
// edit network dialog, the requests sent to the bouncer matched to its answers in sending order
// (one first-in-first-out ticket list per bouncer), connecting auto-connect networks as they
// appear, and a network's auto-connect switch.

import { api } from "@/bridge/commands";
import type { EventOf, NetworkSettings } from "@/bridge/records";
import { failureText } from "@/bridge/transport";
import type { AppState } from "@/state/appState";
import { connectNetwork, disconnect } from "@/state/connections";
import { hooks, type BouncerTableEvent } from "@/state/hooks";
import { serverRecord } from "@/state/live";

export const enterPasswordAgainText = " Enter the password again.";

type Attributes = Record<string, string>;

export function applyBouncerNetworks(store: AppState, bouncerId: number, event: BouncerTableEvent): void {
  const tables = store.networkAttributes;
  switch (event.type) {
    case "bouncerNetworks":
      tables[bouncerId] = Object.fromEntries(event.networks.map((n) => [n.netid, { ...n.attributes }]));
      return;
    case "bouncerNetworkChanged": {
      const table = (tables[bouncerId] ??= {});
      const record: Attributes = { ...(table[event.network.netid] ?? {}) };
      for (const [name, value] of Object.entries(event.network.attributes)) {
        if (value === "") delete record[name];
        else record[name] = value;
      }
      table[event.network.netid] = record;
      return;
    }
    case "bouncerNetworkRemoved":
      if (tables[bouncerId]) delete tables[bouncerId][event.netid];
      return;
    case "bouncerBound":
      delete tables[bouncerId];
      return;
  }
}

export function isBouncer(store: AppState, serverId: number): boolean {
  return store.networkAttributes[serverId] !== undefined && store.connections.get(serverId)?.status === "connected";
}

export function networkSettings(store: AppState, networkId: number): NetworkSettings | null {
  const record = store.servers.find((s) => s.id === networkId);
  if (!record || record.parentId === null || record.netid === null) return null;
  const attributes = store.networkAttributes[record.parentId]?.[record.netid];
  if (!attributes) return null;
  const port = attributes.port ?? "";
  return {
    name: attributes.name ?? record.name,
    host: attributes.host ?? "",
    port: /^\d+$/u.test(port) && Number(port) > 0 ? Number(port) : null,
    tls: attributes.tls !== "0",
    nickname: attributes.nickname ?? "",
    username: attributes.username ?? "",
    realname: attributes.realname ?? "",
  };
}

function openNetworkDialog(store: AppState, bouncerId: number, networkId: number | null, settings: NetworkSettings): void {
  store.ui.network = { bouncerId, networkId, settings, password: "", error: "", busy: false, ticket: 0, passwordSent: false };
}

export function openAddNetwork(store: AppState, bouncerId: number): void {
  openNetworkDialog(store, bouncerId, null, {
    name: "",
    host: "",
    port: null,
    tls: true,
    nickname: "",
    username: "",
    realname: "",
  });
}

export function openEditNetwork(store: AppState, networkId: number): void {
  const parentId = store.servers.find((s) => s.id === networkId)?.parentId ?? null;
  const settings = networkSettings(store, networkId);
  if (parentId !== null && settings) openNetworkDialog(store, parentId, networkId, settings);
}

function ticketsOf(store: AppState, bouncerId: number): number[] {
  return (store.pendingNetworkRequests[bouncerId] ??= []);
}

// Sends the dialog's add or change request and waits for the bouncer's answer. The typed
// password leaves the page state as soon as it is handed to the command, whatever the outcome.
export async function saveNetwork(store: AppState): Promise<void> {
  const dialog = store.ui.network;
  if (!dialog || dialog.busy) return;
  dialog.busy = true;
  dialog.error = "";
  const password = dialog.password === "" ? null : { password: dialog.password };
  dialog.password = "";
  const ticket = ++store.lastNetworkTicket;
  ticketsOf(store, dialog.bouncerId).push(ticket);
  dialog.ticket = ticket;
  dialog.passwordSent = password !== null;
  const settings = { ...dialog.settings };
  try {
    if (dialog.networkId === null) await api.add_network({ id: dialog.bouncerId, settings, password });
    else await api.change_network({ id: dialog.networkId, settings, password });
  } catch (failure) {
    const tickets = ticketsOf(store, dialog.bouncerId);
    const at = tickets.indexOf(ticket);
    if (at >= 0) tickets.splice(at, 1);
    dialog.error = failureText(failure) + (password ? enterPasswordAgainText : "");
    dialog.busy = false;
  }
}

export function answerBouncer(store: AppState, bouncerId: number, event: EventOf<"bouncerAnswer">): void {
  const ticket = event.request === "DELNETWORK" ? undefined : ticketsOf(store, bouncerId).shift();
  const dialog = store.ui.network;
  if (ticket !== undefined && dialog && dialog.busy && dialog.ticket === ticket) {
    if (event.error === null) {
      store.ui.network = null;
    } else {
      dialog.error = event.error + (dialog.passwordSent ? enterPasswordAgainText : "");
      dialog.busy = false;
    }
  }
  if (event.request === "DELNETWORK" && event.error !== null) store.error = event.error;
}

export function failBouncerRequests(store: AppState, bouncerId: number, message: string): void {
  delete store.pendingNetworkRequests[bouncerId];
  const dialog = store.ui.network;
  if (dialog && dialog.busy && dialog.bouncerId === bouncerId) {
    dialog.busy = false;
    dialog.error = message;
  }
}

export async function confirmDeleteNetwork(store: AppState): Promise<void> {
  const id = store.ui.deleteNetwork;
  store.ui.deleteNetwork = null;
  if (id === null) return;
  try {
    await api.delete_network({ id });
  } catch (failure) {
    store.error = failureText(failure);
  }
}

// Reloads the server lists after a network event; stops networks the bouncer no longer serves and
// starts its auto-connect networks (all of them after a full list, else only the new ones).
export async function refreshAfterBouncerChange(store: AppState, bouncerId: number, full: boolean): Promise<void> {
  const known = new Set(store.servers.map((s) => s.id));
  try {
    const [servers, archived] = await Promise.all([api.list_servers(), api.list_archived_servers()]);
    store.servers = servers;
    store.archived = archived;
  } catch (failure) {
    store.error = failureText(failure);
    return;
  }
  for (const record of store.archived) {
    const state = store.connections.get(record.id);
    if (record.parentId === bouncerId && state && state.status !== "disconnected") void disconnect(store, record.id);
  }
  if (store.connections.get(bouncerId)?.status !== "connected") return;
  for (const record of store.servers) {
    if (record.parentId !== bouncerId || !record.autoconnect || store.userDisconnectedNetworks.has(record.id)) continue;
    if (full || !known.has(record.id)) void connectNetwork(store, record.id);
  }
}

export async function toggleNetworkConnect(store: AppState, networkId: number): Promise<void> {
  const record = serverRecord(store, networkId);
  if (!record || record.parentId === null) return;
  const wasOn = record.autoconnect;
  try {
    await api.set_network_connect({ id: networkId, connect: !wasOn });
    store.servers = await api.list_servers();
    if (wasOn) {
      await disconnect(store, networkId);
    } else {
      store.userDisconnectedNetworks.delete(networkId);
      if (store.connections.get(record.parentId)?.status === "connected") await connectNetwork(store, networkId);
    }
  } catch (failure) {
    store.error = failureText(failure);
  }
}

export interface BouncerActions {
  isBouncer(serverId: number): boolean;
  networkSettings(networkId: number): NetworkSettings | null;
  openAddNetwork(bouncerId: number): void;
  openEditNetwork(networkId: number): void;
  saveNetwork(): Promise<void>;
  confirmDeleteNetwork(): Promise<void>;
  toggleNetworkConnect(networkId: number): Promise<void>;
}

export function installBouncer(store: AppState): void {
  const actions: BouncerActions = {
    isBouncer: (id) => isBouncer(store, id),
    networkSettings: (id) => networkSettings(store, id),
    openAddNetwork: (id) => openAddNetwork(store, id),
    openEditNetwork: (id) => openEditNetwork(store, id),
    saveNetwork: () => saveNetwork(store),
    confirmDeleteNetwork: () => confirmDeleteNetwork(store),
    toggleNetworkConnect: (id) => toggleNetworkConnect(store, id),
  };
  Object.assign(store, actions);
  const feature = hooks(store);
  feature.bouncerTable = (id, event) => applyBouncerNetworks(store, id, event);
  feature.bouncerAnswer = (id, event) => answerBouncer(store, id, event);
  feature.bouncerRefresh = (id, full) => void refreshAfterBouncerChange(store, id, full);
  feature.failBouncerRequests = (id, message) => failBouncerRequests(store, id, message);
}
