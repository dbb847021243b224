// Removing a server (keeping or deleting its history), deleting an archived server's history and
// retrying the deletion of a removed server's leftover credentials.

import { toRaw } from "vue";
import { api } from "@/bridge/commands";
import { failureText } from "@/bridge/transport";
import type { AppState } from "@/state/appState";
import { dropSubscription, followServer, selectServer } from "@/state/follow";

export const credentialsLeftText =
  "The server was removed, but its saved credentials could not be deleted from the system credential store. You can retry from the sidebar.";
export const removedNotRefreshedText = "The server was removed, but the list could not be refreshed. Restart kivo to see it.";
export const cleanupLeftText = "Some saved credentials still could not be deleted from the system credential store.";

async function busy(store: AppState, run: () => Promise<void>): Promise<void> {
  store.serverBusy = true;
  store.error = "";
  try {
    await run();
  } catch (failure) {
    store.error = failureText(failure);
  } finally {
    store.serverBusy = false;
  }
}

export function removeSelected(store: AppState, serverId: number, keepHistory: boolean): Promise<void> {
  return busy(store, async () => {
    const state = store.connections.get(serverId);
    const networks = store.servers.filter((s) => s.parentId === serverId).map((s) => s.id);
    const removed = [serverId, ...networks];
    for (const id of removed) {
      const held = store.connections.get(id);
      if (held) held.view += 1;
    }
    let answer;
    try {
      answer = await api.remove_server({ id: serverId, keepHistory });
    } catch (failure) {
      store.error = failureText(failure);
      const held = store.connections.get(serverId);
      if (state && held && toRaw(held) === toRaw(state)) void followServer(store, serverId, state);
      for (const id of networks) {
        const network = store.connections.get(id);
        if (network && network.status !== "disconnected") void followServer(store, id, network);
      }
      return;
    }
    for (const id of removed) {
      dropSubscription(store, id);
      store.connections.delete(id);
      store.userDisconnectedNetworks.delete(id);
    }
    store.removeConfirm = null;
    if (!answer.credentialsDeleted) store.error = credentialsLeftText;
    try {
      const [servers, archived, pending] = await Promise.all([
        api.list_servers(),
        api.list_archived_servers(),
        api.pending_credential_cleanup(),
      ]);
      store.servers = servers;
      store.archived = archived;
      store.pendingCleanup = pending;
    } catch {
      store.error = removedNotRefreshedText;
    }
    if (store.editingId === serverId) {
      if (store.servers.length > 0) store.startEdit(store.servers[0]);
      else store.startAdd();
    }
    for (const id of removed) {
      if (store.selectedId !== id) continue;
      if (keepHistory) await selectServer(store, id);
      else store.selectedId = null;
    }
  });
}

export function deleteArchive(store: AppState, archivedId: number): Promise<void> {
  return busy(store, async () => {
    await api.delete_archived_server({ id: archivedId });
    store.archiveDeleteConfirm = null;
    const gone = store.archived.filter((s) => s.id === archivedId || s.parentId === archivedId).map((s) => s.id);
    store.archived = store.archived.filter((s) => !gone.includes(s.id));
    for (const id of gone) store.connections.delete(id);
    if (store.selectedId !== null && gone.includes(store.selectedId)) store.selectedId = null;
  });
}

export function retryCleanup(store: AppState): Promise<void> {
  return busy(store, async () => {
    store.pendingCleanup = await api.retry_credential_cleanup();
    if (store.pendingCleanup !== 0) store.error = cleanupLeftText;
  });
}

export interface RemovalActions {
  removeSelected(serverId: number, keepHistory: boolean): Promise<void>;
  deleteArchive(archivedId: number): Promise<void>;
  retryCleanup(): Promise<void>;
}

export function installRemoval(store: AppState): void {
  const actions: RemovalActions = {
    removeSelected: (id, keep) => removeSelected(store, id, keep),
    deleteArchive: (id) => deleteArchive(store, id),
    retryCleanup: () => retryCleanup(store),
  };
  Object.assign(store, actions);
}
