// The command bar's entries, built afresh from the store: each runs the same store action as the
// menu item or button it stands for.

import { computed, type ComputedRef } from "vue";
import { readWhole } from "@/components/log/shownLines";
import type { CommandEntry } from "@/lib/input/commandSearch";
import { isChannelName } from "@/lib/text/names";
import { useTheme } from "@/lib/settings/theme";
import { useApp, type AppState } from "@/state/appState";
import { action, liveSelectedId, runAction } from "@/state/runAction";

export function commandEntries(store: AppState, dark: boolean, toggleTheme: () => void): CommandEntry[] {
  const entries: CommandEntry[] = [];
  const entry = (category: CommandEntry["category"], label: string, action: () => unknown) =>
    entries.push({ category, label, run: () => runAction(store, action) });
  const ui = store.ui;
  const selectedId = store.selectedId;
  const connection = store.connection;
  const open = store.view === "buffer" ? store.activeBuffer : "";
  const conversationOpen = connection !== null && open !== "" && !store.isArchived;

  entry("Application", "About kivo", () => (ui.aboutOpen = true));
  entry("Application", dark ? "Switch to light theme" : "Switch to dark theme", toggleTheme);
  entry("Application", ui.showServerList ? "Hide server list" : "Show server list", () => (ui.showServerList = !ui.showServerList));
  if (conversationOpen && isChannelName(open))
    entry("Buffer", "Toggle user list", () => (ui.showUserList = !ui.showUserList));
  if (conversationOpen) entry("Buffer", "Close buffer", () => (connection.closeConfirm = open));
  if (store.canMarkRead && selectedId !== null) {
    const shown = store.shownBuffer;
    entry("Buffer", "Mark buffer as read", () => store.markSeen(selectedId, shown));
  }
  if (store.canClear && selectedId !== null)
    entry("Buffer", "Clear buffer scrollback", () => (ui.clearBuffer = { serverId: selectedId, buffer: open }));
  if (store.view === "channels") entry("Buffer", "Close channel list", () => store.closeView("channels"));
  else entry("Buffer", "Open channel list", () => action(store, "openChannels")(liveSelectedId(store)));
  for (const view of ["monitor", "mentions"] as const) {
    const name = view === "monitor" ? "channel monitor" : "mentions";
    if (store.view === view) entry("Buffer", `Close ${name}`, () => store.closeView(view));
    else entry("Buffer", `Open ${name}`, () => (store.view = view));
  }
  for (const server of store.servers) {
    const state = store.connections.get(server.id);
    if (!state) continue;
    const skip = server.id === selectedId ? open : null;
    for (const name of readWhole(state.channels)) {
      if (name === skip) continue;
      const label = isChannelName(name) ? `Open ${name} on ${server.name}` : `Open query with ${name} on ${server.name}`;
      entry("Buffer", label, () => store.selectBuffer(server.id, name));
    }
  }
  for (const server of store.servers) {
    const status = store.connections.get(server.id)?.status ?? "disconnected";
    if (status === "connected") {
      entry("Server", `Join a channel on ${server.name}`, () => action(store, "openJoin")(server.id));
      entry("Server", `Disconnect from ${server.name}`, () => action(store, "disconnect")(server.id));
    } else if (status === "disconnected") {
      entry("Server", `Connect to ${server.name}`, () => action(store, "openConnect")(server.id));
    }
  }
  entry("Configuration", "Open settings", () => action(store, "openSettings")());
  return entries;
}

export function useCommands(store: AppState = useApp()): ComputedRef<CommandEntry[]> {
  const { isDark, toggleTheme } = useTheme();
  return computed(() => commandEntries(store, isDark.value, toggleTheme));
}
