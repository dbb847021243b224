// The open modal frames, topmost last, and what the frames need to know about the page around them.
// The page's own frames and the dialogs built on the component library share this one stack: only
// its top answers Escape and presses outside, so two dialogs never both act on one key or press.

import { computed, onBeforeUnmount, ref, watch } from "vue";

const open: symbol[] = [];

// Adds `frame` on top; answers how many frames lie below it.
export function openFrame(frame: symbol): number {
  if (!open.includes(frame)) open.push(frame);
  return open.indexOf(frame);
}

export function closeFrame(frame: symbol): void {
  const at = open.indexOf(frame);
  if (at >= 0) open.splice(at, 1);
}

// Whether any modal frame is open.
export function anyFrameOpen(): boolean {
  return open.length > 0;
}

export function isTopFrame(frame: symbol): boolean {
  return open[open.length - 1] === frame;
}

// A node inside the page's toast stack.
export function isToast(node: Node): boolean {
  const element = node instanceof Element ? node : node.parentElement;
  return !!element?.closest("[data-sonner-toaster], [data-sonner-toast]");
}

// The page's toast areas, which stay visible to assistive technology over an open dialog.
export function toastAreas(): Element[] {
  return [...document.querySelectorAll("[data-sonner-toaster]")].map((list) => list.closest("section") ?? list);
}

// For the dialogs built on the component library: a press on a toast is not a press outside, so
// the dialog stays open while a toast is closed or its action is taken.
export function keepOpenOnToast(event: CustomEvent<{ originalEvent: Event }>): void {
  const target = event.detail?.originalEvent?.target;
  if (target instanceof Node && isToast(target)) event.preventDefault();
}

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The controls of a panel that take focus, in document order.
export function focusableIn(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(focusable)].filter((element) => !element.hidden);
}

// For a dialog built on the component library, open while `isOpen()` is true: it takes its place
// in the stack, is drawn over the frames opened before it, and stands back while one opened later
// is on top (its Escape, outside presses and outside focus then belong to that one). Closed by any
// means, it gives the focus back to what had it when it opened.
export function useModalLayer(isOpen: () => boolean) {
  const layer = Symbol("modal layer");
  let returnTo: HTMLElement | null = null;
  const level = ref(0);
  watch(
    isOpen,
    (now, was) => {
      if (now && !was) {
        returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        level.value = openFrame(layer);
      } else if (!now && was) closeFrame(layer);
    },
    { immediate: true },
  );
  onBeforeUnmount(() => closeFrame(layer));
  const standBack = (event: Event) => {
    if (!isTopFrame(layer)) event.preventDefault();
  };
  return {
    // For the dialog's overlay and content: over the frames below; the first layer keeps the level
    // its classes give it.
    style: computed(() => (level.value > 0 ? { zIndex: 50 + level.value } : {})),
    // For the dialog's content.
    on: {
      escapeKeyDown: standBack,
      focusOutside: standBack,
      interactOutside: standBack,
      // A press on a toast is not outside either.
      pointerDownOutside(event: CustomEvent<{ originalEvent: Event }>) {
        keepOpenOnToast(event);
        standBack(event);
      },
      closeAutoFocus(event: Event) {
        event.preventDefault();
        const target = returnTo;
        returnTo = null;
        if (target?.isConnected) target.focus();
      },
    },
  };
}
