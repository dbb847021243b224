// A fake back end for tests of actions that wait: commands named in `answers` answer at once;
// every other command is held until the test settles it (`take` finds a held call, `resolve`
// or `reject` settles it). Framework operations answer null unless named.

import { fakeShell, type Posted } from "@/bridge/testBridge";

export interface HeldCall {
  name: string;
  args: Record<string, unknown>;
  resolve(answer: unknown): void;
  reject(sentence: string): void;
}

// Lets every answer that is ready travel through the bridge.
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function heldBackend(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const held: HeldCall[] = [];
  const shell = fakeShell((call: Posted) => {
    const name = call.command ?? call.operation ?? "";
    if (answers[name]) return answers[name](call.args);
    if (call.operation) return null;
    return new Promise((resolve, reject) => held.push({ name, args: call.args, resolve, reject }));
  });
  // The oldest held call of this command (whose arguments contain `args`, when given).
  const take = async (name: string, args: Record<string, unknown> = {}): Promise<HeldCall> => {
    await settle();
    const at = held.findIndex(
      (call) => call.name === name && Object.entries(args).every(([key, value]) => call.args[key] === value),
    );
    if (at < 0) throw new Error(`No held call of ${name} ${JSON.stringify(args)}; held: ${held.map((c) => c.name).join(", ")}`);
    return held.splice(at, 1)[0];
  };
  const commands = (name?: string) =>
    shell.posted.filter((p) => p.command && (!name || p.command === name)).map((p) => (name ? p.args : [p.command, p.args]));
  return { ...shell, held, take, commands };
}
