// The open modal frames, topmost last, and what the frames need to know about the page around them.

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
