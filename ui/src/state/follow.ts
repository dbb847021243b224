// Following connections: one loop per live server subscribes to its journal, copies the snapshot
// in, reloads saved history and long-polls for events. Beside it: loading one conversation's
// history and draft, selecting servers and conversations, the special views with their feeds,
// and the store's start and stop.
//
// A loop is current while the store runs, `connections` still holds its state and the state's
// view number is still the one the loop took; every step after a wait checks that first, so a
// superseded loop never touches state again.

import { effectScope, toRaw, watch } from "vue";
import { api } from "@/bridge/commands";
import type { StoredLine } from "@/bridge/records";
import { onQuitRequested, onWindowClose } from "@/bridge/desktop";
import { failureText } from "@/bridge/transport";
import { internals, serverState, type AppState, type MainView, type SpecialView } from "@/state/appState";
import { listStored } from "@/state/conversations";
import { feeds } from "@/state/feeds";
import { hooks } from "@/state/hooks";
import { IdSet } from "@/lib/log/idSet";
import { foldName, mergeLines, newestStoredId, showsAny } from "@/state/lines";
import { applyEvents, applySnapshot, historyLines, serverRecord } from "@/state/live";
import type { ServerState } from "@/state/serverState";
import { strandAwaited } from "@/state/unconfirmed";

export const resyncedText =
  "This view fell behind and was reloaded from saved history. Messages that were not saved are missing.";
export const resyncFailedText = "This view fell behind and saved history could not be reloaded. Restart kivo to see it.";
export const historyFailedText = "Could not load saved history.";
export const conversationFailedText = "Could not load saved history or the draft for this conversation.";
export const conversationsFailedText = "Could not load saved conversations.";
export const profileFailedText = "Could not load your local profile. Restart kivo and try again.";
export const bouncerMissedText = "The bouncer's answer was missed. Check the network list and try again if needed.";

const specialViews: readonly string[] = ["mentions", "monitor", "channels"];

function isHeld(store: AppState, serverId: number, state: ServerState): boolean {
  const held = store.connections.get(serverId);
  return held !== undefined && toRaw(held) === toRaw(state);
}

// After resyncs saved history is reloaded once the feed is quiet: it gave no answer between two
// looks `resyncLookMs` apart (the flood is over, or the resync was its last word), or it kept
// answering for `resyncQuietMs` without another resync (the page keeps up again). A feed that
// follows a flood answers every few tens of milliseconds, but a page busy with a flood can take a
// few hundred milliseconds to hear the next answer, so a look is half a second; under a flood the
// page fell behind again within a few hundred milliseconds of a resync, well within a second.
export const resyncLookMs = 500;
export const resyncQuietMs = 1000;

// Follows one server's journal until it closes, the loop is superseded, the store stops or a
// call fails.
export async function followServer(store: AppState, serverId: number, state: ServerState): Promise<void> {
  const own = internals(store);
  const generation = ++state.view;
  const current = () => !own.stopped && isHeld(store, serverId, state) && state.view === generation;
  let first = true;
  let failed = false;
  // Where each resync left the loaded conversations, gathered over resyncs that come one after
  // another: one reload after them reads each conversation from its earliest gap up to the live
  // lines.
  let missed: HistoryGap[] = [];
  // A reload brings the newest pages at once, so that the log shows the newest lines soon. The
  // gaps below them are read one reading at a time: gaps left while one is read are read in one
  // more reading after it. Readings side by side would fetch the same pages again and again.
  let readings = Promise.resolve();
  let queued: HistoryGap[] | null = null;
  const readLater = (gaps: readonly HistoryGap[]) => {
    if (gaps.length === 0) return;
    if (queued) {
      queued.push(...gaps);
      return;
    }
    const next = (queued = [...gaps]);
    readings = readings.then(() => {
      queued = null;
      return readGaps(store, serverId, state, next, current);
    });
  };
  const reload = () => {
    const gaps = missed;
    missed = [];
    void reloadHistory(store, serverId, state, true, current).then(() => {
      if (current() && !failed) readLater(gaps);
    });
  };
  // While a flood keeps the feed overflowing, the reload waits: each reload made the page busy
  // enough for the feed to overflow again.
  let watching = false;
  let answered = false;
  let looks = 0;
  const look = () => {
    setTimeout(() => {
      if (!current() || failed) {
        watching = false;
        return;
      }
      looks += 1;
      if (answered && looks * resyncLookMs < resyncQuietMs) {
        answered = false;
        look();
        return;
      }
      watching = false;
      reload();
    }, resyncLookMs);
  };
  const reloadWhenQuiet = () => {
    looks = 0;
    answered = false;
    if (watching) return;
    watching = true;
    look();
  };
  try {
    for (;;) {
      const subscribed = await api.subscribe_server({ id: serverId });
      if (!current()) {
        if (subscribed) api.unsubscribe({ subscription: subscribed.subscription }).catch(() => {});
        return;
      }
      if (!subscribed) {
        strandAwaited(store, serverId, state);
        if (state.started) {
          state.status = "disconnected";
          state.started = false;
          state.joined = [];
          state.rooms = [];
          state.modeLists = {};
        }
        return;
      }
      const { subscription, snapshot } = subscribed;
      own.subscriptionIds.set(serverId, subscription);
      applySnapshot(store, serverId, state, snapshot.state);
      if (state.status === "disconnected") hooks(store).disconnectNetworks(serverId);
      const certificate = snapshot.state.untrustedCertificate;
      if (first && certificate) store.ui.certificate = { serverId, ...certificate };
      // Saved history loads beside the feed: a reader that waited for it would let the feed
      // overflow again under a flood.
      if (first) void reloadHistory(store, serverId, state, false, current);
      first = false;
      let last = snapshot.revision;
      let reading = nextRead(subscription);
      polling: for (;;) {
        const answer = await reading;
        if (!current()) return;
        switch (answer.type) {
          case "closed":
            own.subscriptionIds.delete(serverId);
            return;
          case "resync":
            hooks(store).failBouncerRequests(serverId, bouncerMissedText);
            missed.push(...historyGaps(state));
            reloadWhenQuiet();
            break polling;
          case "events": {
            // The next read goes out before this batch is applied: the back end gathers the
            // next batch and the answer travels while the page works. Answers still come one at
            // a time, in order, as only one read is ever out.
            reading = nextRead(subscription);
            answered = true;
            const fresh: typeof answer.events = [];
            for (const item of answer.events) {
              if (item.revision <= last) continue;
              last = item.revision;
              fresh.push(item);
            }
            applyEvents(store, serverId, state, fresh);
          }
        }
      }
    }
  } catch (failure) {
    failed = true;
    if (!current()) return;
    state.status = "disconnected";
    state.started = false;
    state.error = failureText(failure);
    strandAwaited(store, serverId, state);
  }
}

// One read of a subscription's journal. A loop that ends while a read is out (its state was
// dropped, a batch failed to apply) leaves that read's failure unheard rather than unhandled.
function nextRead(subscription: number) {
  const read = api.next_events({ subscription });
  read.catch(() => {});
  return read;
}

export function dropSubscription(store: AppState, serverId: number): void {
  const own = internals(store);
  const subscription = own.subscriptionIds.get(serverId);
  own.subscriptionIds.delete(serverId);
  if (subscription !== undefined) api.unsubscribe({ subscription }).catch(() => {});
}

// Merges stored rows of one conversation into the server's lines by id, leaving out cleared ones.
export function mergeHistory(
  store: AppState,
  serverId: number,
  state: ServerState,
  conversation: string,
  rows: readonly StoredLine[],
): void {
  mergeLines(state, historyLines(store, serverId, state, conversation, rows), internals(store).clearedThrough);
}

// Rows one history page holds at most.
export const historyPage = 1000;

// Where a loaded conversation may miss stored lines after the feed fell behind: after `after`, the
// newest stored id it showed then (null when it showed none), up to the next line it shows.
export interface HistoryGap {
  conversation: string;
  after: number | null;
}

// The gaps the feed leaves if it falls behind now: one per loaded conversation.
export function historyGaps(state: ServerState): HistoryGap[] {
  return ["*", ...state.channels]
    .filter((name) => state.loaded[foldName(state, name)])
    .map((conversation) => ({ conversation, after: newestStoredId(state, conversation) }));
}

// Where reading a conversation's gaps starts, in order, each stored id once. A conversation that
// showed no stored line at a resync gets the newest page alone, as on a first load.
function gapStarts(state: ServerState, gaps: readonly HistoryGap[], folded: string): number[] {
  const ids = new Set<number>();
  for (const gap of gaps) if (gap.after !== null && foldName(state, gap.conversation) === folded) ids.add(gap.after);
  return [...ids].sort((a, b) => a - b);
}

// The stored ids that gaps' pages brought, per server state. A gap is read until it reaches a line
// the feed brought or the newest page: rows that an earlier reload read past the end of its own
// gap do not end the next one.
const reread = new WeakMap<ServerState, IdSet>();

function rereadIds(state: ServerState): IdSet {
  const raw = toRaw(state);
  let ids = reread.get(raw);
  if (!ids) reread.set(raw, (ids = new IdSet()));
  return ids;
}

// Re-lists the stored conversations and merges the newest page of saved history into every
// conversation loaded before. After a resync the gaps the feed left are read afterwards
// (`readGaps`). Nothing is merged once `current` says the caller is superseded.
export async function reloadHistory(
  store: AppState,
  serverId: number,
  state: ServerState,
  resync: boolean,
  current: () => boolean = () => true,
): Promise<void> {
  if (resync) state.error = "";
  try {
    const names = await api.list_buffers({ id: serverId });
    if (!current()) return;
    listStored(state, names);
    for (const name of ["*", ...state.channels]) {
      if (!state.loaded[foldName(state, name)]) continue;
      const rows = await api.load_history({ id: serverId, buffer: name, after: null });
      if (!current()) return;
      mergeHistory(store, serverId, state, name, rows);
    }
    if (resync) state.error = resyncedText;
  } catch {
    if (current()) state.error = resync ? resyncFailedText : historyFailedText;
  }
}

// Resolves once the page has drawn a frame and handled the input that waited for it; at once
// where the page draws no frames.
function afterFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== "function") return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// Reads the gaps the feed left after a resync, page by page from each start until the rows reach
// a line the feed brought or the newest page, so that no gap opens between what a conversation
// showed and the live lines. Each page is merged as it comes and the next is asked for after the
// next frame: the page stays responsive while a large gap loads, and the feed's answers are
// applied between the pages. Nothing is merged once `current` says the caller is superseded.
export async function readGaps(
  store: AppState,
  serverId: number,
  state: ServerState,
  gaps: readonly HistoryGap[],
  current: () => boolean = () => true,
): Promise<void> {
  const read = rereadIds(state);
  try {
    for (const name of ["*", ...state.channels]) {
      const folded = foldName(state, name);
      if (!state.loaded[folded]) continue;
      // The newest stored id a gap's page brought so far: a gap that starts below it is read on
      // from there.
      let reached = -Infinity;
      for (const start of gapStarts(state, gaps, folded)) {
        let after = Math.max(start, reached);
        for (;;) {
          const page = await api.load_history({ id: serverId, buffer: name, after });
          if (!current()) return;
          const reachesLive = showsAny(state, page, read);
          mergeHistory(store, serverId, state, name, page);
          for (const row of page) read.add(row.id);
          if (page.length > 0) reached = Math.max(reached, page[page.length - 1].id);
          if (page.length < historyPage || reachesLive) break;
          after = page[page.length - 1].id;
          await afterFrame();
          if (!current()) return;
        }
      }
    }
  } catch {
    if (current()) state.error = resyncFailedText;
  }
}

// Loads a conversation's saved history and draft once; false while a load of it runs or when it failed.
export async function loadConversation(
  store: AppState,
  serverId: number,
  state: ServerState,
  conversation: string,
): Promise<boolean> {
  const key = foldName(state, conversation);
  if (state.loaded[key]) return true;
  if (state.loading[key]) return false;
  state.loading[key] = true;
  // Text typed while the draft loads wins over the stored draft.
  const typed = state.drafts[key];
  try {
    const [rows, draft] = await Promise.all([
      api.load_history({ id: serverId, buffer: conversation }),
      api.load_draft({ id: serverId, buffer: conversation }),
    ]);
    // Merged by stored id: the feed may have brought some of these rows already, and lines
    // stored after them may be on their way through it.
    mergeHistory(store, serverId, state, conversation, rows);
    if (state.drafts[key] === typed) state.drafts[key] = draft ?? "";
    state.loaded[key] = true;
    return true;
  } catch {
    state.error = conversationFailedText;
    return false;
  } finally {
    delete state.loading[key];
  }
}

export function openBuffer(
  store: AppState,
  serverId: number,
  state: ServerState,
  conversation: string,
  select = true,
): Promise<boolean> {
  if (select || state.channel === "") state.channel = conversation;
  if (select && store.selectedId === serverId) store.view = "buffer";
  return loadConversation(store, serverId, state, conversation);
}

// Selects the server and shows its open conversation, or `conversation` when given: going to one
// conversation of another server shows no other of its conversations on the way (a conversation
// shown is read, and its marks cleared).
export async function selectServer(store: AppState, serverId: number, conversation?: string): Promise<void> {
  if (store.selectedId !== null && store.selectedId !== serverId) {
    store.removeConfirm = null;
    store.archiveDeleteConfirm = null;
    hooks(store).resetCredentialFields();
  }
  store.selectedId = serverId;
  const state = serverState(store, serverId);
  if (!state.started) state.casemapping = serverRecord(store, serverId)?.casemapping ?? "rfc1459";
  if (conversation !== undefined) state.channel = conversation;
  store.view = state.channel !== "" ? "buffer" : "status";
  void loadConversation(store, serverId, state, "*");
  try {
    listStored(state, await api.list_buffers({ id: serverId }));
  } catch {
    state.error = conversationsFailedText;
    return;
  }
  if (state.channel === "" && state.channels.length > 0) await openBuffer(store, serverId, state, state.channels[0], true);
}

export async function selectBuffer(store: AppState, serverId: number, conversation: string): Promise<void> {
  let early: Promise<boolean> | undefined;
  if (store.selectedId !== serverId) {
    const selecting = selectServer(store, serverId, conversation);
    // The conversation's history is asked for beside the server's listing, not after it: its rows
    // are there a round trip sooner.
    const selected = store.connections.get(serverId);
    if (selected) early = loadConversation(store, serverId, selected, conversation);
    await selecting;
  }
  const state = store.connections.get(serverId);
  if (state) await openBuffer(store, serverId, state, conversation, true);
  await early;
}

export async function toggleStatus(store: AppState, serverId: number): Promise<void> {
  const state = store.connections.get(serverId);
  if (store.selectedId === serverId && store.view === "status" && state && state.channel !== "") {
    store.view = "buffer";
    return;
  }
  if (store.selectedId !== serverId) await selectServer(store, serverId);
  store.view = "status";
}

export function closeView(store: AppState, name: SpecialView): void {
  const at = store.openViews.indexOf(name);
  if (at >= 0) store.openViews.splice(at, 1);
  if (store.view === name) store.view = store.connection?.channel ? "buffer" : "status";
}

export function clearFeed(store: AppState): Promise<void> {
  if (store.view === "mentions") return feeds(store).mentions.clear();
  if (store.view === "monitor") return feeds(store).monitor.clear();
  return Promise.resolve();
}

// Entering a special view lists it in the sidebar; entering a feed's view reloads the feed.
function watchViews(store: AppState): () => void {
  const scope = effectScope(true);
  scope.run(() =>
    watch(
      () => store.view,
      (view: MainView) => {
        if (view === "mentions") void feeds(store).mentions.load();
        if (view === "monitor") void feeds(store).monitor.load();
        if (specialViews.includes(view) && !store.openViews.includes(view as SpecialView))
          store.openViews.push(view as SpecialView);
      },
      { flush: "sync" },
    ),
  );
  return () => scope.stop();
}

export async function runAutoconnect(store: AppState): Promise<void> {
  try {
    for (const { id, error } of await api.autoconnect()) {
      const state = serverState(store, id);
      if (error !== null) {
        state.error = error;
        continue;
      }
      state.status = "connecting";
      state.error = "";
      void followServer(store, id, state);
    }
  } catch (failure) {
    store.error = failureText(failure);
  }
}

export async function loadProfile(store: AppState): Promise<void> {
  try {
    if (await api.profile_needs_upgrade()) {
      store.upgradeNeeded = true;
      return;
    }
    store.servers = await api.list_servers();
    store.archived = await api.list_archived_servers();
    store.pendingCleanup = await api.pending_credential_cleanup();
    for (const server of [...store.servers, ...store.archived]) {
      const state = serverState(store, server.id);
      state.casemapping = server.casemapping ?? "rfc1459";
      api.list_buffers({ id: server.id }).then(
        (names) => listStored(state, names),
        () => (state.error = conversationsFailedText),
      );
    }
    for (const server of store.servers) void followServer(store, server.id, serverState(store, server.id));
    void runAutoconnect(store);
  } catch {
    store.error = profileFailedText;
  } finally {
    store.loading = false;
  }
}

export async function loadGeneral(store: AppState): Promise<boolean> {
  try {
    const answer = await api.general_settings();
    store.general = { ...answer.settings, keepRunning: answer.settings.keepRunning && !answer.trayMissing };
    store.updatesSupported = answer.updatesSupported;
    return true;
  } catch {
    return false;
  }
}

const generalOf = new WeakMap<object, Promise<boolean>>();

// The start-up load of the general settings, for the close-request handler to wait on.
export function generalLoad(store: AppState): Promise<boolean> {
  return generalOf.get(store) ?? Promise.resolve(false);
}

export interface FollowActions {
  openBuffer(serverId: number, state: ServerState, conversation: string, select?: boolean): Promise<boolean>;
  selectServer(serverId: number): Promise<void>;
  selectBuffer(serverId: number, conversation: string): Promise<void>;
  toggleStatus(serverId: number): Promise<void>;
  closeView(name: SpecialView): void;
  clearFeed(): Promise<void>;
  start(): Promise<void>;
  stop(): void;
}

export function installFollow(store: AppState): void {
  const own = internals(store);
  const removers: (() => void)[] = [];
  const stopViews = watchViews(store);
  const hold = (registration: Promise<() => void>) =>
    registration.then(
      (remove) => (own.stopped ? remove() : removers.push(remove)),
      () => {},
    );
  const stopStore = store.stop;

  const actions: FollowActions = {
    openBuffer: (id, state, conversation, select) => openBuffer(store, id, state, conversation, select),
    selectServer: (id) => selectServer(store, id),
    selectBuffer: (id, conversation) => selectBuffer(store, id, conversation),
    toggleStatus: (id) => toggleStatus(store, id),
    closeView: (name) => closeView(store, name),
    clearFeed: () => clearFeed(store),
    start: async () => {
      void loadProfile(store);
      const general = loadGeneral(store);
      generalOf.set(store, general);
      void general.then((loaded) => loaded && hooks(store).generalLoaded());
      hold(onWindowClose((request) => hooks(store).closeRequested(request)));
      hold(
        onQuitRequested(() => {
          void store.quit().catch(() => {});
        }),
      );
    },
    stop: () => {
      stopStore();
      stopViews();
      for (const remove of removers.splice(0)) remove();
      for (const id of [...own.subscriptionIds.keys()]) dropSubscription(store, id);
    },
  };
  Object.assign(store, actions);
}
