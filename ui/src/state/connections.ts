// Starting and stopping connections from the page, and the secrets a connection needs: the
// Connect dialog's saved sign-in, saving remembered secrets before connecting, trusting a
// reviewed certificate, forgetting or remembering credentials, and disconnecting a server
// together with its running bouncer networks.
//
// Typed passwords are emptied from the page state before the first command that carries them.

import { toRaw } from "vue";
import { api } from "@/bridge/commands";
import type { PasswordInput, SaslInput } from "@/bridge/records";
import { failureText } from "@/bridge/transport";
import { serverState, type AppState } from "@/state/appState";
import { dropSubscription, followServer } from "@/state/follow";
import { hooks } from "@/state/hooks";
import { serverRecord } from "@/state/live";
import { strandAwaited } from "@/state/unconfirmed";

export const passwordNotSavedText = "The password was not saved: ";
export const signInNotSavedText = "The sign-in was not saved: ";

// Sets the Connect dialog's credential fields back; the busy flag is left alone.
export function resetCredentials(store: AppState): void {
  Object.assign(store, {
    useServerPassword: false,
    serverPasswordMode: "temporary",
    serverPassword: "",
    rememberPassword: true,
    savedPassword: null,
    forgetServerPasswordConfirm: false,
    serverPasswordNotice: "",
    useSasl: false,
    saslMode: "temporary",
    saslUsername: "",
    saslPassword: "",
    rememberSasl: true,
    savedSasl: null,
    forgetConfirm: false,
    credentialNotice: "",
    useClientCertificate: false,
    clientCertPath: "",
    clientKeyPath: "",
    certificateNotice: "",
  });
}

const networksOf = (store: AppState, bouncerId: number) => store.servers.filter((s) => s.parentId === bouncerId);

export async function openConnect(store: AppState, serverId: number): Promise<void> {
  if (store.selectedId !== serverId) void store.selectServer(serverId).catch(() => {});
  if (serverRecord(store, serverId)?.parentId != null) {
    store.userDisconnectedNetworks.delete(serverId);
    await connectNetwork(store, serverId);
    return;
  }
  store.ui.connectServerId = serverId;
  store.ui.connectOpen = true;
  // Without TLS the dialog shows every section disabled, and a disabled section keeps no choice
  // in force: a switch left on for this server while it used TLS goes off.
  if (!serverRecord(store, serverId)?.tls) Object.assign(store, { useServerPassword: false, useSasl: false, useClientCertificate: false });
  let answer;
  try {
    answer = await api.saved_sign_in({ id: serverId });
  } catch {
    return;
  }
  if (!store.ui.connectOpen || store.ui.connectServerId !== serverId || !serverRecord(store, serverId)?.tls) return;
  store.savedPassword = answer.serverPassword;
  store.savedSasl = answer.clientCertificate ? null : answer.sasl;
  if (answer.serverPassword && !store.useServerPassword) {
    store.useServerPassword = true;
    store.serverPasswordMode = "saved";
  }
  if (!store.useSasl && !store.useClientCertificate) {
    if (answer.clientCertificate) store.useClientCertificate = true;
    else if (answer.sasl) {
      store.useSasl = true;
      store.saslMode = "saved";
    }
  }
}

export async function connect(store: AppState, serverId: number): Promise<void> {
  for (const network of networksOf(store, serverId)) store.userDisconnectedNetworks.delete(network.id);
  const state = serverState(store, serverId);
  state.clientCertificateTls12 = false;
  state.status = "connecting";
  state.error = "";
  state.nickname = serverRecord(store, serverId)?.nickname ?? "";

  const useSaved = store.useSasl && store.saslMode === "saved";
  const auth: SaslInput | null =
    store.useSasl && !useSaved ? { username: store.saslUsername, password: store.saslPassword } : null;
  const useSavedServerPassword = store.useServerPassword && store.serverPasswordMode === "saved";
  const serverPassword: PasswordInput | null =
    store.useServerPassword && !useSavedServerPassword ? { password: store.serverPassword } : null;
  const { rememberPassword, rememberSasl, useClientCertificate } = store;
  store.saslPassword = "";
  store.serverPassword = "";
  store.ui.connectOpen = false;

  const notes: string[] = [];
  const stillOpenFor = () => store.ui.connectServerId === serverId;
  if (serverPassword && rememberPassword) {
    try {
      await api.save_server_password({ id: serverId, input: serverPassword });
      // The typed password is gone from the page and kept in the store: the dialog offers the
      // saved one from now on (after a certificate review, say).
      if (stillOpenFor()) Object.assign(store, { savedPassword: true, serverPasswordMode: "saved" });
    } catch (failure) {
      notes.push(passwordNotSavedText + failureText(failure));
    }
  }
  if (auth && rememberSasl) {
    try {
      await api.save_sasl_credentials({ id: serverId, auth });
      if (stillOpenFor()) Object.assign(store, { savedSasl: true, saslMode: "saved" });
    } catch (failure) {
      notes.push(signInNotSavedText + failureText(failure));
    }
  }
  try {
    await api.connect_server({ id: serverId, auth, useSaved, serverPassword, useSavedServerPassword, useClientCertificate });
  } catch (failure) {
    state.status = "disconnected";
    state.error = [failureText(failure), ...notes].join(" ");
    return;
  }
  void followServer(store, serverId, state);
  if (notes.length > 0) state.error = notes.join(" ");
}

export async function connectNetwork(store: AppState, networkId: number): Promise<void> {
  const state = serverState(store, networkId);
  if (state.status !== "disconnected") return;
  const parentId = serverRecord(store, networkId)?.parentId ?? null;
  state.clientCertificateTls12 = false;
  state.status = "connecting";
  state.error = "";
  state.nickname = (parentId === null ? undefined : serverRecord(store, parentId)?.nickname) ?? "";
  try {
    await api.connect_network({ id: networkId });
  } catch (failure) {
    state.status = "disconnected";
    state.error = failureText(failure);
    return;
  }
  void followServer(store, networkId, state);
}

// Trusts the certificate under review and connects again; a failure goes to the caller.
export async function trustReviewedCertificate(store: AppState): Promise<void> {
  const certificate = store.ui.certificate;
  if (!certificate) return;
  const { serverId, fingerprint } = certificate;
  await api.trust_certificate({ id: serverId, fingerprint });
  store.servers = await api.list_servers();
  const trusted = serverRecord(store, serverId)?.details?.trustedCertificates;
  if (store.editingId === serverId && trusted) store.detailsForm.trustedCertificates = [...trusted];
  // The failure that brought the certificate up is settled: its error goes with the review.
  const state = store.connections.get(serverId);
  if (state) state.error = "";
  store.ui.certificate = null;
  await openConnect(store, serverId);
}

// Runs one credential action under the busy flag; a failure lands in the server's error (in a
// state made for it when `create`, else only in one that exists).
async function credentialAction(
  store: AppState,
  serverId: number,
  run: () => Promise<void>,
  failed: (error: string) => string,
  create = false,
): Promise<void> {
  store.credentialBusy = true;
  try {
    await run();
  } catch (failure) {
    const state = create ? serverState(store, serverId) : store.connections.get(serverId);
    if (state) state.error = failed(failureText(failure));
  } finally {
    store.credentialBusy = false;
  }
}

const clearError = (store: AppState, serverId: number) => {
  const state = store.connections.get(serverId);
  if (state) state.error = "";
};

// The two saved secrets the Connect dialog can forget, with what a removal changes in it.
const forgettable = {
  serverPassword: {
    remove: (id: number) => api.delete_server_password({ id }),
    notice: "serverPasswordNotice",
    removed: { forgetServerPasswordConfirm: false, serverPasswordMode: "temporary", savedPassword: false },
    sentence: "Saved server password removed.",
    retry: " You can retry removing it.",
  },
  sasl: {
    remove: (id: number) => api.delete_sasl_credentials({ id }),
    notice: "credentialNotice",
    removed: { forgetConfirm: false, savedSasl: false, saslMode: "temporary" },
    sentence: "Saved credentials removed.",
    retry: " You can retry removing them.",
  },
} as const;

async function forgetSecret(store: AppState, serverId: number, secret: keyof typeof forgettable): Promise<void> {
  const rule = forgettable[secret];
  store[rule.notice] = "";
  await credentialAction(
    store,
    serverId,
    async () => {
      await rule.remove(serverId);
      if (store.selectedId === serverId) Object.assign(store, rule.removed, { [rule.notice]: rule.sentence });
      clearError(store, serverId);
    },
    (error) => error + rule.retry,
  );
}

export async function rememberCertificate(store: AppState, serverId: number): Promise<void> {
  store.certificateNotice = "";
  const keyPath = store.clientKeyPath.trim();
  await credentialAction(
    store,
    serverId,
    async () => {
      await api.save_client_certificate({ id: serverId, certPath: store.clientCertPath.trim(), keyPath: keyPath || null });
      store.servers = await api.list_servers();
      if (store.selectedId === serverId) {
        store.clientCertPath = "";
        store.clientKeyPath = "";
        store.certificateNotice = "Client certificate saved.";
      }
      clearError(store, serverId);
    },
    (error) => error,
    true,
  );
}

export async function forgetCertificate(store: AppState, serverId: number): Promise<void> {
  store.certificateNotice = "";
  await credentialAction(
    store,
    serverId,
    async () => {
      await api.clear_client_certificate({ id: serverId });
      store.servers = await api.list_servers();
      if (store.selectedId === serverId)
        store.certificateNotice = "Saved client certificate removed. The files were not changed.";
    },
    (error) => error,
    true,
  );
}

// Disconnects every running bouncer network of this server.
export function disconnectNetworks(store: AppState, bouncerId: number): void {
  for (const network of networksOf(store, bouncerId)) {
    const state = store.connections.get(network.id);
    if (state && state.status !== "disconnected") void disconnect(store, network.id);
  }
}

export async function disconnect(store: AppState, serverId: number, reason = ""): Promise<void> {
  disconnectNetworks(store, serverId);
  const state = store.connections.get(serverId);
  if (state) state.view += 1;
  try {
    await api.disconnect_server({ id: serverId, quit: state?.status === "connected" ? reason : null });
  } catch (failure) {
    store.error = failureText(failure);
    const held = store.connections.get(serverId);
    if (state && held && toRaw(held) === toRaw(state)) void followServer(store, serverId, state);
    return;
  }
  const now = store.connections.get(serverId);
  if (!now) return;
  dropSubscription(store, serverId);
  strandAwaited(store, serverId, now);
  now.status = "disconnected";
  now.retry = null;
  now.started = false;
  now.joined = [];
  now.rooms = [];
  now.modeLists = {};
  now.pendingChannel = "";
  now.pendingPart = "";
}

export function disconnectByUser(store: AppState, serverId: number): Promise<void> {
  if (serverRecord(store, serverId)?.parentId != null) store.userDisconnectedNetworks.add(serverId);
  return disconnect(store, serverId);
}

export function openJoin(store: AppState, serverId: number): void {
  store.ui.joinServerId = serverId;
  store.ui.joinOpen = true;
}

export function openChannels(store: AppState, serverId: number | null, query = ""): void {
  store.ui.channels = { serverId, query, nonce: store.ui.channels.nonce + 1 };
  store.view = "channels";
}

// The selected server when it is a live (not archived) one.
export function liveSelectedId(store: AppState): number | null {
  return store.servers.some((s) => s.id === store.selectedId) ? store.selectedId : null;
}

export interface ConnectionActions {
  openConnect(serverId: number): Promise<void>;
  connect(serverId: number): Promise<void>;
  connectNetwork(networkId: number): Promise<void>;
  trustReviewedCertificate(): Promise<void>;
  forgetServerPassword(serverId: number): Promise<void>;
  forgetCredentials(serverId: number): Promise<void>;
  rememberCertificate(serverId: number): Promise<void>;
  forgetCertificate(serverId: number): Promise<void>;
  disconnect(serverId: number, reason?: string): Promise<void>;
  disconnectByUser(serverId: number): Promise<void>;
  disconnectNetworks(bouncerId: number): void;
  resetCredentials(): void;
  openJoin(serverId: number): void;
  openChannels(serverId: number | null, query?: string): void;
  liveSelectedId(): number | null;
}

export function installConnections(store: AppState): void {
  const actions: ConnectionActions = {
    openConnect: (id) => openConnect(store, id),
    connect: (id) => connect(store, id),
    connectNetwork: (id) => connectNetwork(store, id),
    trustReviewedCertificate: () => trustReviewedCertificate(store),
    forgetServerPassword: (id) => forgetSecret(store, id, "serverPassword"),
    forgetCredentials: (id) => forgetSecret(store, id, "sasl"),
    rememberCertificate: (id) => rememberCertificate(store, id),
    forgetCertificate: (id) => forgetCertificate(store, id),
    disconnect: (id, reason) => disconnect(store, id, reason),
    disconnectByUser: (id) => disconnectByUser(store, id),
    disconnectNetworks: (id) => disconnectNetworks(store, id),
    resetCredentials: () => resetCredentials(store),
    openJoin: (id) => openJoin(store, id),
    openChannels: (id, query) => openChannels(store, id, query),
    liveSelectedId: () => liveSelectedId(store),
  };
  Object.assign(store, actions);
  const feature = hooks(store);
  feature.resetCredentialFields = actions.resetCredentials;
  feature.disconnectNetworks = actions.disconnectNetworks;
}
