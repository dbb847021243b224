// The application's flow: the History page's actions (saving on or off, retention, clearing all
// saved history, deleting backups), the profile upgrade, quitting and the window's close request,
// the update check and self-update, and the one-time report of failing notifications.

import { api } from "@/bridge/commands";
import { checkForUpdate, hideWindow, installUpdate, restartApp, type CloseRequest } from "@/bridge/desktop";
import { failureText } from "@/bridge/transport";
import { internals, type AppState } from "@/state/appState";
import { generalLoad, loadGeneral, loadProfile, mergeHistory } from "@/state/follow";
import { hooks } from "@/state/hooks";
import { keepLines } from "@/state/lines";
import { flushDrafts } from "@/state/sending";

// The longest the page waits for pending draft saves or a settings load before it moves on.
export const waitBound = 2000;
export const dailyInterval = 86_400_000;

export const historyLoadFailed = "Could not load history settings.";
export const backupsListFailed = "Could not list local database backups.";
export const historyUpdateFailed = "Could not update history settings.";
export const retentionFailed = "Could not apply the retention policy. Check your local database.";
export const retentionReloadFailed = "The retention policy was applied, but saved history could not be reloaded.";
export const clearListFailed = "Could not list backups. History was not cleared.";
export const clearFailed = "Could not clear saved history.";
export const clearBackupsFailed = "History was cleared, but the selected backups could not be deleted.";
export const deleteBackupsFailed = "Could not delete the selected backups.";
export const backupsRelistFailed = "The list of backups could not be read again.";

// Resolves with the promise's value, or with undefined once `ms` have passed; never fails.
export function within<T>(promise: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

export interface FlowActions {
  loadHistorySettings(): Promise<void>;
  toggleHistory(enabled: boolean): Promise<void>;
  applyRetention(): Promise<void>;
  prepareClear(): Promise<void>;
  clearSavedHistory(): Promise<void>;
  deleteSelectedBackups(): Promise<void>;
  upgrade(): Promise<void>;
  quit(): Promise<void>;
  handleCloseRequest(request: CloseRequest): Promise<void>;
  checkUpdate(): Promise<void>;
  installAndRestart(): Promise<void>;
  dailyUpdateCheck(): void;
  notifyFailed(failure: unknown): void;
}

async function loadHistorySettings(store: AppState): Promise<void> {
  try {
    const config = await api.history_settings();
    store.historyConfig = config;
    store.retentionChoice = (config.retentionDays === null ? "unlimited" : String(config.retentionDays)) as AppState["retentionChoice"];
  } catch {
    store.error = historyLoadFailed;
  }
  try {
    store.backups = await api.list_backups();
  } catch {
    store.error = backupsListFailed;
  }
}

// Runs a History-page action with the page's controls disabled.
async function busy(store: AppState, clearNotice: boolean, body: () => Promise<void>): Promise<void> {
  store.settingsBusy = true;
  store.error = "";
  if (clearNotice) store.notice = "";
  try {
    await body();
  } finally {
    store.settingsBusy = false;
  }
}

// Drops every stored line and reloads the saved history of the status view and of every listed
// conversation of every server, one conversation after another.
async function reloadStoredLines(store: AppState): Promise<void> {
  for (const [serverId, state] of [...store.connections.entries()]) {
    keepLines(state, (line) => line.id === null);
    for (const conversation of ["*", ...state.channels]) {
      try {
        mergeHistory(store, serverId, state, conversation, await api.load_history({ id: serverId, buffer: conversation }));
      } catch {
        state.error = retentionReloadFailed;
      }
    }
  }
}

async function applyRetention(store: AppState): Promise<void> {
  await busy(store, false, async () => {
    const days = store.retentionChoice === "unlimited" ? null : Number(store.retentionChoice);
    try {
      await api.set_retention({ days });
      store.historyConfig = await api.history_settings();
      store.retentionConfirm = false;
    } catch {
      store.error = retentionFailed;
      return;
    }
    await reloadStoredLines(store);
  });
}

async function clearSavedHistory(store: AppState): Promise<void> {
  await busy(store, true, async () => {
    const own = internals(store);
    try {
      const { count, throughId } = await api.clear_history();
      if (throughId !== null) own.clearedThrough = Math.max(own.clearedThrough, throughId);
      for (const state of store.connections.values())
        keepLines(state, (line) => line.id === null || line.id > own.clearedThrough);
      store.clearConfirm = false;
      store.notice = `Cleared ${count} saved messages. Drafts were kept.`;
    } catch {
      store.error = clearFailed;
      return;
    }
    if (!store.deleteWithHistory || store.clearBackupSnapshot.length === 0) return;
    let outcome;
    try {
      outcome = await api.delete_backups({ names: [...store.clearBackupSnapshot] });
    } catch {
      store.error = clearBackupsFailed;
      return;
    }
    store.notice += ` Deleted ${outcome.deleted.length} selected backups.`;
    if (outcome.failed.length > 0) store.error = `${outcome.failed.length} backups could not be deleted. History was already cleared.`;
    await relistBackups(store, outcome.deleted);
  });
}

// Reads the backups again after a deletion. When that fails the list only loses the deleted
// ones, and the error says so beside whatever it holds already: the deletion itself went through.
async function relistBackups(store: AppState, deleted: readonly string[]): Promise<void> {
  try {
    store.backups = await api.list_backups();
  } catch {
    store.backups = store.backups.filter((backup) => !deleted.includes(backup.name));
    store.error = store.error === "" ? backupsRelistFailed : `${store.error} ${backupsRelistFailed}`;
  }
}

async function deleteSelectedBackups(store: AppState): Promise<void> {
  await busy(store, true, async () => {
    let outcome;
    try {
      outcome = await api.delete_backups({ names: [...store.selectedBackups] });
    } catch {
      store.error = deleteBackupsFailed;
      return;
    }
    const { deleted, failed } = outcome;
    store.notice = `Deleted ${deleted.length} backups.`;
    if (failed.length > 0) store.error = `${failed.length} selected backups could not be deleted.`;
    store.selectedBackups = [...failed];
    store.backupConfirm = false;
    await relistBackups(store, deleted);
  });
}

async function handleCloseRequest(store: AppState, request: CloseRequest): Promise<void> {
  await flushDrafts(store);
  // A tray may have come or gone since the settings were loaded, so whether one shows the icon is
  // asked again at each close; when that answer is late, the start-up load's stands in.
  if ((await within(loadGeneral(store), waitBound)) !== true) await within(generalLoad(store), waitBound);
  if (!store.general.keepRunning) return;
  try {
    await hideWindow();
    request.preventDefault();
  } catch {
    // A window that cannot hide closes rather than stay on screen doing nothing.
  }
}

async function checkUpdate(store: AppState): Promise<void> {
  store.update.busy = true;
  try {
    const found = await checkForUpdate();
    store.update.available = found?.version ?? null;
    store.update.status = found ? `kivo ${found.version} is available.` : "kivo is up to date.";
  } catch (failure) {
    store.update.status = `The update check failed: ${failureText(failure)}`;
  } finally {
    store.update.busy = false;
  }
}

async function installAndRestart(store: AppState): Promise<void> {
  if (store.update.busy) return;
  store.update.busy = true;
  store.update.status = "Downloading the update…";
  try {
    await flushDrafts(store);
    await installUpdate();
    await flushDrafts(store);
    await restartApp();
  } catch (failure) {
    store.update.status = `The update could not be installed: ${failureText(failure)}`;
    store.update.busy = false;
  }
}

export function installAppFlow(store: AppState): void {
  const own = internals(store);
  let notificationFailureShown = false;
  // The start-up check runs once, after the first successful settings load.
  let startCheckDone = false;
  const startCheck = () => {
    if (startCheckDone) return;
    startCheckDone = true;
    actions.dailyUpdateCheck();
  };
  const actions: FlowActions = {
    loadHistorySettings: () => loadHistorySettings(store),
    toggleHistory: (enabled) =>
      busy(store, false, async () => {
        try {
          await api.set_history_enabled({ enabled });
          store.historyConfig = await api.history_settings();
        } catch {
          store.error = historyUpdateFailed;
        }
      }),
    applyRetention: () => applyRetention(store),
    prepareClear: () =>
      busy(store, true, async () => {
        try {
          store.backups = await api.list_backups();
          store.clearBackupSnapshot = store.backups.map((backup) => backup.name);
          store.deleteWithHistory = false;
          store.clearConfirm = true;
        } catch {
          store.error = clearListFailed;
        }
      }),
    clearSavedHistory: () => clearSavedHistory(store),
    deleteSelectedBackups: () => deleteSelectedBackups(store),
    upgrade: async () => {
      store.saving = true;
      store.error = "";
      try {
        await api.upgrade_profile();
        store.upgradeNeeded = false;
        await loadProfile(store);
        // The switches the person stored take effect now, not only after the next start.
        if (await loadGeneral(store)) startCheck();
      } catch (failure) {
        store.error = failureText(failure);
      } finally {
        store.saving = false;
      }
    },
    quit: async () => {
      await flushDrafts(store);
      await api.quit_app();
    },
    handleCloseRequest: (request) => handleCloseRequest(store, request),
    checkUpdate: () => checkUpdate(store),
    installAndRestart: () => installAndRestart(store),
    dailyUpdateCheck: () => {
      if (store.updatesSupported && store.general.checkUpdates && !store.update.busy) void checkUpdate(store);
    },
    notifyFailed: (failure) => {
      if (notificationFailureShown) return;
      notificationFailureShown = true;
      store.error = `Notifications could not be shown: ${failureText(failure)}`;
    },
  };
  Object.assign(store, actions);
  const featureHooks = hooks(store);
  featureHooks.notificationFailed = actions.notifyFailed;
  featureHooks.closeRequested = actions.handleCloseRequest;
  featureHooks.generalLoaded = startCheck;
  own.timers.push(setInterval(actions.dailyUpdateCheck, dailyInterval));
}
