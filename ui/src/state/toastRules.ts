// What `App` shows as toasts: the global error, each server's error, an available update and
// information notes. Every rule reacts in the same step as the value it watches.

import { watch, type WatchStopHandle } from "vue";
import { productName } from "@/lib/settings/product";
import type { AppState } from "@/state/appState";

export interface ToastOptions {
  id?: string;
  description?: string;
  duration?: number;
  action?: { label: string; onClick: () => void };
}

// The toast area as the rules use it (vue-sonner's `toast` in the page, a spy in tests).
export interface Toaster {
  error(message: string, options?: ToastOptions): unknown;
  message(message: string, options?: ToastOptions): unknown;
  dismiss(id: string): unknown;
}

export const untilClosed = Number.POSITIVE_INFINITY;

function serverName(store: AppState, id: number): string {
  return (
    store.servers.find((s) => s.id === id)?.name ?? store.archived.find((s) => s.id === id)?.name ?? productName
  );
}

// One toast that a rule shows, changes in place and dismisses. Each showing has an id of its own
// ("app-1", "app-2" ...): the toast area carries out a dismissal at its next frame, and a window
// that draws no frames (hidden at start, say) would otherwise let a dismissal of an earlier
// showing remove a later one. Nothing is dismissed that is not shown.
function singleToast(toaster: Toaster, prefix: string) {
  let count = 0;
  let shown: string | null = null;
  return {
    show(make: (id: string) => void): void {
      shown ??= `${prefix}-${++count}`;
      make(shown);
    },
    dismiss(): void {
      if (shown === null) return;
      toaster.dismiss(shown);
      shown = null;
    },
  };
}

export function installToastRules(store: AppState, toaster: Toaster): () => void {
  const stops: WatchStopHandle[] = [];

  // The global error; the history settings page shows it itself.
  const appError = singleToast(toaster, "app");
  stops.push(
    watch(
      () => (store.ui.settingsOpen && store.ui.settingsPage === "history" ? "" : store.error),
      (text) => {
        if (text) appError.show((id) => toaster.error(text, { id, duration: untilClosed }));
        else appError.dismiss();
      },
      { immediate: true, flush: "sync" },
    ),
  );

  // Each server's error: a new toast whenever it changes to a non-empty text.
  let counter = 0;
  const shown = new Map<number, string>(); // server id -> id of the toast last shown for it
  stops.push(
    watch(
      () => [...store.connections].map(([id, state]) => [id, state.error] as const),
      (pairs, previous) => {
        const before = new Map(previous ?? []);
        for (const [id, error] of pairs) {
          if (before.has(id) && before.get(id) === error) continue;
          const last = shown.get(id);
          if (last !== undefined) {
            toaster.dismiss(last);
            shown.delete(id);
          }
          if (error) {
            const toastId = `server-${id}-${++counter}`;
            toaster.error(serverName(store, id), { id: toastId, description: error, duration: untilClosed });
            shown.set(id, toastId);
          }
        }
        const present = new Set(pairs.map(([id]) => id));
        for (const id of before.keys()) {
          if (present.has(id)) continue;
          const last = shown.get(id);
          if (last !== undefined) toaster.dismiss(last);
          shown.delete(id);
        }
      },
      { immediate: true, flush: "sync" },
    ),
  );

  // An update that can be installed.
  const offer = singleToast(toaster, "update");
  stops.push(
    watch(
      () => store.update.available,
      (version) => {
        if (version)
          offer.show((id) =>
            toaster.message(`${productName} ${version} is available`, {
              id,
              duration: untilClosed,
              action: { label: "Install and restart", onClick: () => void store.installAndRestart() },
            }),
          );
        else offer.dismiss();
      },
      { immediate: true, flush: "sync" },
    ),
  );

  // Information notes, each shown once with the ordinary time-out.
  stops.push(
    watch(
      () => store.info,
      (info) => {
        if (!info) return;
        toaster.message(info.title, info.description !== undefined ? { description: info.description } : {});
      },
      { flush: "sync" },
    ),
  );

  return () => stops.forEach((stop) => stop());
}
