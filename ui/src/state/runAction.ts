// Running a store action from a view: a failure, thrown at once or later, becomes the page's error.

import { computed, type WritableComputedRef } from "vue";
import { failureText } from "@/bridge/transport";
import type { ActionName, AppState } from "@/state/appState";

export function runAction(store: AppState, action: () => unknown): void {
  try {
    void Promise.resolve(action()).catch((failure: unknown) => (store.error = failureText(failure)));
  } catch (failure) {
    store.error = failureText(failure);
  }
}

// A value another feature derives through a store action; `fallback` while that feature is absent.
export function askAction<T>(ask: () => T, fallback: T): T {
  try {
    return ask();
  } catch {
    return fallback;
  }
}

// `selectedId` when it names a live (not removed) server, else null.
export function liveSelectedId(store: AppState): number | null {
  return store.servers.some((server) => server.id === store.selectedId) ? store.selectedId : null;
}

type Loose = (...args: unknown[]) => unknown;

// A store action by name, callable with its arguments whatever feature installs it.
export function action(store: AppState, name: ActionName): Loose {
  return (...args) => (store[name] as unknown as Loose)(...args);
}

// A dialog's two-way open value over the store record that keeps it open: closing clears it.
export function openWhile(isOpen: () => boolean, close: () => void): WritableComputedRef<boolean> {
  return computed({
    get: isOpen,
    set: (open: boolean) => {
      if (!open) close();
    },
  });
}
