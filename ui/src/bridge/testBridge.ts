// A stand-in for the shell's script message handler, for tests: records every message and
// answers through a function the test supplies.

import { vi } from "vitest";

export type Posted = { command?: string; operation?: string; args: Record<string, unknown> };

export function fakeShell(answer: (message: Posted) => unknown = () => null) {
  const posted: Posted[] = [];
  const postMessage = vi.fn(async (raw: { command?: string; operation?: string; args: string }) => {
    const message: Posted = { ...raw, args: JSON.parse(raw.args) as Record<string, unknown> };
    posted.push(message);
    return JSON.stringify((await answer(message)) ?? null);
  });
  window.webkit = { messageHandlers: { kivo: { postMessage } } };
  return { posted, postMessage };
}
