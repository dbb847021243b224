// A stand-in for the shell's `window.__kivo`, for tests: records every call and answers through
// a function the test supplies; `emit` delivers a shell event.

import { vi } from "vitest";
import type { ShellBridge, ShellEvent } from "@/bridge/transport";

export type Posted = { command?: string; operation?: string; args: Record<string, unknown> };

export function fakeShell(answer: (message: Posted) => unknown = () => null) {
  const posted: Posted[] = [];
  const handlers = new Map<string, Set<(event: ShellEvent) => void>>();
  // Each call goes through JSON both ways, as it does in the real bridge.
  const settle = async (message: Posted) => {
    const sent = { ...message, args: JSON.parse(JSON.stringify(message.args ?? {})) as Record<string, unknown> };
    posted.push(sent);
    return JSON.parse(JSON.stringify((await answer(sent)) ?? null)) as unknown;
  };
  const bridge: ShellBridge = {
    invoke: vi.fn((name: string, args?: Record<string, unknown>) => settle({ command: name, args: args ?? {} })),
    framework: vi.fn((operation: string, args?: Record<string, unknown>) => settle({ operation, args: args ?? {} })),
    listen: vi.fn(async (event: string, handler: (e: ShellEvent) => void) => {
      await settle({ operation: "event.listen", args: { event } });
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return async () => {
        handlers.get(event)?.delete(handler);
        await settle({ operation: "event.unlisten", args: { event } });
      };
    }),
  };
  window.__kivo = bridge;
  const emit = (event: string, payload: unknown = null) => {
    for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
  };
  return { posted, bridge, emit };
}
