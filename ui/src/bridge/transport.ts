// The page's one channel to the desktop shell: a WebKit script message handler with reply,
// registered by the shell under the name "kivo".
//
// Each call posts one object and gets a Promise back:
//   { command: "<name>",   args: "<JSON text of the argument object>" }   a back-end command
//   { operation: "<name>", args: "<JSON text>" }                          a framework operation,
//                                                                         e.g. "window.hide"
// The reply is the answer as JSON text ("null" for none). A failure rejects the Promise with the
// shell's sentence; the page passes that sentence on unchanged, as a plain string.
//
// Shell events reach the page through `window.__kivoEvent(name, payload)`, which the shell
// evaluates in the main frame; `listen` below keeps the page's listeners.

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __kivoEvent?: (name: string, payload?: unknown) => void;
  }
}

export const bridgeUnavailable = "The desktop bridge is not available.";

function handler(): ReplyHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.kivo;
}

// The sentence a failed call carries, whatever form the web view gave it.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === "object" && "message" in failure) return String(failure.message);
  return String(failure);
}

function parseReply(reply: unknown): unknown {
  if (reply === undefined || reply === null || reply === "") return null;
  if (typeof reply !== "string") return reply;
  return JSON.parse(reply);
}

async function post(message: Record<string, string>): Promise<unknown> {
  const target = handler();
  if (!target) throw bridgeUnavailable;
  let reply: unknown;
  try {
    reply = await target.postMessage(message);
  } catch (failure) {
    throw failureText(failure);
  }
  return parseReply(reply);
}

// Runs one back-end command. Settles with its answer, or fails with its sentence (a string).
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ command: name, args: JSON.stringify(args) }) as Promise<T>;
}

// Runs one of the framework operations the page is permitted.
export function operation<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ operation: name, args: JSON.stringify(args) }) as Promise<T>;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

function deliver(name: string, payload?: unknown) {
  let value = payload;
  if (typeof payload === "string") {
    try {
      value = JSON.parse(payload);
    } catch {
      value = payload;
    }
  }
  for (const listener of [...(listeners.get(name) ?? [])]) listener(value ?? null);
}

if (typeof window !== "undefined") window.__kivoEvent = deliver;

// Adds a page listener for a shell event; the shell is told the first time an event gains a
// listener and when it loses the last one. Yields the function that removes the listener.
export async function listen(name: string, listener: Listener): Promise<() => void> {
  let set = listeners.get(name);
  const first = !set || set.size === 0;
  if (!set) listeners.set(name, (set = new Set()));
  set.add(listener);
  if (first) {
    try {
      await operation("event.listen", { event: name });
    } catch (failure) {
      set.delete(listener);
      throw failure;
    }
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const current = listeners.get(name);
    if (!current?.delete(listener) || current.size > 0) return;
    operation("event.unlisten", { event: name }).catch(() => {});
  };
}
