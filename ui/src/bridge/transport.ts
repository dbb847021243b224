// The page's one channel to the desktop shell. The shell injects `window.__kivo` into the page
// before any page script runs; its calls travel through a script message handler with reply,
// which only the embedded origin's main frame can reach.
//
//   __kivo.invoke(name, args)        runs one back-end command
//   __kivo.framework(operation, args) runs one of the 21 framework operations ("window.hide" ...)
//   __kivo.listen(event, handler)     delivers a shell event; yields the function that stops it
//
// Calls settle with the answer (a JSON value, null for none) or fail with the shell's sentence,
// which the page passes on unchanged as a plain string.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  framework(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __kivo?: ShellBridge;
  }
}

export const bridgeUnavailable = "The desktop bridge is not available.";

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__kivo;
}

// The sentence a failed call carries, whatever form it came in.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === "object" && "message" in failure) return String(failure.message);
  return String(failure);
}

async function call(run: (bridge: ShellBridge) => Promise<unknown>): Promise<unknown> {
  const bridge = shell();
  if (!bridge) throw bridgeUnavailable;
  try {
    return (await run(bridge)) ?? null;
  } catch (failure) {
    throw failureText(failure);
  }
}

// Runs one back-end command. Settles with its answer, or fails with its sentence (a string).
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return call((bridge) => bridge.invoke(name, args)) as Promise<T>;
}

// Runs one of the framework operations the page is permitted.
export function operation<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return call((bridge) => bridge.framework(name, args)) as Promise<T>;
}

// Delivers the payload of every shell event `name` to `listener`. Yields the function that stops
// it; stopping twice is harmless, and a failure to stop is of no use to report.
export async function listen(name: string, listener: (payload: unknown) => void): Promise<() => void> {
  const bridge = shell();
  if (!bridge) throw bridgeUnavailable;
  let stop: () => Promise<void>;
  try {
    stop = await bridge.listen(name, (event) => listener(event.payload ?? null));
  } catch (failure) {
    throw failureText(failure);
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stop().catch(() => {});
  };
}
