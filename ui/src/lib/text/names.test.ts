// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Member } from "@/bridge/records";
import {
  actionText,
  canSend,
  draftText,
  foldCase,
  isQueryTarget,
  memberRank,
  membersInOrder,
  prefixSymbol,
  sortMembers,
  withoutBuffer,
} from "@/lib/text/names";

describe("foldCase", () => {
  it.each([
    ["Nick[A]\\^", "rfc1459", "nick{a}|~"],
    ["Nick[A]\\^", "no-such-mapping", "nick{a}|~"],
    ["Nick[A]\\^", "rfc1459-strict", "nick{a}|^"],
    ["Nick[A]\\^", "ascii", "nick[a]\\^"],
    ["{}|~", "rfc1459", "{}|~"],
    ["ÄÖÜ Straße", "rfc1459", "ÄÖÜ straße"],
    ["#Chan-01_@", "ascii", "#chan-01_@"],
  ])("%s under %s is %s", (text, mapping, folded) => {
    expect(foldCase(text, mapping)).toBe(folded);
  });
});

describe("canSend", () => {
  it.each([
    ["connected", "bob", [], "rfc1459", true],
    ["connected", "#chan", [], "rfc1459", false],
    ["connected", "#Chan[1]", ["#chan{1}"], "rfc1459", true],
    ["connected", "#Chan[1]", ["#chan{1}"], "ascii", false],
    ["connected", "&local", ["&LOCAL"], "ascii", true],
    ["connected", "", [], "rfc1459", false],
    ["connecting", "bob", [], "rfc1459", false],
    ["reconnecting", "#chan", ["#chan"], "rfc1459", false],
    ["disconnected", "bob", [], "rfc1459", false],
  ] as const)("%s to %s (joined %j, %s): %s", (status, target, joined, mapping, expected) => {
    expect(canSend(status, target, joined, mapping)).toBe(expected);
  });
});

describe("isQueryTarget", () => {
  it.each(["bob", "Bob[away]", "nick|phone", "ünïcode"])("takes %s", (text) => {
    expect(isQueryTarget(text)).toBe(true);
  });
  it.each(["", "*", "#x", "&x", ":x", "a b", "a,b", "a\tb", "a\u007fb", "a\u0000b", "a\u00a0b", "a\u3000b", "a\ufeffb"])(
    "refuses %j",
    (text) => {
      expect(isQueryTarget(text)).toBe(false);
    },
  );
});

describe("withoutBuffer", () => {
  it.each([
    [["#a", "#B", "#c"], "#b", "#b", "ascii", ["#a", "#c"], "#a"],
    [["#a", "#B", "#c"], "#c", "#b", "ascii", ["#a", "#c"], "#c"],
    [["#x"], "#X", "#x", "ascii", [], ""],
    [["#[a]", "#b"], "#{a}", "#[A]", "rfc1459", ["#b"], "#b"],
    [["#a"], "", "#z", "rfc1459", ["#a"], ""],
  ] as const)("%j open %s without %s", (channels, open, removed, mapping, rest, next) => {
    expect(withoutBuffer(channels, open, removed, mapping)).toEqual({ channels: rest, open: next });
  });
});

describe("member ranks", () => {
  it.each([
    ["q", 0, "~"],
    ["a", 1, "&"],
    ["o", 2, "@"],
    ["h", 3, "%"],
    ["v", 4, "+"],
    ["vo", 2, "@"],
    ["vhq", 0, "~"],
    ["", 5, ""],
    ["x", 5, ""],
  ])("modes %j: rank %i, symbol %j", (modes, rank, symbol) => {
    expect(memberRank(modes)).toBe(rank);
    expect(prefixSymbol(modes)).toBe(symbol);
  });

  const m = (nickname: string, modes = ""): Member => ({
    nickname,
    modes,
    user: "",
    host: "",
    away: false,
    bot: false,
    account: "",
  });

  it("sorts by rank, then by folded nickname, keeping ties in order", () => {
    const members = [m("zed"), m("Bob"), m("alice"), m("op", "o"), m("owner", "q"), m("voiced", "v"), m("[x]"), m("{X}")];
    const sorted = sortMembers(members, "rfc1459").map((x) => x.nickname);
    expect(sorted).toEqual(["owner", "op", "voiced", "alice", "Bob", "zed", "[x]", "{X}"]);
    // Under ascii "[" sorts before letters.
    expect(sortMembers(members, "ascii").map((x) => x.nickname).slice(3)).toEqual(["[x]", "alice", "Bob", "zed", "{X}"]);
    expect(members[0].nickname).toBe("zed");
  });

  it("orders a list again only once it has changed: a member joined, or another casemapping", () => {
    const members = [m("zed"), m("bob"), m("op", "o")];
    const first = membersInOrder(members, "rfc1459");
    expect(first.map((x) => x.nickname)).toEqual(["op", "bob", "zed"]);
    expect(membersInOrder(members, "rfc1459")).toBe(first);
    members.push(m("amy"));
    expect(membersInOrder(members, "rfc1459").map((x) => x.nickname)).toEqual(["op", "amy", "bob", "zed"]);
    members.push(m("[a]"));
    expect(membersInOrder(members, "rfc1459").at(-1)!.nickname).toBe("[a]");
    expect(membersInOrder(members, "ascii")[1].nickname).toBe("[a]");
    // A new list (here: after a rank change) is ordered afresh.
    const granted = members.map((x) => (x.nickname === "zed" ? { ...x, modes: "v" } : x));
    expect(membersInOrder(granted, "ascii").map((x) => x.nickname)).toEqual(["op", "zed", "[a]", "amy", "bob"]);
  });
});

describe("actionText", () => {
  it.each([
    ["\u0001ACTION waves\u0001", "waves"],
    ["\u0001ACTION \u0001", ""],
    ["\u0001ACTION waves", null],
    ["\u0001ACTIONwaves\u0001", null],
    ["\u0001ACTION a\u0001b\u0001", null],
    ["\u0001ACTION a\nb\u0001", null],
    ["\u0001ACTION a\rb\u0001", null],
    ["\u0001action waves\u0001", null],
    ["ACTION waves", null],
  ])("%j gives %j", (text, expected) => {
    expect(actionText(text)).toBe(expected);
  });
});

describe("draftText", () => {
  it.each([
    ["  /join #x", ""],
    ["/me waves", ""],
    ["\u0085\u3000\t/x", ""],
    ["hello /x", "hello /x"],
    ["  hello", "  hello"],
    ["", ""],
    ["//not a command", ""],
  ])("%j saves as %j", (text, saved) => {
    expect(draftText(text)).toBe(saved);
  });
});
