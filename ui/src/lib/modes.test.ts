import { describe, expect, it } from "vitest";
import type { ModeSetting, ModeSupport } from "@/bridge/records";
import {
  followSettings,
  isChannelOperator,
  isStandardMode,
  modeChanges,
  modeDescription,
  modeForm,
  modeLines,
  modeSummary,
  modeTitle,
  modeValueText,
  userLimitText,
  type ModeChange,
} from "@/lib/modes";

const support: ModeSupport = { lists: "beI", argumentAlways: "k", argumentWhenSet: "l", flags: "imnpst", perLine: 3 };
const set = (text: string, args: Record<string, string> = {}): ModeSetting[] =>
  [...text].map((mode) => ({ mode, argument: args[mode] ?? "" }));
const add = (mode: string, arg = ""): ModeChange => ({ mode, add: true, arg });
const remove = (mode: string, arg = ""): ModeChange => ({ mode, add: false, arg });

describe("mode changes", () => {
  it("lists flag changes in support order, then parameter changes", () => {
    const current = set("ntkl", { k: "old", l: "10" });
    const form = modeForm(support, current);
    form.flags.m = true;
    form.flags.t = false;
    form.params.k = " new ";
    form.params.l = "20";
    expect(modeChanges(support, current, form)).toEqual([add("m"), remove("t"), remove("k", "old"), add("k", "new"), add("l", "20")]);
  });

  it.each([
    ["a key cleared", set("k", { k: "old" }), { k: "" }, [remove("k", "old")]],
    ["a hidden key left as shown", set("k", { k: "" }), {}, []],
    ["a hidden key cleared", set("k", { k: "" }), { k: "" }, [remove("k", "*")]],
    ["a hidden key replaced", set("k"), { k: "pw" }, [remove("k", "*"), add("k", "pw")]],
    ["a limit cleared", set("l", { l: "10" }), { l: "  " }, [remove("l")]],
    ["a new limit", set("l", { l: "10" }), { l: "20" }, [add("l", "20")]],
    ["an unchanged limit with spaces", set("l", { l: "10" }), { l: " 10 " }, []],
  ])("%s", (_, current, params, expected) => {
    const form = modeForm(support, current);
    Object.assign(form.params, params);
    expect(modeChanges(support, current, form)).toEqual(expected);
  });

  it("leaves letters outside the support alone", () => {
    const wide: ModeSupport = { lists: "beIq", argumentAlways: "k", argumentWhenSet: "lf", flags: "imnpstCS", perLine: 3 };
    const current = set("nCf", { f: "3:5" });
    expect(modeChanges(wide, current, modeForm(wide, current))).toEqual([]);
  });
});

describe("packing mode changes", () => {
  const five = [add("m"), remove("t"), remove("k", "old"), add("k", "new"), add("l", "10")];

  it.each([
    [3, ["+m-tk old", "+kl new 10"]],
    [0, ["+m-tk+kl old new 10"]],
    [-1, ["+m-tk+kl old new 10"]],
    [1, ["+m", "-t", "-k old", "+k new", "+l 10"]],
  ])("perLine %i", (perLine, lines) => {
    expect(modeLines(five, perLine)).toEqual({ lines });
  });

  it.each([
    [[add("l", "0")], userLimitText],
    [[add("l", "007")], userLimitText],
    [[add("l", "abc")], userLimitText],
    [[add("l", "-5")], userLimitText],
    [[add("l", "1.5")], userLimitText],
    [[add("b", "bad mask")], modeValueText("b")],
    [[remove("b", "bad mask")], modeValueText("b")],
    [[add("k", ":key")], modeValueText("k")],
    [[add("k", "a\u00a0b")], modeValueText("k")],
    [[add("k", "a\x01b")], modeValueText("k")],
    [[add("m"), add("k", "x y"), add("l", "0")], modeValueText("k")],
  ])("refuses %j", (changes, error) => {
    expect(modeLines(changes, 3)).toEqual({ error });
  });

  it("accepts a limit of 1 and of 120 and a removal of l without argument", () => {
    expect(modeLines([add("l", "1"), add("l", "120"), remove("l")], 0)).toEqual({ lines: ["+ll-l 1 120"] });
  });
});

describe("following the channel while the form is edited", () => {
  it("an edited limit survives an incoming +m", () => {
    const before = set("nl", { l: "10" });
    const form = modeForm(support, before);
    form.params.l = "25";
    const after = set("mnl", { l: "10" });
    const next = followSettings(support, form, before, after);
    expect(next.flags.m).toBe(true);
    expect(next.params.l).toBe("25");
    expect(modeChanges(support, after, next)).toEqual([add("l", "25")]);
  });

  it("an untouched key and flag take the new values, an unticked flag stays unticked", () => {
    const before = set("ntk", { k: "a" });
    const form = modeForm(support, before);
    form.flags.n = false;
    const next = followSettings(support, form, before, set("nk", { k: "b" }));
    expect(next.flags).toMatchObject({ n: false, t: false });
    expect(next.params.k).toBe("b");
  });
});

describe("mode names and the operator test", () => {
  it("summarises and labels modes", () => {
    expect(modeSummary([])).toBe("");
    expect(modeSummary(set("nt"))).toBe("+nt");
    expect(modeTitle("b")).toBe("Bans (+b)");
    expect(modeDescription("q")).toBe("");
    expect(["b", "l", "t", "q", "C", "constructor"].map(isStandardMode)).toEqual([true, true, true, false, false, false]);
  });

  const five = [..."qaohv"].map((mode) => ({ mode, prefix: "" }));
  it.each([
    [five, "o", true],
    [five, "q", true],
    [five, "h", false],
    [five, "hv", false],
    [five, null, false],
    [[{ mode: "v", prefix: "+" }], "v", false],
  ])("prefixes %#: own modes %j operator %s", (prefixes, own, expected) => {
    expect(isChannelOperator(prefixes, own)).toBe(expected);
  });
});
