import { describe, expect, it } from "vitest";
import { countdownSeconds, mayEditModes, retryText, viewTitle } from "@/lib/shell/shellView";
import { member } from "@/state/testFixtures";

describe("titles", () => {
  it.each([
    ["mentions", "", "Libera", "Mentions"],
    ["monitor", "#kivo", "Libera", "Channel Monitor"],
    ["channels", "", null, "Channels"],
    ["buffer", "#kivo", "Libera", "#kivo @ Libera"],
    ["status", "", "Libera", "Status @ Libera"],
    ["status", "", null, "kivo"],
  ])("view %s, conversation %j, server %j: %j", (view, conversation, server, title) => {
    expect(viewTitle(view, conversation, server)).toBe(title);
  });
});

describe("the retry countdown", () => {
  it.each([
    [10_000, 0, 10],
    [10_000, 9_001, 1],
    [10_000, 10_000, 0],
    [10_000, 14_500, 0],
  ])("at %i, now %i: %i s", (at, now, seconds) => {
    expect(countdownSeconds(at, now)).toBe(seconds);
  });

  it("reads the reason, then the countdown or the bare word", () => {
    expect(retryText({ reason: "Connection reset.", attempt: 3, at: 5_000 }, 9_000)).toBe(
      "Connection reset. Reconnecting in 0 s (attempt 3).",
    );
    expect(retryText({ reason: "Timed out.", attempt: 1, at: null }, 0)).toBe("Timed out. Reconnecting…");
  });
});

describe("may edit modes", () => {
  const five = [..."qaohv"].map((mode, i) => ({ mode, prefix: "~&@%+"[i] }));
  const voiceOnly = [{ mode: "v", prefix: "+" }];
  it.each([
    ["voice with one prefix mode", voiceOnly, "v", false, true],
    ["no mode with one prefix mode", voiceOnly, "", false, false],
    ["voice with five", five, "v", false, false],
    ["half-op with five", five, "h", false, true],
    ["voice and op with five", five, "vo", false, true],
    ["an oper without modes", five, "", true, true],
    ["any mode without prefixes", [], "x", false, true],
  ])("%s", (_, prefixes, modes, oper, may) => {
    const members = [member("bob", "o"), member("Alice", modes)];
    expect(mayEditModes(members, "alice", prefixes, oper, "rfc1459")).toBe(may);
  });

  it("is false without a room, even for an oper", () => {
    expect(mayEditModes(null, "alice", [], true, "rfc1459")).toBe(false);
  });
});
