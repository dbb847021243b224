// @vitest-environment node
import { describe, expect, it } from "vitest";
import { IdSet } from "@/lib/log/idSet";

describe("IdSet", () => {
  it("holds exactly the ids added, across page edges and far apart", () => {
    const ids = new IdSet();
    const added = [0, 31, 32, 65_535, 65_536, 65_537, 200_001, 2 ** 40 + 3, 2 ** 52];
    const absent = [1, 30, 33, 65_534, 131_071, 131_072, 200_000, 200_002, 2 ** 40 + 2, 2 ** 52 - 1];
    expect(absent.map((id) => ids.has(id))).toEqual(absent.map(() => false));
    for (const id of added) ids.add(id);
    ids.add(31);
    expect(added.map((id) => ids.has(id))).toEqual(added.map(() => true));
    expect(absent.map((id) => ids.has(id))).toEqual(absent.map(() => false));
  });

  it("forgets deleted ids only, also once their page emptied and filled again", () => {
    const ids = new IdSet();
    for (const id of [5, 6, 65_540]) ids.add(id);
    ids.add(5); // added twice, deleted once: gone
    for (const id of [5, 65_540, 7, 2 ** 40]) ids.delete(id);
    expect([5, 6, 7, 65_540].map((id) => ids.has(id))).toEqual([false, true, false, false]);
    ids.delete(6); // its page empties
    expect(ids.has(6)).toBe(false);
    ids.add(9);
    ids.add(65_541);
    expect([6, 9, 65_540, 65_541].map((id) => ids.has(id))).toEqual([false, true, false, true]);
  });
});
