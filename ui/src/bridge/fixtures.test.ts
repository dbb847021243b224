// @vitest-environment node
// The golden fixtures that the back end's tests write (testing/fixtures) read into the page's
// record types: a key missing, extra or of another type on either side fails here.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  eventKinds,
  eventShape,
  generalSettingsShape,
  sequencedShape,
  serverShape,
  snapshotShape,
} from "@/bridge/records";
import type { Shape } from "@/bridge/schema";

const fixtures = resolve(__dirname, "../../../testing/fixtures");

function read(name: string): unknown[] {
  return JSON.parse(readFileSync(resolve(fixtures, name), "utf8")) as unknown[];
}

const files: [string, Shape<unknown>][] = [
  ["events.json", eventShape],
  ["snapshots.json", snapshotShape],
  ["sequenced.json", sequencedShape],
  ["servers.json", serverShape],
  ["general_settings.json", generalSettingsShape],
];

describe("golden fixtures", () => {
  it.each(files)("%s fits the page's types", (name, shape) => {
    const items = read(name);
    expect(items.length).toBeGreaterThan(0);
    expect(items.flatMap((item, i) => shape.check(item, `${name}[${i}]`))).toEqual([]);
  });

  it("hold one event of every kind the page knows, and no other", () => {
    const types = read("events.json").map((event) => (event as { type: string }).type);
    expect(types).toHaveLength(42);
    expect([...types].sort()).toEqual(Object.keys(eventKinds).sort());
  });

  it("cover the nullable fields both ways", () => {
    const [fresh, busy] = read("snapshots.json") as { state: Record<string, unknown> }[];
    for (const key of ["mute", "reason", "untrustedCertificate"]) {
      expect(fresh.state[key]).toBeNull();
      expect(busy.state[key]).not.toBeNull();
    }
    const [stored, unstored] = read("sequenced.json") as { storedId: unknown }[];
    expect(stored.storedId).not.toBeNull();
    expect(unstored.storedId).toBeNull();
  });
});

describe("record checks", () => {
  it.each([
    [
      "a missing key",
      { type: "memberJoined", channel: "#a", member: { nickname: "a", modes: "", user: "", host: "", away: false, account: "" } },
      "member.bot: missing",
    ],
    ["an extra key", { type: "joined", channel: "#a", since: 5 }, "since: unexpected key"],
    ["another type", { type: "oper", oper: "yes" }, "oper: expected boolean, got string"],
    ["null where none is allowed", { type: "left", channel: null }, "channel: expected string, got null"],
    ["a fraction for a whole number", { type: "whois", nickname: "b", code: 311.5, params: [] }, "code: expected integer"],
    ["an unknown kind", { type: "joinedd", channel: "#a" }, "unknown kind"],
    ["a wrong enumeration", { type: "typing", sender: "b", target: "#a", state: "busy" }, 'expected "active"'],
    ["a bad list item", { type: "whois", nickname: "b", code: 311, params: ["x", 3] }, "params[1]: expected string"],
  ])("find %s", (_, value, problem) => {
    const problems = eventShape.check(value, "event");
    expect(problems).toHaveLength(1);
    expect(problems[0]).toContain(problem);
  });

  it("find problems inside sequenced items", () => {
    const item = {
      revision: 1,
      event: { type: "topic", channel: "#a" },
      storedId: null,
      storageFailed: false,
      mentioned: false,
    };
    expect(sequencedShape.check(item, "item")).toEqual(["item.event<topic>.topic: missing", "item.monitored: missing"]);
  });
});
