// The page's one store per window: every value the views read, the values derived from them, the
// store's own internals and the types the features share. The features install their actions on
// it and import from here; this module imports no feature. `createAppState` puts the store and its
// features together, `App` provides it to the component tree, and components reach it through
// `useApp`.

import { computed, effectScope, inject, reactive, watch, type EffectScope, type InjectionKey } from "vue";
import type { GeneralSettings, NetworkSettings, ProxyKind, Server, ServerDetails, TrustedRoot } from "@/bridge/records";
import { foldCase } from "@/lib/text/names";
import { typingText } from "@/lib/input/typing";
import { hasConversationLines } from "@/state/lines";
import { newConnectionState, type ServerState } from "@/state/serverState";

export type MainView = "status" | "buffer" | "mentions" | "monitor" | "channels";
export type SpecialView = "mentions" | "monitor" | "channels";

export interface NetworkDialog {
  bouncerId: number;
  networkId: number | null;
  settings: NetworkSettings;
  password: string;
  error: string;
  busy: boolean;
  ticket: number;
  passwordSent: boolean;
}

export interface Prompt {
  title: string;
  description: string;
  value: string;
  placeholder?: string;
  confirmLabel: string;
  submit: (text: string) => Promise<void> | void;
}

export interface UiState {
  showServerList: boolean;
  showUserList: boolean;
  aboutOpen: boolean;
  commandBarOpen: boolean;
  settingsOpen: boolean;
  settingsPage: string;
  joinOpen: boolean;
  joinServerId: number | null;
  connectOpen: boolean;
  connectServerId: number | null;
  network: NetworkDialog | null;
  deleteNetwork: number | null;
  whois: { serverId: number; nick: string; lines: { label: string; text: string }[]; done: boolean } | null;
  prompt: Prompt | null;
  channels: { serverId: number | null; query: string; nonce: number };
  clearBuffer: { serverId: number; buffer: string } | null;
  channelModes: { serverId: number; channel: string } | null;
  certificate: { serverId: number; fingerprint: string; reason: string } | null;
  splitConfirm: { count: number; serverId: number; buffer: string; text: string } | null;
  quitConfirm: boolean;
}

export interface ServerForm {
  name: string;
  host: string;
  port: number;
  nickname: string;
  tls: boolean;
  autoconnect: boolean;
}

export type ProxyChoiceValue = "default" | ProxyKind;

export interface DetailsForm {
  altNicknames: string;
  username: string;
  realname: string;
  autojoin: string;
  onConnect: string;
  regain: boolean;
  trustedRoots: TrustedRoot[];
  trustedCertificates: string[];
  proxy: ProxyChoiceValue;
  proxyHost: string;
  proxyPort: string;
  proxyUsername: string;
  transport: "tcp" | "websocket";
  websocketPath: string;
}

export interface InfoToast {
  title: string;
  description?: string;
}

// The general settings the page assumes until the stored ones are loaded.
export type PageGeneralSettings = Partial<GeneralSettings> &
  Pick<
    GeneralSettings,
    "notifyDirect" | "notifyMentions" | "notifyChannel" | "notifyContent" | "notifySound" | "keepRunning" | "sendTyping" | "checkUpdates"
  >;

export function emptyDetailsForm(): DetailsForm {
  return {
    altNicknames: "",
    username: "",
    realname: "",
    autojoin: "",
    onConnect: "",
    regain: false,
    trustedRoots: [],
    trustedCertificates: [],
    proxy: "default",
    proxyHost: "",
    proxyPort: "",
    proxyUsername: "",
    transport: "tcp",
    websocketPath: "",
  };
}

function initialUi(): UiState {
  return {
    showServerList: true,
    showUserList: true,
    aboutOpen: false,
    commandBarOpen: false,
    settingsOpen: false,
    settingsPage: "servers",
    joinOpen: false,
    joinServerId: null,
    connectOpen: false,
    connectServerId: null,
    network: null,
    deleteNetwork: null,
    whois: null,
    prompt: null,
    channels: { serverId: null, query: "", nonce: 0 },
    clearBuffer: null,
    channelModes: null,
    certificate: null,
    splitConfirm: null,
    quitConfirm: false,
  };
}

function initialData() {
  return {
    loading: true,
    upgradeNeeded: false,
    servers: [] as Server[],
    archived: [] as Server[],
    pendingCleanup: 0,
    error: "",
    info: null as InfoToast | null,
    connections: new Map<number, ServerState>(),
    general: {
      notifyDirect: true,
      notifyMentions: true,
      notifyChannel: false,
      notifyContent: false,
      notifySound: false,
      keepRunning: false,
      sendTyping: false,
      checkUpdates: false,
    } as PageGeneralSettings,
    updatesSupported: false,
    update: { available: null as string | null, status: "", busy: false },
    selectedId: null as number | null,
    view: "status" as MainView,
    openViews: [] as SpecialView[],
    now: Date.now(),
    ui: initialUi(),
    form: { name: "", host: "", port: 6697, nickname: "", tls: true, autoconnect: false } as ServerForm,
    detailsForm: emptyDetailsForm(),
    editingId: null as number | null,
    adding: false,
    saving: false,
    formError: "",
    serverBusy: false,
    removeConfirm: null as number | null,
    archiveDeleteConfirm: null as number | null,
    historyConfig: null as { enabled: boolean; retentionDays: number | null; cleanupConfirmed: boolean } | null,
    retentionChoice: "90" as "30" | "90" | "365" | "unlimited",
    retentionConfirm: false,
    settingsBusy: false,
    notice: "",
    backups: [] as { name: string; bytes: number }[],
    selectedBackups: [] as string[],
    clearConfirm: false,
    backupConfirm: false,
    deleteWithHistory: false,
    clearBackupSnapshot: [] as string[],
    // Bouncer networks the user disconnected: they stay down when their bouncer lists them.
    userDisconnectedNetworks: new Set<number>(),
    // Bouncer id → network id → the attributes the bouncer reported.
    networkAttributes: {} as Record<number, Record<string, Record<string, string>>>,
    // Bouncer id → tickets of add and change requests not answered yet, oldest first.
    pendingNetworkRequests: {} as Record<number, number[]>,
    lastNetworkTicket: 0,
    // The Connect dialog.
    useSasl: false,
    saslUsername: "",
    saslPassword: "",
    saslMode: "temporary" as "temporary" | "saved",
    rememberSasl: true,
    savedSasl: null as boolean | null,
    forgetConfirm: false,
    credentialBusy: false,
    credentialNotice: "",
    useServerPassword: false,
    serverPassword: "",
    serverPasswordMode: "temporary" as "temporary" | "saved",
    rememberPassword: true,
    savedPassword: null as boolean | null,
    forgetServerPasswordConfirm: false,
    serverPasswordNotice: "",
    useClientCertificate: false,
    clientCertPath: "",
    clientKeyPath: "",
    certificateNotice: "",
  };
}

// The actions the features install, each feature's own list. This module names no feature:
// `createAppState`, which installs them, adds every feature's list to this one.
export interface StoreActions {}

export type ActionName = keyof StoreActions;

export type AppData = ReturnType<typeof initialData>;

export interface Derived {
  readonly selected: Server | null;
  readonly isArchived: boolean;
  readonly connection: ServerState | null;
  readonly activeBuffer: string;
  readonly shownBuffer: string;
  readonly canMarkRead: boolean;
  readonly typing: string;
  readonly canClear: boolean;
  messageInput: string;
  readonly mentionLines: import("@/state/serverState").Line[];
  readonly monitorLines: import("@/state/serverState").Line[];
}

export type AppState = AppData &
  Derived &
  StoreActions & {
    typedDetails(): ServerDetails;
    // Startup and shutdown, which features extend.
    start(): Promise<void>;
    stop(): void;
  };

// A conversation's draft save: the newest text and its version, and the save in flight.
export interface DraftSave {
  value: string;
  version: number;
  done: Promise<void>;
}

// Values the store keeps for itself.
export interface Internals {
  clearedThrough: number;
  statusDrafts: Map<number, string>;
  subscriptionIds: Map<number, number>;
  draftSaves: Map<string, DraftSave>;
  stopped: boolean;
  mentionFeed: import("@/state/serverState").Line[];
  monitorFeed: import("@/state/serverState").Line[];
  timers: ReturnType<typeof setInterval>[];
  // The coalescing draft save of a conversation; features that save drafts install it.
  queueDraftSave(serverId: number, buffer: string, text: string, connection: ServerState): void;
}

const internalsOf = new WeakMap<object, Internals>();

export function internals(store: AppState): Internals {
  const found = internalsOf.get(store);
  if (!found) throw new Error("internals() needs a store made by createAppState().");
  return found;
}

// Splits at every run of white space and commas, dropping empty pieces.
function words(text: string): string[] {
  return text.split(/[\s,]+/u).filter((piece) => piece !== "");
}

// Reads a port text as a number; 0 when it is empty or no number.
function portNumber(text: string): number {
  const value = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(value) ? value : 0;
}

export function typedDetailsOf(form: DetailsForm): ServerDetails {
  let proxy: ServerDetails["proxy"] = null;
  if (form.proxy === "none") proxy = { kind: "none", host: "", port: 0, username: "" };
  else if (form.proxy !== "default")
    proxy = {
      kind: form.proxy,
      host: form.proxyHost.trim(),
      port: portNumber(form.proxyPort),
      username: form.proxy === "tor" ? "" : form.proxyUsername.trim(),
    };
  return {
    altNicknames: words(form.altNicknames),
    username: form.username.trim(),
    realname: form.realname.trim(),
    autojoin: words(form.autojoin),
    onConnect: form.onConnect
      .split("\n")
      .map((line) => line.trim())
      .filter((line) => line !== ""),
    regain: form.regain,
    trustedRoots: [...form.trustedRoots],
    trustedCertificates: [...form.trustedCertificates],
    proxy,
    websocket: form.transport === "websocket" ? form.websocketPath.trim() || "/" : null,
  };
}

// The store before its features: its data, derived values, internals and the Connect dialog's
// invariants. Its actions are the features' own; `createAppState` installs them. `scope` holds the
// store's effects.
export function createStoreBase(): { store: AppState; scope: EffectScope } {
  const own: Internals = {
    clearedThrough: 0,
    statusDrafts: reactive(new Map<number, string>()) as Map<number, string>,
    subscriptionIds: new Map(),
    draftSaves: new Map(),
    stopped: false,
    mentionFeed: reactive([]),
    monitorFeed: reactive([]),
    timers: [],
    queueDraftSave: () => {},
  };

  const store = reactive(initialData()) as unknown as AppState;
  internalsOf.set(store, own);
  const scope = effectScope(true);

  scope.run(() => {
    const fold = (text: string) => foldCase(text, store.connection?.casemapping ?? "rfc1459");

    const derived = {
      selected: computed(
        () =>
          store.servers.find((s) => s.id === store.selectedId) ??
          store.archived.find((s) => s.id === store.selectedId) ??
          null,
      ),
      isArchived: computed(() => store.archived.some((s) => s.id === store.selectedId)),
      connection: computed(() =>
        store.selectedId === null ? null : (store.connections.get(store.selectedId) ?? null),
      ),
      activeBuffer: computed(() => (store.view === "buffer" ? (store.connection?.channel ?? "") : "")),
      shownBuffer: computed(() => store.activeBuffer || (store.view === "status" ? "*" : "")),
      canMarkRead: computed(() => {
        const connection = store.connection;
        if (!connection || store.shownBuffer === "") return false;
        const folded = fold(store.shownBuffer);
        return connection.unread.includes(folded) || connection.mentions.includes(folded);
      }),
      typing: computed(() => {
        const connection = store.connection;
        if (!connection || store.activeBuffer === "") return "";
        return typingText(connection.typing, fold(store.activeBuffer), store.now);
      }),
      canClear: computed(() => {
        const connection = store.connection;
        if (!connection || store.activeBuffer === "" || store.isArchived) return false;
        return hasConversationLines(connection, store.activeBuffer);
      }),
      messageInput: computed({
        get: () => {
          if (store.activeBuffer !== "") return store.connection?.drafts[fold(store.activeBuffer)] ?? "";
          return store.selectedId === null ? "" : (own.statusDrafts.get(store.selectedId) ?? "");
        },
        set: (text: string) => {
          const id = store.selectedId;
          if (id === null) return;
          const connection = store.connection;
          if (connection && store.activeBuffer !== "") {
            connection.drafts[fold(store.activeBuffer)] = text;
            own.queueDraftSave(id, store.activeBuffer, text, connection);
          } else {
            own.statusDrafts.set(id, text);
          }
        },
      }),
      mentionLines: computed(() => own.mentionFeed),
      monitorLines: computed(() => own.monitorFeed),
    };
    Object.assign(store, derived);

    // The Connect dialog's invariants.
    watch(
      () => store.ui.connectOpen,
      (open) => {
        if (open) return;
        store.saslPassword = "";
        store.serverPassword = "";
      },
      { flush: "sync" },
    );
    watch(
      () => store.useSasl,
      (on) => {
        if (on) store.useClientCertificate = false;
      },
      { flush: "sync" },
    );
    watch(
      () => store.useClientCertificate,
      (on) => {
        if (on) store.useSasl = false;
      },
      { flush: "sync" },
    );
  });

  store.typedDetails = () => typedDetailsOf(store.detailsForm);
  // Startup and shutdown: the features that load the profile and follow connections extend these.
  store.start = async () => {};
  store.stop = () => {
    own.stopped = true;
    for (const timer of own.timers) clearInterval(timer);
    own.timers = [];
  };
  return { store, scope };
}

// The server's live state, created on first need.
export function serverState(store: AppState, id: number): ServerState {
  let state = store.connections.get(id);
  if (!state) {
    store.connections.set(id, newConnectionState());
    state = store.connections.get(id)!;
  }
  return state;
}

export const appStateKey: InjectionKey<AppState> = Symbol("kivo app state");

export function useApp(): AppState {
  const store = inject(appStateKey, null);
  if (!store)
    throw new Error(
      "useApp() found no store: the store that createAppState() makes must be provided by the root component App.",
    );
  return store;
}
