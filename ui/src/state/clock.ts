// The store's clock, `now`. It advances once a second, but only while something shown follows it:
// the selected server's reconnection countdown until it reaches 0, or someone typing in the open
// conversation until the last notice expires. An idle window has no timer waking the page.

import { watch, type EffectScope } from "vue";
import { foldCase } from "@/lib/text/names";
import type { AppState, Internals } from "@/state/appState";

export const clockTickMs = 1000;

function clockNeeded(store: AppState): boolean {
  const connection = store.connection;
  if (!connection) return false;
  const at = connection.retry?.at;
  if (at != null && at > store.now) return true;
  if (store.activeBuffer === "") return false;
  const typing = connection.typing[foldCase(store.activeBuffer, connection.casemapping)];
  return typing !== undefined && Object.values(typing).some((entry) => entry.until > store.now);
}

export function runClock(store: AppState, own: Internals, scope: EffectScope): void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const halt = () => {
    if (timer === null) return;
    clearInterval(timer);
    own.timers = own.timers.filter((t) => t !== timer);
    timer = null;
  };
  scope.run(() =>
    watch(
      () => clockNeeded(store),
      (needed) => {
        if (!needed || own.stopped) return halt();
        if (timer !== null) return;
        // The clock may have stood still for a while: what is shown starts from the real time.
        store.now = Date.now();
        timer = setInterval(() => (store.now = Date.now()), clockTickMs);
        own.timers.push(timer);
      },
      { immediate: true, flush: "sync" },
    ),
  );
}
