// Points where the event application and the start-up hand work on to features that own it:
// bouncer networks, the Connect dialog's credential fields, notification failures, the window's
// close request, quitting and the update check. Each feature replaces its hook when it installs
// itself; until then a hook does nothing.

import type { EventOf } from "@/bridge/records";
import type { CloseRequest } from "@/bridge/desktop";
import type { AppState } from "@/state/appState";

export type BouncerTableEvent = EventOf<"bouncerNetworks" | "bouncerNetworkChanged" | "bouncerNetworkRemoved" | "bouncerBound">;

export interface FeatureHooks {
  // The bouncer's network table follows a network event (bouncerBound forgets it).
  bouncerTable(serverId: number, event: BouncerTableEvent): void;
  // The oldest pending network request of the bouncer is answered.
  bouncerAnswer(serverId: number, event: EventOf<"bouncerAnswer">): void;
  // The server lists are refreshed and the bouncer's networks reconnected.
  bouncerRefresh(serverId: number, networksListed: boolean): void;
  // Every pending network request of the bouncer fails with this sentence.
  failBouncerRequests(serverId: number, sentence: string): void;
  // Every running bouncer network of this server is disconnected.
  disconnectNetworks(serverId: number): void;
  // The Connect dialog's credential fields are reset (another server was selected).
  resetCredentialFields(): void;
  // A desktop notification could not be shown.
  notificationFailed(failure: unknown): void;
  // The main window was asked to close.
  closeRequested(request: CloseRequest): void | Promise<void>;
  // The general settings loaded: the automatic update check may run.
  generalLoaded(): void;
}

function idle(): FeatureHooks {
  return {
    bouncerTable: () => {},
    bouncerAnswer: () => {},
    bouncerRefresh: () => {},
    failBouncerRequests: () => {},
    disconnectNetworks: () => {},
    resetCredentialFields: () => {},
    notificationFailed: () => {},
    closeRequested: () => {},
    generalLoaded: () => {},
  };
}

const hooksOf = new WeakMap<object, FeatureHooks>();

export function hooks(store: AppState): FeatureHooks {
  let found = hooksOf.get(store);
  if (!found) {
    found = idle();
    hooksOf.set(store, found);
  }
  return found;
}
