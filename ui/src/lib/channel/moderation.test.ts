// @vitest-environment node
import { describe, expect, it } from "vitest";
import { banMask, mayModerate, menuPlan, muteMask, operatorLines } from "@/lib/channel/moderation";

const five = ["q", "a", "o", "h", "v"].map((mode, i) => ({ mode, prefix: "~&@%+"[i] }));
const opOnly = [{ mode: "o", prefix: "@" }];

describe("who may moderate", () => {
  it.each([
    ["v", five, false, false],
    ["", five, false, false],
    ["h", five, false, true],
    ["vh", five, false, true],
    ["q", five, false, true],
    ["", five, true, true],
    ["o", opOnly, false, true],
    ["v", [{ mode: "o", prefix: "@" }, { mode: "v", prefix: "+" }], false, false],
    ["x", [], false, true],
  ] as const)("own modes %j with %j prefixes, oper %j: %j", (own, prefixes, oper, may) =>
    expect(mayModerate(own, prefixes, oper)).toBe(may),
  );

  it("offers every grant to a halfop, and only grants on the user's own row", () => {
    const halfop = menuPlan({ self: false, ownModes: "h", memberModes: "v", prefixes: five, mute: null, oper: false });
    expect(halfop.grants.map((g) => `${g.label} ${g.change}`)).toEqual(["Give owner +q", "Give admin +a", "Give op +o", "Give halfop +h", "Take voice -v"]);
    expect([halfop.remove, halfop.mute, halfop.query]).toEqual([true, false, true]);
    const own = menuPlan({ self: true, ownModes: "o", memberModes: "o", prefixes: five, mute: { mode: "b", mask: "~q:" }, oper: false });
    expect(own).toMatchObject({ query: false, ignore: false, remove: false, mute: false });
    expect(own.grants.map((g) => g.change)).toContain("-o");
    const voiced = menuPlan({ self: false, ownModes: "v", memberModes: "", prefixes: five, mute: { mode: "b", mask: "~q:" }, oper: false });
    expect(voiced).toMatchObject({ grants: [], remove: false, mute: false, ignore: true });
  });
});

describe("masks", () => {
  it.each([
    [{ host: "" }, "eve", null, "eve!*@*", null],
    [undefined, "eve", null, "eve!*@*", null],
    [{ host: "a.example" }, "eve", { mode: "b", mask: "~q:" }, "*!*@a.example", "~q:*!*@a.example"],
    [{ host: "a.example" }, "eve", { mode: "q", mask: "" }, "*!*@a.example", "*!*@a.example"],
  ])("%j %s: ban %s, mute %s", (member, nick, mute, ban, muted) => {
    expect(banMask(member, nick)).toBe(ban);
    if (mute) expect(muteMask(mute, ban)).toBe(muted);
  });
});

describe("operator lines per server family", () => {
  const lines = (version: string, host = "h.example") =>
    Object.fromEntries(operatorLines("eve", "#c", host, version).map(({ label, line }) => [label, line]));

  it("adapts K-line and Shun to the family", () => {
    expect([lines("InspIRCd-4.0")["K-line"], lines("INSPIRCD")["Shun"]]).toEqual(["KLINE *@h.example 1d :", "SHUN *!*@h.example 1d :"]);
    expect([lines("UnrealIRCd-6.1")["K-line"], lines("UnrealIRCd-6.1")["Shun"]]).toEqual(["KLINE *@h.example 1d :", "SHUN eve 1d :"]);
    expect([lines("solanum-1.0")["K-line"], lines("")["Shun"]]).toEqual(["KLINE 1440 *@h.example :", "SHUN eve 1d :"]);
  });

  it("prepares the other lines, with * for an unknown host", () => {
    expect(lines("x", "")).toEqual({
      Kill: "KILL eve :",
      "K-line": "KLINE 1440 *@* :",
      "G-line": "GLINE *@* 1d :",
      "Z-line": "ZLINE * 1d :",
      "D-line": "DLINE 1440 * :",
      Shun: "SHUN eve 1d :",
      "Force join": "SAJOIN eve #c",
      "Force part": "SAPART eve #c",
      "Force nick": "SANICK eve ",
      "Force mode": "SAMODE #c +o eve",
      "Change host": "CHGHOST eve ",
      "Change ident": "CHGIDENT eve ",
      "Change real name": "CHGNAME eve :",
    });
  });
});
