// The page's store with its features: the store's base, its clock, and every feature's actions
// and hooks. The features import the store's types and internals from `appState`; only this module
// imports the features.

import { createStoreBase, internals, type AppState } from "@/state/appState";
import { installAppFlow, type FlowActions } from "@/state/appFlow";
import { installBouncer, type BouncerActions } from "@/state/bouncer";
import { runClock } from "@/state/clock";
import { installConnections, type ConnectionActions } from "@/state/connections";
import { installConversations, type ConversationActions } from "@/state/conversations";
import { installFollow, type FollowActions } from "@/state/follow";
import { installRemoval, type RemovalActions } from "@/state/removal";
import { installSending, type SendingActions } from "@/state/sending";
import { installServerForm, type ServerFormActions } from "@/state/serverForm";
import { installSettings, type SettingsActions } from "@/state/settings";

// The store's actions are those of the features installed below.
declare module "@/state/appState" {
  interface StoreActions
    extends FollowActions,
      ConversationActions,
      SendingActions,
      FlowActions,
      SettingsActions,
      ConnectionActions,
      ServerFormActions,
      BouncerActions,
      RemovalActions {}
}

export function createAppState(): AppState {
  const { store, scope } = createStoreBase();
  runClock(store, internals(store), scope);
  installFollow(store);
  installConversations(store);
  installSending(store);
  installAppFlow(store);
  installSettings(store);
  installConnections(store);
  installServerForm(store);
  installBouncer(store);
  installRemoval(store);
  return store;
}
