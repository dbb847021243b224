import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { api, commandTable, type CommandName } from "@/bridge/commands";
import { fakeShell } from "@/bridge/testBridge";

type BackendCommand = { name: string; kind: string; args: { key: string; type: string }[] };

// The dispatcher's own table, exported by the build (see tools/command_table).
function backendTable(): BackendCommand[] {
  const candidates = [
    process.env.KIVO_COMMAND_TABLE,
    resolve(__dirname, "../../../build-asan/command_table.json"),
    resolve(__dirname, "../../../build-release/command_table.json"),
  ].filter((path): path is string => !!path);
  const found = candidates.find((path) => existsSync(path));
  if (!found) throw new Error(`No exported command table; build first (looked at ${candidates.join(", ")})`);
  return JSON.parse(readFileSync(found, "utf8")) as BackendCommand[];
}

// A value of the right JSON type for an argument kind of the back end.
function sample(type: string): unknown {
  if (["integer", "integer?", "unsigned", "u32?"].includes(type)) return 5;
  if (type === "boolean") return false;
  if (type === "string[]") return ["a"];
  return `value of ${type}`;
}

afterEach(() => {
  delete window.__kivo;
});

describe("command wrappers", () => {
  const backend = backendTable();

  it("cover exactly the back end's commands", () => {
    expect(Object.keys(commandTable).sort()).toEqual(backend.map((c) => c.name).sort());
    expect(backend).toHaveLength(81);
  });

  it.each(backend.map((c) => [c.name, c] as const))("%s sends exactly the back end's keys", async (name, spec) => {
    const shell = fakeShell();
    const given: Record<string, unknown> = { notAnArgument: 1 };
    for (const arg of spec.args) given[arg.key] = sample(arg.type);
    await (api[name as CommandName] as (args?: Record<string, unknown>) => Promise<unknown>)(given);

    expect(shell.posted).toHaveLength(1);
    const [message] = shell.posted;
    expect(message.command).toBe(name);
    expect(message.operation).toBeUndefined();
    expect(Object.keys(message.args)).toEqual(spec.args.map((a) => a.key));
    for (const arg of spec.args) {
      if (arg.key === "confirmed") expect(message.args.confirmed).toBe(true);
      else expect(message.args[arg.key]).toEqual(given[arg.key]);
    }
  });

  it.each([
    ["disconnect_server", { id: 1 }, { id: 1, quit: null }],
    ["join_channel", { id: 1, channel: "#a" }, { id: 1, channel: "#a", key: "" }],
    ["part_channel", { id: 1, channel: "#a" }, { id: 1, channel: "#a", reason: "" }],
    ["add_ignore", { id: 1, nick: "bob" }, { id: 1, nick: "bob", channel: "" }],
    ["remove_ignore", { id: 1, nick: "bob" }, { id: 1, nick: "bob", channel: "" }],
    ["join_channel", { id: 1, channel: "#a", key: "k" }, { id: 1, channel: "#a", key: "k" }],
    ["remove_server", { id: 2, keepHistory: true }, { id: 2, keepHistory: true, confirmed: true }],
    ["remove_server", { id: 2, keepHistory: true, confirmed: false }, { id: 2, keepHistory: true, confirmed: true }],
    ["clear_history", undefined, { confirmed: true }],
    ["set_retention", { days: null }, { days: null, confirmed: true }],
    ["delete_proxy_password", { id: null }, { id: null, confirmed: true }],
    ["about", undefined, {}],
  ] as const)("%s with %j sends %j", async (name, given, sent) => {
    const shell = fakeShell();
    await (api[name] as (args?: unknown) => Promise<unknown>)(given);
    expect(shell.posted[0].args).toEqual(sent);
  });

  it("passes the answer and the failure sentence on unchanged", async () => {
    fakeShell(({ command }) => {
      if (command === "send_message") return [12, false, "alice", true];
      throw new Error("Server is not connected.");
    });
    await expect(api.send_message({ id: 1, target: "#a", text: "hi" })).resolves.toEqual([12, false, "alice", true]);
    await expect(api.whois({ id: 1, nickname: "bob" })).rejects.toBe("Server is not connected.");
  });

  it("fails with a sentence when there is no shell", async () => {
    await expect(api.about()).rejects.toBe("The desktop bridge is not available.");
  });
});
