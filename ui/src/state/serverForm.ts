// The server form: a new server or a saved one loaded into `form` and `detailsForm`, and saving
// it. The details record is built in the key order the back end writes, so the form can tell
// whether anything changed by comparing JSON texts.

import { api } from "@/bridge/commands";
import type { Server } from "@/bridge/records";
import { isPort, serverPortText } from "@/lib/settings/ports";
import { proxyHasPassword, proxyPortError } from "@/lib/settings/proxy";
import { emptyDetailsForm, type AppState, type DetailsForm, type ServerForm } from "@/state/appState";

export const listNotRefreshedText = "The server was saved, but the list could not be refreshed. Restart kivo to see it.";
export const oldProxyPasswordText = "The server was saved, but its old proxy password could not be removed. ";
export const saveFailedText = "Could not save the server.";

export function emptyServerForm(): ServerForm {
  return { name: "", host: "", port: 6697, nickname: "", tls: true, autoconnect: false };
}

export function serverFormOf(record: Server): ServerForm {
  const { name, host, port, nickname, tls, autoconnect } = record;
  return { name, host, port, nickname, tls, autoconnect };
}

// The form's view of stored details.
export function detailsFormOf(record: Server): DetailsForm {
  const details = record.details;
  const proxy = details.proxy;
  const websocket = details.websocket ?? "";
  return {
    altNicknames: details.altNicknames.join(" "),
    username: details.username,
    realname: details.realname,
    autojoin: details.autojoin.join("\n"),
    onConnect: details.onConnect.join("\n"),
    regain: details.regain,
    trustedRoots: details.trustedRoots.map(({ der, sha256 }) => ({ der, sha256 })),
    trustedCertificates: [...details.trustedCertificates],
    proxy: proxy ? proxy.kind : "default",
    proxyHost: proxy?.host ?? "",
    proxyPort: proxy && proxy.port !== 0 ? String(proxy.port) : "",
    proxyUsername: proxy?.username ?? "",
    transport: websocket !== "" ? "websocket" : "tcp",
    websocketPath: websocket,
  };
}

export function startAdd(store: AppState): void {
  store.form = emptyServerForm();
  store.detailsForm = emptyDetailsForm();
  store.editingId = null;
  store.adding = true;
  store.formError = "";
  api.default_nickname().then(
    (nickname) => {
      if (nickname && store.adding && store.form.nickname === "") store.form.nickname = nickname;
    },
    () => {},
  );
}

export function startEdit(store: AppState, record: Server): void {
  store.form = serverFormOf(record);
  store.detailsForm = detailsFormOf(record);
  store.editingId = record.id;
  store.adding = false;
  store.formError = "";
}

// Whether the form differs from the saved record (always while adding).
export function formChanged(store: AppState, saved: Server | null): boolean {
  if (store.adding || !saved) return true;
  const form = serverFormOf(saved);
  const fields = Object.keys(form) as (keyof ServerForm)[];
  if (fields.some((field) => store.form[field] !== form[field])) return true;
  return JSON.stringify(store.typedDetails()) !== JSON.stringify(saved.details);
}

export async function save(store: AppState): Promise<void> {
  store.saving = true;
  store.formError = "";
  try {
    let id: number;
    let note = "";
    try {
      if (!isPort(store.form.port)) throw serverPortText;
      if (store.detailsForm.proxy !== "default" && store.detailsForm.proxy !== "none") {
        const error = proxyPortError(store.detailsForm.proxyPort);
        if (error !== "") throw error;
      }
      const details = store.typedDetails();
      const server = { ...store.form };
      if (store.editingId !== null) {
        id = store.editingId;
        const before = store.servers.find((s) => s.id === id)?.details.proxy ?? null;
        await api.update_server({ id, server, details });
        if (proxyHasPassword(before) && !proxyHasPassword(details.proxy)) {
          try {
            await api.delete_proxy_password({ id });
          } catch (failure) {
            note = oldProxyPasswordText + (typeof failure === "string" ? failure : saveFailedText);
          }
        }
      } else {
        id = await api.add_server({ server, details });
        // From here on the form holds the saved server, so a second Save cannot add it twice.
        store.editingId = id;
        store.adding = false;
      }
    } catch (failure) {
      store.formError = typeof failure === "string" && failure !== "" ? failure : saveFailedText;
      return;
    }
    try {
      store.servers = await api.list_servers();
    } catch {
      store.formError = listNotRefreshedText;
      return;
    }
    const saved = store.servers.find((s) => s.id === id);
    if (saved) startEdit(store, saved);
    store.formError = note;
  } finally {
    store.saving = false;
  }
}

export interface ServerFormActions {
  startAdd(): void;
  startEdit(record: Server): void;
  save(): Promise<void>;
}

export function installServerForm(store: AppState): void {
  const actions: ServerFormActions = {
    startAdd: () => startAdd(store),
    startEdit: (record) => startEdit(store, record),
    save: () => save(store),
  };
  Object.assign(store, actions);
}
