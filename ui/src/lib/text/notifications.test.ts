// @vitest-environment node
import { describe, expect, it } from "vitest";
import { notificationFor, stripFormatting, type MessageFacts, type NotificationSwitches } from "@/lib/text/notifications";

const all: NotificationSwitches = {
  notifyDirect: true,
  notifyMentions: true,
  notifyChannel: true,
  notifyContent: false,
  notifySound: false,
};
const facts = (over: Partial<MessageFacts>): MessageFacts => ({
  kind: "channel",
  onScreen: false,
  sender: "bob",
  target: "#kivo",
  text: "hello",
  server: "Libera",
  ...over,
});

describe("notificationFor", () => {
  it.each([
    ["direct", "bob (Libera)", "New message"],
    ["mention", "bob in #kivo (Libera)", "Mentioned you"],
    ["channel", "bob in #kivo (Libera)", "New message"],
  ] as const)("titles a %s message", (kind, title, body) => {
    expect(notificationFor(all, facts({ kind }))).toEqual({ title, body, sound: false });
  });

  it.each([
    ["direct", { notifyDirect: false }],
    ["mention", { notifyMentions: false }],
    ["channel", { notifyChannel: false }],
  ] as const)("stays quiet for %s when its switch is off", (kind, off) => {
    expect(notificationFor({ ...all, ...off }, facts({ kind }))).toBeNull();
  });

  it("stays quiet while the conversation is on screen, and carries the sound switch", () => {
    expect(notificationFor(all, facts({ onScreen: true }))).toBeNull();
    expect(notificationFor({ ...all, notifySound: true }, facts({}))?.sound).toBe(true);
  });

  it.each([
    ["formatting codes go", "\x02bold\x02 \x0304,12red\x03 \x0399x \x04FF00AA,00ff00hex\x04 \x1ditalic\x1f\x1e\x11\x16\x0f end", "bold red x hex italic end"],
    ["a comma without colour digits stays", "\x03,5 text", ",5 text"],
    ["a third digit stays", "\x03123", "3"],
    ["an action reads as * sender text", "\x01ACTION waves \x02hard\x02\x01", "* bob waves hard"],
    ["200 units stay whole", "a".repeat(200), "a".repeat(200)],
    ["longer texts are cut at 200 units", "b".repeat(250), `${"b".repeat(200)}\u2026`],
    ["the cut counts after stripping", `\x02${"c".repeat(200)}\x02`, "c".repeat(200)],
  ])("with content shown: %s", (_, text, body) => {
    expect(notificationFor({ ...all, notifyContent: true }, facts({ kind: "mention", text }))?.body).toBe(body);
  });

  it("strips nothing from plain text", () => {
    expect(stripFormatting("plain, with 12 digits")).toBe("plain, with 12 digits");
  });
});
