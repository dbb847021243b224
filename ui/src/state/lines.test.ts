// @vitest-environment node
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { computed, reactive, watchEffect } from "vue";
import {
  addLine,
  conversationLineLimit,
  conversationLines,
  hasLine,
  holdingLines,
  holdReadingFrom,
  keepLines,
  lastReadable,
  mergeLines,
  newestStoredId,
  redactLines,
  trimSlack,
} from "@/state/lines";
import { newConnectionState, type Line, type ServerState } from "@/state/serverState";

const line = (id: number | null, over: Partial<Line> = {}): Line => ({
  id,
  sender: "bob",
  target: "#a",
  text: `line ${id}`,
  at: (id ?? 0) * 1000,
  sent: false,
  ...over,
});

function fresh(lines: Line[] = []): ServerState {
  const state = reactive(newConnectionState()) as ServerState;
  for (const l of lines) state.lines.push(l);
  return state;
}

const ids = (state: ServerState) => state.lines.map((l) => l.id);

// Inserting the rows one by one in id order, as the rule reads: each before the first line of its
// conversation with a greater id.
function mergeByHand(lines: Line[], rows: Line[]): (number | null)[] {
  const out = [...lines];
  const present = new Set(lines.map((l) => l.id));
  const conversation = (l: Line) => l.target.toLowerCase();
  for (const row of [...rows].sort((a, b) => a.id! - b.id!)) {
    if (present.has(row.id)) continue;
    const at = out.findIndex((l) => conversation(l) === conversation(row) && l.id !== null && l.id > row.id!);
    out.splice(at < 0 ? out.length : at, 0, row);
  }
  return out.map((l) => l.id);
}

describe("addLine", () => {
  it("appends unstored lines always, and stored ones once, above the clear marks", () => {
    const state = fresh();
    state.cleared["#b"] = 20;
    const cases: [Line, boolean][] = [
      [line(null), true],
      [line(null), true],
      [line(5), true],
      [line(5, { text: "again" }), false],
      [line(3), false], // at or below clearedThrough
      [line(15, { target: "#B" }), false], // at or below #b's mark, folded
      [line(21, { target: "#B" }), true],
      [line(15), true],
    ];
    for (const [l, added] of cases) expect(addLine(state, l, 3), JSON.stringify(l)).toBe(added);
    expect(ids(state)).toEqual([null, null, 5, 21, 15]);
  });

  it("puts a stored line that comes after newer ones of its conversation where its id belongs", () => {
    const b = { target: "#B" };
    const state = fresh([line(2), line(3, b), line(5), line(null), line(9, b)]);
    const view = computed(() => conversationLines(state, "#a").map((l) => l.id));
    expect(view.value).toEqual([2, 5, null]);
    // Newer than everything of #a: appended, although #B shows a greater id.
    expect(addLine(state, line(6))).toBe(true);
    expect(addLine(state, line(4))).toBe(true);
    expect(addLine(state, line(1, b))).toBe(true);
    expect(addLine(state, line(4))).toBe(false);
    expect(ids(state)).toEqual([2, 1, 3, 4, 5, null, 9, 6]);
    expect([view.value, conversationLines(state, "#b").map((l) => l.id)]).toEqual([[2, 4, 5, null, 6], [1, 3, 9]]);
    expect([newestStoredId(state, "#a"), newestStoredId(state, "#b"), newestStoredId(state, "#c")]).toEqual([6, 9, null]);
    // Later merges place rows among their own conversation's lines, not after another's greater ids.
    mergeLines(state, [line(8), line(7, b)]);
    expect([view.value, conversationLines(state, "#b").map((l) => l.id)]).toEqual([[2, 4, 5, null, 6, 8], [1, 3, 7, 9]]);
  });

  it("keeps its index right when the lines are replaced or filtered", () => {
    const state = fresh([line(1), line(2)]);
    keepLines(state, (l) => l.id !== 2);
    expect(hasLine(state, 2)).toBe(false);
    expect(addLine(state, line(2))).toBe(true);
    state.lines = [line(9)];
    expect(addLine(state, line(1))).toBe(true);
    expect(addLine(state, line(9))).toBe(false);
  });
});

describe("holdingLines", () => {
  it("stores and indexes lines at once but tells the readers once, at the end", () => {
    const state = fresh([line(1)]);
    const seen: (number | null)[][] = [];
    const stop = watchEffect(() => seen.push(state.lines.map((l) => l.id)), { flush: "sync" });
    holdingLines(state, () => {
      expect(addLine(state, line(2))).toBe(true);
      expect(addLine(state, line(2))).toBe(false);
      holdingLines(state, () => addLine(state, line(3, { target: "#b" })));
      addLine(state, line(null));
      expect([hasLine(state, 3), lastReadable(state, "#b"), state.lines.length]).toEqual([true, 3000, 4]);
    });
    expect(seen).toEqual([[1], [1, 2, 3, null]]);
    holdingLines(state, () => addLine(state, line(3)));
    expect(seen).toHaveLength(2);
    stop();
  });

  it("leaves nothing unannounced when the lines are replaced while held", () => {
    const state = fresh([line(1), line(2)]);
    const lengths: number[] = [];
    const stop = watchEffect(() => lengths.push(state.lines.length), { flush: "sync" });
    holdingLines(state, () => {
      addLine(state, line(3));
      keepLines(state, (l) => l.id !== 1);
      addLine(state, line(4));
    });
    expect(ids(state)).toEqual([2, 3, 4]);
    expect(lengths.at(-1)).toBe(3);
    stop();
  });
});

describe("history merges", () => {
  it("put each new row before the first line with a greater id, as one-by-one insertion does", () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return (seed >>> 16) % n; // the low bits of this generator repeat quickly
    };
    // Two conversations, one of them written in two ways.
    const targets = ["#a", "#a", "#b", "#B"];
    const some = (id: number | null) => line(id, { target: targets[random(targets.length)] });
    for (let round = 0; round < 200; round++) {
      const shown = Array.from({ length: random(12) }, () => some(random(4) === 0 ? null : 1 + random(30)));
      const unique = shown.filter((l, i) => l.id === null || shown.findIndex((m) => m.id === l.id) === i);
      const state = fresh(unique);
      let expected = unique;
      // Merges one after another, with a late line and an append between, keep agreeing.
      for (const step of [0, 1, 2]) {
        const rows = Array.from({ length: random(8) }, () => some(1 + random(40)));
        const want = mergeByHand(expected, rows);
        mergeLines(state, rows);
        const shownRows = JSON.stringify({ step, shown: expected.map((l) => [l.id, l.target]), rows: rows.map((r) => [r.id, r.target]) });
        expect(ids(state), shownRows).toEqual(want);
        // Each conversation's own list agrees with the server's lines.
        for (const name of ["#a", "#b"])
          expect(conversationLines(state, name), shownRows).toEqual(state.lines.filter((l) => l.target.toLowerCase() === name));
        // Every shown id is found, wherever merges put it, and no other id is.
        const shownIds = new Set(want);
        const found = Array.from({ length: 140 }, (_, id) => hasLine(state, id));
        expect(found, JSON.stringify(want)).toEqual(Array.from({ length: 140 }, (_, id) => shownIds.has(id)));
        if (step === 0) addLine(state, some(1 + random(40)));
        if (step === 1) addLine(state, some(100 + random(40)));
        expected = [...state.lines];
      }
    }
  });

  it("leave out cleared rows and rows already shown, and put older rows before the shown ones by id", () => {
    const state = fresh([line(null), line(10), line(12)]);
    state.cleared["#a"] = 4;
    mergeLines(state, [line(2), line(11), line(12), line(20)], 1);
    expect(ids(state)).toEqual([null, 10, 11, 12, 20]);
    mergeLines(state, [line(7), line(5), line(4), line(10)], 1);
    expect(ids(state)).toEqual([null, 5, 7, 10, 11, 12, 20]);
    expect(addLine(state, line(5))).toBe(false);
  });
});

describe("redactLines and lastReadable", () => {
  it("redact by stored id or msgid", () => {
    const state = fresh([line(1), line(null, { msgid: "m" }), line(3, { msgid: "m" }), line(4)]);
    redactLines(state, 1, "m");
    expect(state.lines.map((l) => l.text)).toEqual(["message deleted", "message deleted", "message deleted", "line 4"]);
    redactLines(state, 99, "nothing");
    expect(state.lines[3].text).toBe("line 4");
  });

  it("find by msgid lines added after the first redaction", () => {
    const state = fresh([line(5, { msgid: "a" })]);
    redactLines(state, null, "a");
    addLine(state, line(6, { msgid: "b" }));
    mergeLines(state, [line(7)]);
    mergeLines(state, [line(1)]);
    redactLines(state, null, "b");
    expect(state.lines.map((l) => l.text)).toEqual(["line 1", "message deleted", "message deleted", "line 7"]);
  });

  it("count only lines from others, by folded conversation", () => {
    const state = fresh([line(1, { target: "#A" }), line(2, { sent: true }), line(3, { sender: "*" }), line(null, { at: 1500 })]);
    expect(lastReadable(state, "#a")).toBe(1500);
    addLine(state, line(9, { target: "#b" }));
    expect([lastReadable(state, "#a"), lastReadable(state, "#b"), lastReadable(state, "#c")]).toEqual([1500, 9000, 0]);
  });
});

describe("conversationLines", () => {
  it("lists one conversation in order through appends, merges and filters, and is followed by a computed view", () => {
    const state = fresh([line(2), line(3, { target: "#b" }), line(6)]);
    const view = computed(() => conversationLines(state, "#A").map((l) => l.id));
    expect(view.value).toEqual([2, 6]);
    addLine(state, line(null, { target: "#A" }));
    expect(view.value).toEqual([2, 6, null]);
    mergeLines(state, [line(4), line(5, { target: "#b" })]);
    expect(view.value).toEqual([2, 4, 6, null]);
    mergeLines(state, [line(1)]);
    addLine(state, line(9));
    expect(view.value).toEqual([1, 2, 4, 6, null, 9]);
    keepLines(state, (l) => l.id !== 4);
    expect(view.value).toEqual([1, 2, 6, null, 9]);
    expect(conversationLines(state, "#b").map((l) => l.id)).toEqual([3, 5]);
  });

  it("finds a conversation's lines under the server's case mapping", () => {
    const state = fresh([line(1, { target: "#Kivo" }), line(2, { target: "#other" }), line(3, { target: "#KIVO" }), line(4, { target: "*" }), line(5, { target: "a[b]^" })]);
    const names = (name: string) => conversationLines(state, name).map((l) => l.id);
    expect([names("#kivo"), names("*"), names("A{B}~")]).toEqual([[1, 3], [4], [5]]);
    state.casemapping = "ascii";
    expect([names("#kivo"), names("A{B}~")]).toEqual([[1, 3], []]);
  });
});

describe("the lines a conversation keeps", () => {
  const limit = conversationLineLimit;
  // Lines of three conversations (one written in two ways) and the status buffer, interleaved: #a
  // gets far more than the limit, "*" a little more, #b less. Every 97th line of #a is the user's
  // own, every 101st carries the msgid of the line before it (a line the server sent twice).
  function traffic(): Line[] {
    const out: Line[] = [];
    const counts = { "#a": 0, "*": 0, "#b": 0 };
    for (let id = 1; out.length < 3 * limit; id++) {
      const target = id % 5 === 4 ? (id % 2 ? "#B" : "#b") : id % 5 === 3 ? "*" : "#a";
      const key = target.toLowerCase() as keyof typeof counts;
      if (key === "#b" && counts["#b"] >= 1500) continue;
      const n = counts[key]++;
      out.push(line(id, { target, sent: key === "#a" && n % 97 === 0, msgid: key === "#a" ? `m${n % 101 === 0 ? n - 1 : n}` : null }));
    }
    return out;
  }
  const feeds: [string, (state: ServerState, lines: Line[]) => void][] = [
    ["one by one", (state, lines) => lines.forEach((l) => addLine(state, l))],
    [
      "in answers of 256, as the feed brings them",
      (state, lines) => {
        for (let i = 0; i < lines.length; i += 256) holdingLines(state, () => lines.slice(i, i + 256).forEach((l) => addLine(state, l)));
      },
    ],
    [
      "as pages of saved history, as a resync reads them",
      (state, lines) => {
        for (let i = 0; i < lines.length; i += 1000) mergeLines(state, lines.slice(i, i + 1000));
      },
    ],
  ];

  it.each(feeds)("stay within the limit per conversation, the newest kept and the index in step, %s", (_, feed) => {
    const all = traffic();
    const state = fresh();
    feed(state, all);
    const of = (name: string) => all.filter((l) => l.target.toLowerCase() === name);
    for (const name of ["#a", "*", "#b"]) {
      const kept = conversationLines(state, name);
      const sent = of(name);
      // A conversation past the limit keeps between the limit and the slack above it, the newest
      // in their order; one below it keeps every line.
      if (sent.length > limit) expect(kept.length, name).toBeGreaterThanOrEqual(limit);
      expect(kept.length, name).toBeLessThanOrEqual(Math.min(sent.length, limit + trimSlack));
      expect(kept, name).toEqual(sent.slice(sent.length - kept.length));
      // The index still says what the conversation said of its lines, and knows only the lines kept.
      const readable = Math.max(...sent.filter((l) => !l.sent).map((l) => l.at));
      expect([lastReadable(state, name), newestStoredId(state, name)], name).toEqual([readable, sent.at(-1)!.id]);
      const gone = sent.slice(0, sent.length - kept.length);
      expect(gone.some((l) => hasLine(state, l.id!)), name).toBe(false);
      expect(kept.every((l) => hasLine(state, l.id!)), name).toBe(true);
    }
    expect(state.lines).toEqual(all.filter((l) => state.lines.includes(l)));
    // A kept line is still known by its id; by their msgids, the lines that left find only the
    // kept lines that share them.
    const a = conversationLines(state, "#a");
    expect(addLine(state, { ...a[0] })).toBe(false);
    const gone = new Set(of("#a").slice(0, of("#a").length - a.length).map((l) => l.msgid));
    for (const msgid of gone) redactLines(state, null, msgid!);
    expect(a.filter((l) => l.text === "message deleted")).toEqual(a.filter((l) => gone.has(l.msgid)));
  });

  it("never take the line a person reads from, the lines after it or the one just before", () => {
    const second = (n: number) => 1_000_000 + Math.floor(n / 4) * 1000; // four lines a second
    const state = fresh();
    const many = (from: number, count: number, target = "#a") =>
      holdingLines(state, () => {
        for (let n = from; n < from + count; n++) addLine(state, line(n, { target, at: second(n) + (n % 4) }));
      });
    many(1, limit);
    const other = fresh([line(7, { at: second(7) })]); // the same conversation on another server
    const reads = [
      holdReadingFrom(conversationLines(state, "#a")[1002]), // line 1003, the last of its second
      holdReadingFrom(conversationLines(other, "#a")[0]),
    ];
    many(limit + 1, 3 * limit);
    many(100_000, 2 * limit, "#b");
    // Line 1000 starts the second of line 1003: the log shows it after the line before, so the
    // lines from 999 on stay; #b, read by no one, keeps the limit.
    expect(conversationLines(state, "#a")[0].id).toBe(999);
    expect(conversationLines(state, "#b").length).toBeLessThanOrEqual(limit + trimSlack);
    // Back at the end, the next lines let the older ones go.
    reads.forEach((release) => release());
    reads[0]();
    many(4 * limit + 1, 1);
    expect(conversationLines(state, "#a")).toHaveLength(limit);
    expect(conversationLines(state, "#a")[0].id).toBe(3 * limit + 2);
  });

  it("are let go once they leave the page or their conversation is cleared", async () => {
    setFlagsFromString("--expose-gc");
    const gc = runInNewContext("gc") as () => void;
    const collected = async (refs: WeakRef<Line>[]) => {
      await new Promise((done) => setTimeout(done, 0));
      gc();
      return refs.map((ref) => ref.deref() === undefined);
    };
    const state = fresh();
    const view = computed(() => conversationLines(state, "#a"));
    const [gone, cleared] = [[line(1, { msgid: "x" }), line(2)], [line(null, { target: "#b" })]].map((lines) =>
      lines.map((l) => new WeakRef(l)),
    );
    holdingLines(state, () => [...gone, ...cleared].forEach((ref) => addLine(state, ref.deref()!)));
    void view.value.length; // a reader of the conversation's lines
    const last = limit + trimSlack + 1; // the line that makes the oldest leave
    for (let id = 3; id <= last; id++) addLine(state, line(id, { msgid: id === last ? "x" : null }));
    // The line that shares the msgid of one that left is still found by it.
    redactLines(state, null, "x");
    expect(view.value.filter((l) => l.text === "message deleted").map((l) => l.id)).toEqual([last]);
    expect(await collected(gone)).toEqual([true, true]);
    keepLines(state, (l) => l.target !== "#b");
    const kept = [new WeakRef(state.lines.at(-1)!)];
    expect([await collected(cleared), await collected(kept)]).toEqual([[true], [false]]);
  });
});
