import { getCurrentScope, onScopeDispose, shallowRef, watch, type ShallowRef } from "vue";

// A value that follows its source one animation frame later. Opening a conversation draws the
// main column anew; what changes beside it at the window's edges (the title bar, the highlighted
// row of the server list) follows it in the next frame, so that one frame need not draw the
// whole window. Several changes within a frame are taken together.
export function useFrameLater<T>(source: () => T): Readonly<ShallowRef<T>> {
  const later = shallowRef(source());
  let pending = 0;
  watch(source, () => {
    if (pending !== 0) return;
    pending = requestAnimationFrame(() => {
      pending = 0;
      later.value = source();
    });
  });
  if (getCurrentScope()) onScopeDispose(() => cancelAnimationFrame(pending));
  return later;
}
