// The state behind the settings panes: the General page's record with its write queue, the
// Mentions and Channel monitor rule forms, the profile-wide proxy form, and opening the dialog.
// Each pane makes its own state when it is shown.

import { reactive } from "vue";
import { api } from "@/bridge/commands";
import { autostartEnabled, setAutostart } from "@/bridge/desktop";
import type { GeneralSettings, ProxyKind, ProxySettings } from "@/bridge/records";
import { failureText } from "@/bridge/transport";
import { proxyHasPassword, proxyPortError } from "@/lib/settings/proxy";
import {
  commaList,
  emptyInclusivities,
  emptyScopeForm,
  scopeForm,
  scopeRecord,
  type Inclusivities,
  type MentionRules,
  type MonitorRules,
  type ScopeForm,
} from "@/lib/settings/scopes";
import type { AppState } from "@/state/appState";

export type SettingsPage = "servers" | "general" | "history" | "channel-monitor" | "mentions";

export const settingsPages: { page: SettingsPage; label: string }[] = [
  { page: "servers", label: "Servers" },
  { page: "general", label: "General" },
  { page: "history", label: "History" },
  { page: "channel-monitor", label: "Channel monitor" },
  { page: "mentions", label: "Mentions" },
];

export function openSettings(store: AppState, page: SettingsPage = "servers", serverId?: number | null): void {
  store.ui.settingsPage = page;
  store.ui.settingsOpen = true;
  store.error = "";
  store.notice = "";
  if (page === "servers") {
    const topLevel = store.servers.filter((server) => server.parentId === null || server.parentId === undefined);
    const chosen =
      topLevel.find((server) => server.id === serverId) ??
      topLevel.find((server) => server.id === store.selectedId) ??
      topLevel[0];
    if (chosen) store.startEdit(chosen);
    else store.startAdd();
  } else if (page === "history") {
    void store.loadHistorySettings();
  }
}

export interface SettingsActions {
  openSettings(page?: SettingsPage, serverId?: number | null): void;
}

export function installSettings(store: AppState): void {
  const actions: SettingsActions = { openSettings: (page, serverId) => openSettings(store, page, serverId) };
  Object.assign(store, actions);
}

// --- General page ---

export const autostartFailedLead = "Starting at login could not be changed on this system: ";

export function generalPane(store: AppState) {
  const pane = reactive({
    record: null as GeneralSettings | null,
    error: "",
    trayMissing: false,
    autostart: false,
    // What each switch shows while its write waits for its turn.
    pending: {} as Partial<Record<keyof GeneralSettings, boolean>>,
  });
  const shown = (key: keyof GeneralSettings) => pane.pending[key] ?? pane.record?.[key] ?? false;
  let queue: Promise<void> = Promise.resolve();

  async function load(): Promise<void> {
    try {
      pane.autostart = await autostartEnabled();
    } catch {
      pane.autostart = false;
    }
    try {
      const answer = await api.general_settings();
      pane.record = answer.settings;
      pane.trayMissing = answer.trayMissing;
      pane.error = answer.error ?? "";
    } catch (failure) {
      pane.record = null;
      pane.error = failureText(failure);
    }
  }

  // Queues one write behind every earlier one; each writes the record as the earlier ones left it.
  async function write(key: keyof GeneralSettings, value: boolean): Promise<void> {
    if (!pane.record) return;
    const next = { ...pane.record, [key]: value };
    pane.error = "";
    try {
      await api.set_general_settings({ settings: next });
    } catch (failure) {
      pane.error = failureText(failure);
      return;
    }
    pane.record = next;
    store.general = { ...next };
    pane.trayMissing = false;
    if (next.keepRunning) await askTray(next);
    if (key === "checkUpdates" && value) void store.checkUpdate();
  }

  // A save forgets that the icon could not be shown at start, but an icon that no tray on the
  // desktop shows is missing all the same: while keep-running is on, ask again.
  async function askTray(saved: GeneralSettings): Promise<void> {
    try {
      const { trayMissing } = await api.general_settings();
      pane.trayMissing = trayMissing;
      store.general = { ...saved, keepRunning: !trayMissing };
    } catch {
      // The close asks again before it hides the window.
    }
  }

  // Queues one write behind every earlier one; each writes the record as the earlier ones left it.
  function change(key: keyof GeneralSettings, value: boolean): Promise<void> {
    pane.pending[key] = value;
    queue = queue.then(async () => {
      try {
        await write(key, value);
      } finally {
        // A failed write shows the stored value again.
        if (pane.pending[key] === value) delete pane.pending[key];
      }
    });
    return queue;
  }

  async function changeAutostart(value: boolean): Promise<void> {
    pane.error = "";
    try {
      await setAutostart(value);
      pane.autostart = value;
    } catch (failure) {
      pane.error = autostartFailedLead + failureText(failure);
    }
  }

  return { pane, shown, load, change, changeAutostart };
}

// --- Mentions and Channel monitor pages ---

export interface WordGroup {
  include: ScopeForm;
  exclude: ScopeForm;
  words: string;
  caseInsensitive: boolean;
}

interface RuleForms<Form, Rules> {
  initial(): Form;
  record(form: Form): Rules;
  form(rules: Rules): Form;
  load(): Promise<Rules>;
  save(rules: Rules): Promise<unknown>;
}

// A rule document edited as a form: loaded when shown, saved whole, changed while the record the
// form gives differs from the one it gave right after the last load.
function rulesPane<Form extends object, Rules>(rules: RuleForms<Form, Rules>) {
  const pane = reactive({ form: rules.initial(), saved: "", loaded: false, busy: false, error: "" });
  const record = () => rules.record(pane.form as Form);
  const changed = () => pane.loaded && JSON.stringify(record()) !== pane.saved;

  async function load(): Promise<void> {
    try {
      const form = rules.form(await rules.load());
      pane.form = form as typeof pane.form;
      pane.saved = JSON.stringify(rules.record(form));
      pane.loaded = true;
    } catch (failure) {
      pane.error = failureText(failure);
      if (pane.loaded) return;
      pane.form = rules.initial() as typeof pane.form;
      pane.saved = "";
      pane.loaded = true;
      pane.error = `${failureText(failure)} Saving replaces them.`;
    }
  }

  async function save(): Promise<void> {
    pane.busy = true;
    pane.error = "";
    try {
      await rules.save(record());
      await load();
    } catch (failure) {
      pane.error = failureText(failure);
    } finally {
      pane.busy = false;
    }
  }

  return { pane, record, changed, load, save };
}

interface MentionsForm {
  nickname: { include: ScopeForm; exclude: ScopeForm; caseInsensitive: boolean };
  groups: WordGroup[];
}

const scopeOf = (value: unknown): Inclusivities => {
  const record = (value ?? {}) as Partial<Inclusivities>;
  return { ...emptyInclusivities(), ...record };
};

export function emptyWordGroup(): WordGroup {
  return { include: emptyScopeForm(), exclude: emptyScopeForm(), words: "", caseInsensitive: false };
}

export function mentionsPane() {
  return rulesPane<MentionsForm, MentionRules>({
    initial: () => ({ nickname: { include: emptyScopeForm(), exclude: emptyScopeForm(), caseInsensitive: true }, groups: [] }),
    record: (form) => ({
      nickname: {
        include: scopeRecord(form.nickname.include),
        exclude: scopeRecord(form.nickname.exclude),
        caseInsensitive: form.nickname.caseInsensitive,
      },
      matches: form.groups
        .map((group) => ({
          words: commaList(group.words),
          caseInsensitive: group.caseInsensitive,
          include: scopeRecord(group.include),
          exclude: scopeRecord(group.exclude),
        }))
        .filter((match) => match.words.length > 0),
    }),
    form: (rules) => ({
      nickname: {
        include: scopeForm(scopeOf(rules.nickname?.include)),
        exclude: scopeForm(scopeOf(rules.nickname?.exclude)),
        caseInsensitive: rules.nickname?.caseInsensitive ?? true,
      },
      groups: (rules.matches ?? []).map((match) => ({
        include: scopeForm(scopeOf(match.include)),
        exclude: scopeForm(scopeOf(match.exclude)),
        words: match.words.join(", "),
        caseInsensitive: match.caseInsensitive,
      })),
    }),
    load: async () => (await api.mention_rules()) as unknown as MentionRules,
    save: (rules) => api.set_mention_rules({ rules: rules as unknown as Record<string, unknown> }),
  });
}

export function monitorPane() {
  return rulesPane<{ include: ScopeForm; exclude: ScopeForm }, MonitorRules>({
    initial: () => ({ include: emptyScopeForm(), exclude: emptyScopeForm() }),
    record: (form) => ({ include: scopeRecord(form.include), exclude: scopeRecord(form.exclude) }),
    form: (rules) => ({ include: scopeForm(scopeOf(rules.include)), exclude: scopeForm(scopeOf(rules.exclude)) }),
    load: async () => (await api.monitor_rules()) as unknown as MonitorRules,
    save: (rules) => api.set_monitor_rules({ rules: rules as unknown as Record<string, unknown> }),
  });
}

// --- The profile-wide proxy ---

export const proxySavedText = "Proxy saved. It applies to new connections.";
export const proxyPasswordRemovedText = "Saved proxy password removed.";

export function proxyPane() {
  const pane = reactive({
    loaded: null as ProxySettings | null,
    kind: "none" as ProxyKind,
    host: "",
    port: "",
    username: "",
    password: "",
    forgetConfirm: false,
    busy: false,
    error: "",
    notice: "",
  });

  const withUser = () => pane.kind === "socks5" || pane.kind === "http";

  function fill(settings: ProxySettings) {
    pane.loaded = settings;
    pane.kind = settings.kind;
    pane.host = settings.host;
    pane.port = settings.port === 0 ? "" : String(settings.port);
    pane.username = settings.username;
  }

  function typed(): ProxySettings {
    if (pane.kind === "none") return { kind: "none", host: "", port: 0, username: "" };
    const port = pane.port.trim();
    return {
      kind: pane.kind,
      host: pane.host.trim(),
      port: port === "" ? 0 : Number(port),
      username: withUser() ? pane.username.trim() : "",
    };
  }

  const changed = () => pane.password !== "" || JSON.stringify(typed()) !== JSON.stringify(pane.loaded);
  const passwordGoes = () => proxyHasPassword(pane.loaded) && !proxyHasPassword(typed());

  async function load(): Promise<void> {
    try {
      fill(await api.proxy_settings());
    } catch (failure) {
      pane.error = failureText(failure);
    }
  }

  async function frame(body: () => Promise<void>): Promise<void> {
    pane.busy = true;
    pane.error = "";
    pane.notice = "";
    try {
      await body();
    } catch (failure) {
      pane.error = failureText(failure);
    } finally {
      pane.password = "";
      pane.forgetConfirm = false;
      pane.busy = false;
    }
  }

  const save = () =>
    frame(async () => {
      if (pane.kind !== "none") {
        const portError = proxyPortError(pane.port);
        if (portError !== "") {
          pane.error = portError;
          return;
        }
      }
      const goes = passwordGoes();
      const settings = typed();
      const password = pane.password;
      await api.set_proxy_settings({ settings });
      fill(settings);
      if (goes) await api.delete_proxy_password({ id: null });
      if (withUser() && password !== "") await api.save_proxy_password({ id: null, input: { password } });
      pane.notice = proxySavedText;
    });

  const forgetPassword = () =>
    frame(async () => {
      await api.delete_proxy_password({ id: null });
      pane.notice = proxyPasswordRemovedText;
    });

  return { pane, typed, changed, passwordGoes, withUser, load, save, forgetPassword };
}
