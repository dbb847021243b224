import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextTick, reactive, ref, shallowReactive } from "vue";
import MessageList from "@/components/log/MessageList.vue";
import { floodInterval, floodSpan } from "@/lib/log/floodGauge";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { addLine, conversationLineLimit, conversationLines, holdingLines, trimSlack } from "@/state/lines";
import { newConnectionState, type Line, type ServerState } from "@/state/serverState";

// happy-dom lays nothing out: every row is 20 px high, the box shows 400 px, and scrolling is
// clamped the way a browser clamps it.
const rowHeight = 20;
const boxHeight = 400;
// Answers a setter of the box's height, for what takes height from it (the message field growing).
function layOut(box: HTMLElement) {
  const height = () => box.querySelectorAll("[data-line], [role=separator]").length * rowHeight;
  let top = 0;
  let shown = boxHeight;
  Object.defineProperty(box, "scrollHeight", { get: height });
  Object.defineProperty(box, "clientHeight", { get: () => shown });
  Object.defineProperty(box, "scrollTop", {
    get: () => top,
    set: (value: number) => (top = Math.max(0, Math.min(value, height() - shown))),
  });
  box.scrollTo = ((options: ScrollToOptions) => (box.scrollTop = options.top ?? 0)) as typeof box.scrollTo;
  return (to: number) => (shown = to);
}

const day = Date.UTC(2026, 4, 10, 12);
const line = (id: number | null, at: number, text = `line ${id}`): Line => ({ id, sender: "bob", target: "#k", text, at, sent: false });
const lines = (count: number, at = day) => Array.from({ length: count }, (_, i) => line(i + 1, at + i));

let focused = true;

beforeEach(() => {
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});
afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

// Mounts the list; unless `firstFrame` (its first rows only), waits until its first window is whole (a long list makes
// its newest rows first and the rest over the next frames).
async function mount(messages: Line[], bufferKey = "1/#k", firstFrame = false) {
  const props = shallowReactive({ messages, bufferKey, nick: "" });
  const seen = vi.fn();
  const list = ref<{ scrollToBottom: (behavior?: ScrollBehavior) => Promise<void> } | null>(null);
  const { root } = mountWithStore(MessageList, () => ({ ...props, onSeen: seen, ref: list }));
  const box = root.querySelector<HTMLElement>("[role=log]")!;
  const setHeight = layOut(box);
  if (firstFrame) for (let i = 0; i < 3; i++) await nextTick();
  else await settle();
  const rows = () => [...box.querySelectorAll<HTMLElement>("[data-line]")].map((row) => row.dataset.line);
  if (!firstFrame) await whole(rows);
  const scrollTo = async (top: number) => {
    box.scrollTop = top;
    box.dispatchEvent(new Event("scroll"));
    await settle();
  };
  const atBottom = () => box.scrollTop === box.scrollHeight - boxHeight;
  return { props, box, rows, seen, scrollTo, atBottom, setHeight, list };
}

// The log reads added lines once a frame.
const settle = async () => {
  await new Promise((done) => requestAnimationFrame(done));
  for (let i = 0; i < 3; i++) await nextTick();
};

// Waits until a frame makes no more rows.
async function whole(rows: () => unknown[]) {
  for (let count = -1, frames = 0; rows().length !== count && frames < 20; frames++) {
    count = rows().length;
    await settle();
  }
}

describe("MessageList", () => {
  it("renders 150 items of a long log and grows by 150 near the top, keeping the view in place", async () => {
    const { box, rows, scrollTo } = await mount(lines(399)); // one separator + 399 lines = 400 items
    expect(rows()).toHaveLength(150);
    expect(rows().at(-1)).toBe("399");
    expect(box.scrollTop).toBe(150 * rowHeight - boxHeight);

    await scrollTo(100);
    expect(rows()).toHaveLength(300);
    expect(box.scrollTop).toBe(100 + 150 * rowHeight); // the line that was in view still is

    await scrollTo(1000); // far from the top: no growth
    expect(rows()).toHaveLength(300);

    await scrollTo(50);
    expect(rows()).toHaveLength(399);
    expect(box.querySelectorAll("[role=separator]")).toHaveLength(1);
    expect(box.scrollTop).toBe(50 + 100 * rowHeight);

    await scrollTo(0); // everything shown: nothing more to grow
    expect(rows()).toHaveLength(399);
    expect(box.scrollTop).toBe(0);
  });

  it("puts one separator before the first line of each local day, and keys unsaved lines by position", async () => {
    const first = new Date(2026, 4, 10, 23, 59).getTime();
    const second = new Date(2026, 4, 11, 0, 1).getTime();
    const { box } = await mount([line(7, first), line(null, first + 1000), line(8, second), line(9, second + 1)]);
    const order = [...box.firstElementChild!.children].map((el) =>
      el.getAttribute("role") === "separator" ? `sep ${el.textContent!.trim()}` : (el as HTMLElement).dataset.line,
    );
    const label = (at: number) =>
      new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(at);
    expect(order.map((entry) => entry?.replace(/\s+/g, " "))).toEqual([`sep ${label(first)}`, "7", "unsaved:1", `sep ${label(second)}`, "8", "9"]);
  });

  it("follows new lines at the bottom and stays put when scrolled up", async () => {
    const messages = reactive(lines(60));
    const { box, scrollTo, rows } = await mount(messages);
    const bottom = () => box.scrollHeight - boxHeight;
    expect(box.scrollTop).toBe(bottom());

    messages.push(line(61, day + 61));
    await settle();
    expect(rows().at(-1)).toBe("61");
    expect(box.scrollTop).toBe(bottom());

    await scrollTo(500);
    messages.push(line(62, day + 62));
    await settle();
    expect(box.scrollTop).toBe(500);
  });

  it("stays at its end when its box changes height and scrolls before the resize observer hears of it, but not when scrolled up", async () => {
    const messages = reactive(lines(60));
    const { box, scrollTo, setHeight } = await mount(messages);
    const atEnd = () => box.scrollTop === box.scrollHeight - box.clientHeight;
    // The message field grows under the log by five rows, shrinks by two, and goes back to one
    // row; each time the box reports a scroll first.
    for (const height of [300, 340, 400]) {
      setHeight(height);
      box.dispatchEvent(new Event("scroll"));
      await settle();
      expect(atEnd(), `${height} px`).toBe(true);
    }
    messages.push(line(61, day + 61));
    await settle();
    expect(atEnd()).toBe(true);

    // The person scrolls up just as the field grows: that scroll moved the log, and is theirs.
    setHeight(300);
    await scrollTo(500);
    messages.push(line(62, day + 62));
    await settle();
    expect(box.scrollTop).toBe(500);

    // Scrolled up, the box's own scroll leaves the log where it is.
    setHeight(400);
    box.dispatchEvent(new Event("scroll"));
    await settle();
    messages.push(line(63, day + 63));
    await settle();
    expect(box.scrollTop).toBe(500);
  });

  // Presses a key on the page itself (nothing focused) with a row of the log selected.
  const keyOnPageWithRowSelected = (box: HTMLElement, key: string, shiftKey = false) => {
    document.getSelection()!.selectAllChildren(box.querySelector("[data-line]")!);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true }));
  };

  // The person's move up: a wheel turned up over the log, a key that scrolls it up (from a link in
  // a row, or on the page while the log holds the selection), a press on the scroll bar (outside
  // the box's content) before dragging it.
  const upwards: [string, (box: HTMLElement) => void][] = [
    ["wheel", (box) => box.dispatchEvent(new WheelEvent("wheel", { deltaY: -53, bubbles: true }))],
    ...["ArrowUp", "PageUp", "Home"].map((key): [string, (box: HTMLElement) => void] => [
      key,
      (box) => box.querySelector("[data-line]")!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })),
    ]),
    ...["ArrowUp", "PageUp", "Home"].map((key): [string, (box: HTMLElement) => void] => [
      `${key} on the page, text of the log selected`,
      (box) => keyOnPageWithRowSelected(box, key),
    ]),
    ["Shift+Space on the page, text of the log selected", (box) => keyOnPageWithRowSelected(box, " ", true)],
    [
      "scroll bar",
      (box) => {
        const press = new PointerEvent("pointerdown", { bubbles: true });
        Object.defineProperty(press, "offsetX", { value: box.clientWidth + 2 });
        box.dispatchEvent(press);
      },
    ],
  ];

  it.each(upwards)("leaves its end at once when the person moves it up (%s), however small the first step", async (_, up) => {
    const messages = reactive(lines(60));
    const { box, scrollTo, rows } = await mount(messages);
    const end = () => box.scrollHeight - boxHeight;
    // The smooth scroll's first step moves less than the slack at the end, and a line comes.
    const first = end() - 6;
    up(box);
    await scrollTo(first);
    messages.push(line(61, day + 61));
    await settle();
    expect([rows().at(-1), box.scrollTop]).toEqual(["61", first]);
    window.dispatchEvent(new PointerEvent("pointerup"));
    // The window's focus and further lines leave it there too.
    window.dispatchEvent(new Event("focus"));
    messages.push(line(62, day + 62));
    await settle();
    expect(box.scrollTop).toBe(first);

    // Scrolled down to the end again, it follows.
    await scrollTo(end());
    messages.push(line(63, day + 63));
    await settle();
    expect([rows().at(-1), box.scrollTop]).toEqual(["63", end()]);
  });

  it("keeps following the layout's small moves, a wheel turned down, and a wheel up that cannot move the log", async () => {
    const messages = reactive(lines(60));
    const { box, scrollTo } = await mount(messages);
    const atEnd = () => box.scrollTop === box.scrollHeight - box.clientHeight;
    // The layout's own move up, within the slack (no person behind it).
    await scrollTo(box.scrollTop - 10);
    messages.push(line(61, day + 61));
    await settle();
    expect(atEnd(), "layout's move").toBe(true);
    // A wheel turned down at the end.
    box.dispatchEvent(new WheelEvent("wheel", { deltaY: 53, bubbles: true }));
    box.dispatchEvent(new Event("scroll"));
    messages.push(line(62, day + 62));
    await settle();
    expect(atEnd(), "wheel down").toBe(true);
    // Up keys that move something else: ArrowUp in a field while the log's text is selected, and
    // PageUp on the page with nothing of the log selected.
    const field = document.body.appendChild(document.createElement("textarea"));
    document.getSelection()!.selectAllChildren(box.querySelector("[data-line]")!);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true }));
    document.getSelection()!.removeAllRanges();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "PageUp", bubbles: true }));
    await scrollTo(box.scrollTop - 10);
    messages.push(line(63, day + 63));
    await settle();
    expect(atEnd(), "keys elsewhere").toBe(true);

    // A log too short to scroll: a wheel up moves nothing and the log stays at its end.
    const short = reactive(lines(5));
    const small = await mount(short, "1/#short");
    small.box.dispatchEvent(new WheelEvent("wheel", { deltaY: -53, bubbles: true }));
    short.push(...lines(30, day + 10).map((l, i) => ({ ...l, id: 10 + i })));
    await settle();
    expect(small.box.scrollTop).toBe(small.box.scrollHeight - boxHeight);

    // Left by the person just above its end, a taller box that leaves nothing to scroll ends it.
    const tall = reactive(lines(21));
    const third = await mount(tall, "1/#tall");
    third.box.dispatchEvent(new WheelEvent("wheel", { deltaY: -53, bubbles: true }));
    await third.scrollTo(third.box.scrollTop - 10);
    third.setHeight(500);
    third.box.dispatchEvent(new Event("scroll"));
    tall.push(...lines(10, day + 40).map((l, i) => ({ ...l, id: 40 + i })));
    await settle();
    expect(third.box.scrollTop).toBe(third.box.scrollHeight - 500);
  });

  // A glide to the end ("Jump to latest", or the wheel turned down to it) during which lines come:
  // the glide stops at the end as it was asked for, short of the end as it is by more than the
  // slack. A wheel turned up meanwhile stops the glide and takes the log up.
  it.each([
    ["Jump to latest", false, true],
    ["the wheel turned down to the end", false, true],
    ["Jump to latest, then the wheel turned up", true, false],
  ])("after a line arrives while it glides to its end (%s), reaches the end and follows, unless moved up", async (how, up, follows) => {
    const messages = reactive(lines(60));
    const { box, scrollTo, rows, list } = await mount(messages);
    const end = () => box.scrollHeight - boxHeight;
    box.dispatchEvent(new WheelEvent("wheel", { deltaY: -53, bubbles: true }));
    await scrollTo(end() - 300);
    // The browser's glide: aimed at the end when it starts, it moves when the test says.
    let glideTo: number | null = null;
    const instant = box.scrollTo.bind(box);
    box.scrollTo = ((options: ScrollToOptions) => {
      if (options.behavior === "smooth") glideTo = Math.min(options.top ?? 0, end());
      else instant(options);
    }) as typeof box.scrollTo;
    if (how === "the wheel turned down to the end") {
      box.dispatchEvent(new WheelEvent("wheel", { deltaY: 300, bubbles: true }));
      glideTo = end();
    } else await list.value!.scrollToBottom("smooth");
    await nextTick();
    expect(glideTo).toBe(end());
    await scrollTo(end() - 150);
    messages.push(line(61, day + 61), line(62, day + 62));
    await settle();
    if (up) {
      box.dispatchEvent(new WheelEvent("wheel", { deltaY: -53, bubbles: true }));
      await scrollTo(box.scrollTop - 53);
    } else await scrollTo(glideTo!);
    expect(rows().at(-1)).toBe("62");
    expect(box.scrollTop === end(), "at the end when the glide is over").toBe(follows);
    messages.push(line(63, day + 63));
    await settle();
    expect(box.scrollTop === end(), "following the next line").toBe(follows);
  });

  it("after the wheel turned down to its end makes the lines that waited below into rows during the glide, reaches the end and follows", async () => {
    const messages = reactive(lines(300));
    const { box, scrollTo, rows } = await mount(messages);
    const end = () => box.scrollHeight - boxHeight;
    box.dispatchEvent(new WheelEvent("wheel", { deltaY: -53, bubbles: true }));
    await scrollTo(end() - 1300);
    messages.push(line(1001, day + 1001), line(1002, day + 1002));
    await settle();
    expect(rows().at(-1)).toBe("300");
    // The glide to the end of the rows: the lines waiting become rows as it nears them.
    box.dispatchEvent(new WheelEvent("wheel", { deltaY: 1300, bubbles: true }));
    const glideTo = end();
    await scrollTo(glideTo - 600);
    expect(rows().at(-1)).toBe("1002");
    await scrollTo(glideTo);
    expect(box.scrollTop).toBe(end());
    messages.push(line(1003, day + 1003));
    await settle();
    expect([rows().at(-1), box.scrollTop]).toEqual(["1003", end()]);
  });

  it("draws the first batch of lines in a frame at once and the batches after it in the next frame, together", async () => {
    const messages = reactive(lines(60));
    const { box, rows } = await mount(messages);
    let draws = 0;
    new MutationObserver(() => draws++).observe(box, { childList: true, subtree: true });
    for (let i = 61; i <= 63; i++) {
      messages.push(line(i, day + i));
      for (let tick = 0; tick < 3; tick++) await nextTick();
    }
    expect([draws, rows().at(-1)]).toEqual([1, "61"]);
    await settle();
    expect([draws, rows().at(-1)]).toEqual([2, "63"]);
    expect(box.scrollTop).toBe(box.scrollHeight - boxHeight);
    await settle(); // a quiet frame: the next batch is drawn at once again
    messages.push(line(64, day + 64));
    for (let tick = 0; tick < 3; tick++) await nextTick();
    expect([draws, rows().at(-1)]).toEqual([3, "64"]);
  });

  it("under a flood at the bottom makes the newest rows first and fills the window up over the next frames", async () => {
    const messages = reactive(lines(60));
    const { rows, atBottom } = await mount(messages);
    messages.push(...lines(150, day + 60).map((l, i) => ({ ...l, id: 61 + i })));
    await settle();
    const seen = [[rows().length, rows().at(-1), atBottom()]];
    while (rows().length < 150 && seen.length < 10) {
      await settle();
      seen.push([rows().length, rows().at(-1), atBottom()]);
    }
    // Each frame makes at most 40 rows, the newest in view all along.
    expect(seen.every(([, last, bottom]) => last === "210" && bottom)).toBe(true);
    const counts = seen.map(([count]) => count as number);
    expect([counts[0], counts.at(-1)]).toEqual([40, 150]);
    expect(counts.every((count, i) => i === 0 || (count >= counts[i - 1] && count - counts[i - 1] <= 40))).toBe(true);
    // A few lines more keep the whole window.
    messages.push(line(211, day + 211));
    await settle();
    expect([rows().length, rows().at(-1), atBottom()]).toEqual([150, "211", true]);
  });

  it("makes the newest rows first when a conversation's saved history arrives after it is shown", async () => {
    // Opened, the conversation shows what it holds; its history page comes a moment later and
    // replaces the list.
    const { props, rows, atBottom } = await mount([], "1/peer");
    props.messages = lines(1000);
    await settle();
    expect([rows().length, rows().at(-1), atBottom()]).toEqual([40, "1000", true]);
    // The rows above the view follow, the newest in view all along.
    await vi.waitFor(() => expect(rows()).toHaveLength(150), { timeout: floodSpan * 4, interval: 20 });
    expect([rows().at(-1), atBottom()]).toEqual(["1000", true]);
  });

  it("under a flood reads its lines a few times a second and fills the window up once it ebbs", async () => {
    const messages = reactive(lines(60));
    const { rows, atBottom } = await mount(messages);
    messages.push(...lines(400, day + 60).map((l, i) => ({ ...l, id: 61 + i })));
    await settle();
    expect([rows().length, rows().at(-1), atBottom()]).toEqual([40, "460", true]);
    // The next lines wait for the next read, not for the next frame; the rows above the view wait
    // with them.
    messages.push(line(461, day + 461));
    await settle();
    expect([rows().length, rows().at(-1)]).toEqual([40, "460"]);
    await vi.waitFor(() => expect(rows().at(-1)).toBe("461"), { timeout: floodInterval * 3, interval: 10 });
    expect([rows().length, atBottom()]).toEqual([40, true]);
    // Once no more lines come the whole window is made, the newest rows in view.
    await vi.waitFor(() => expect(rows()).toHaveLength(150), { timeout: floodSpan * 4, interval: 20 });
    expect([rows().at(-1), atBottom()]).toEqual(["461", true]);
  });

  it("under a flood shows each read's lines in the row elements already made", async () => {
    const messages = reactive(lines(60));
    const { rows, box } = await mount(messages);
    const flood = (from: number, count: number) => Array.from({ length: count }, (_, i) => line(from + i, day + from + i));
    messages.push(...flood(61, 400));
    await settle();
    const made = [...box.querySelectorAll("[data-line]")];
    messages.push(...flood(461, 100));
    await vi.waitFor(() => expect(rows().at(-1)).toBe("560"), { timeout: floodInterval * 3, interval: 10 });
    const reused = [...box.querySelectorAll<HTMLElement>("[data-line]")];
    expect(reused.every((row, i) => row === made[i])).toBe(true);
    expect(rows()).toEqual(Array.from({ length: 40 }, (_, i) => String(521 + i)));
    expect(reused.map((row) => row.textContent!.match(/line \d+/)![0])).toEqual(rows().map((id) => `line ${id}`));
  });

  it("holds a read while many screens of lines come, makes them rows as the person scrolls down to them, and holds again once back at the end", async () => {
    const messages = reactive(lines(300));
    const { scrollTo, rows, box, atBottom } = await mount(messages);
    let next = 1000;
    const arrive = async (count: number) => {
      messages.push(...lines(count, day + next).map((l, i) => ({ ...l, id: next + i })));
      next += count;
      await settle();
    };
    // Many screens of lines come while the person reads: the rows stay, and none is made for them.
    await scrollTo(1000);
    const first = rows()[0];
    for (let batch = 0; batch < 2; batch++) await arrive(800);
    expect([rows()[0], rows().length, box.scrollTop]).toEqual([first, 150, 1000]);
    // Scrolled down, the lines that came become rows under those read, every one of them in turn,
    // until the log stands at its end; the window is then its first size again.
    const reached = new Set<string>();
    for (let step = 0; step < 20 && !atBottom(); step++) {
      await scrollTo(box.scrollHeight);
      for (const key of rows()) reached.add(key!);
      if (!atBottom()) expect([rows()[0], rows().length <= 150 * (step + 2)]).toEqual([first, true]);
    }
    expect(lines(1600, 0).filter((_, i) => !reached.has(String(1000 + i)))).toEqual([]);
    // Back at the end, a new line is followed.
    await scrollTo(box.scrollHeight);
    expect([rows().length, atBottom()]).toEqual([150, true]);
    await arrive(1);
    expect([rows().length, rows().at(-1), atBottom()]).toEqual([150, String(next - 1), true]);
    // A second read holds as the first did.
    await scrollTo(1000);
    const again = rows()[0];
    await arrive(300);
    expect([rows()[0], rows().length, box.scrollTop]).toEqual([again, 150, 1000]);
  });

  it("keeps its first rows while new lines arrive and the user reads older ones", async () => {
    const messages = reactive(lines(300));
    const { scrollTo, rows, box } = await mount(messages);
    await scrollTo(1000);
    const first = rows()[0];
    messages.push(...lines(20, day + 1000).map((l, i) => ({ ...l, id: 1000 + i })));
    await settle();
    expect(rows()[0]).toBe(first);
    // The last row is more than a screen below the view: the new lines wait below it.
    expect(rows()).toHaveLength(150);
    expect(box.scrollTop).toBe(1000);

    messages.unshift(line(-1, day - 1)); // an older line loaded in front changes nothing shown
    await settle();
    expect([rows()[0], rows().length]).toEqual([first, 150]);
    // Scrolled to within a screen of its last row, the lines that wait become rows.
    await scrollTo(box.scrollHeight - boxHeight - 100);
    expect([rows()[0], rows().at(-1)]).toEqual([first, "1019"]);
  });

  it("keeps the rows in view when the oldest lines leave while the user reads older ones", async () => {
    const all = lines(700);
    const messages = reactive(all.slice(0, 600));
    const { props, rows, box, scrollTo } = await mount(messages);
    await scrollTo(1000);
    const [first, count] = [rows()[0], rows().length];
    messages.push(all[600]); // read at once, and the next read waits for the next frame
    for (let tick = 0; tick < 3; tick++) await nextTick();
    // The list comes back without its 100 oldest lines and with 20 new ones, before that frame.
    props.messages = all.slice(100, 620);
    for (let tick = 0; tick < 3; tick++) await nextTick();
    expect([rows()[0], rows().length, box.scrollTop]).toEqual([first, count, 1000]);
    await settle();
    expect([rows()[0], rows().length, box.scrollTop]).toEqual([first, count, 1000]);
    // The new lines wait below the rows, still there to scroll down to.
    await scrollTo(box.scrollHeight);
    expect([rows()[0], rows().at(-1)]).toEqual([first, all[619].id!.toString()]);
  });

  it("keeps the rows in view, and its end, when a feed's list loses its oldest lines in place", async () => {
    const all = lines(700);
    const messages = reactive(all.slice(0, 600));
    const { rows, box, scrollTo } = await mount(messages);
    await scrollTo(1000);
    const [first, count] = [rows()[0], rows().length];
    messages.push(...all.slice(600, 620));
    messages.splice(0, 100);
    await settle();
    expect([rows()[0], rows().length, box.scrollTop]).toEqual([first, count, 1000]);
    // At its end (the lines that waited below made into rows on the way), the log follows the
    // newest line while the oldest leave.
    await scrollTo(box.scrollHeight);
    await scrollTo(box.scrollHeight);
    messages.push(...all.slice(620, 700));
    messages.splice(0, 80);
    await settle();
    expect(rows().at(-1)).toBe(all[699].id!.toString());
    expect(box.scrollTop).toBe(box.scrollHeight - box.clientHeight);
  });

  it("keeps the lines of its window in the store while the user reads older ones, and lets them go at the end or when it goes", async () => {
    const limit = conversationLineLimit;
    const state = reactive(newConnectionState()) as ServerState;
    // One line a second, so that the log's order by the second is the order they came in.
    let next = 1;
    const arrive = (count: number) =>
      holdingLines(state, () => {
        for (const end = next + count; next < end; next++) addLine(state, { ...line(next, day + next * 1000), target: "#k" });
      });
    const kept = () => conversationLines(state, "#k");
    arrive(limit);
    // A log far back in the conversation: it shows its oldest 400 lines, the newest 150 of them.
    const { rows, box, scrollTo } = await mount(kept().slice(0, 400));
    await scrollTo(1000);
    const first = Number(rows()[0]);
    arrive(trimSlack + 1);
    // The oldest lines left, but not those from just before the window on.
    expect([kept()[0].id, kept().at(-1)!.id]).toEqual([first - 1, limit + trimSlack + 1]);
    await scrollTo(box.scrollHeight);
    arrive(trimSlack);
    expect(kept()).toHaveLength(limit);
    // A log that goes while scrolled up holds nothing either.
    const again = await mount(kept().slice(0, 400), "1/#k again");
    await again.scrollTo(1000);
    unmountAll();
    arrive(trimSlack + 1);
    expect(kept()).toHaveLength(limit);
  });

  it("reports seen once the window has the focus while the list is at the bottom", async () => {
    focused = false;
    const { seen, scrollTo } = await mount(lines(60));
    expect(seen).not.toHaveBeenCalled();

    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(seen).toHaveBeenCalledTimes(1);

    await scrollTo(100); // scrolled up: a new focus is no reason to report
    window.dispatchEvent(new Event("focus"));
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("starts again at 150 items at the bottom when it shows another conversation", async () => {
    const { props, rows, scrollTo, box } = await mount(lines(399));
    await scrollTo(100);
    expect(rows()).toHaveLength(300);
    props.messages = lines(399, day + 1000);
    props.bufferKey = "1/#other";
    await settle();
    expect([rows().length, rows().at(-1)]).toEqual([40, "399"]);
    await whole(rows);
    expect(rows()).toHaveLength(150);
    expect(box.scrollTop).toBe(box.scrollHeight - boxHeight);
  });

  it("shows a conversation opened with many lines newest rows first, filling the window over the next frames", async () => {
    const { rows, atBottom } = await mount(lines(1000), "1/peer", true);
    expect([rows().length, rows().at(-1), atBottom()]).toEqual([40, "1000", true]);
    await whole(rows);
    expect([rows().length, rows().at(-1), atBottom()]).toEqual([150, "1000", true]);
    // A short one is made whole at once.
    const short = await mount(lines(30), "1/other", true);
    expect(short.rows()).toHaveLength(30);
  });

  it("redraws a line edited in place in the store, though it was handed over as a plain record", async () => {
    const messages = lines(3);
    const { box } = await mount(messages);
    reactive(messages[2]).text = "message deleted";
    await settle();
    expect(box.querySelector('[data-line="3"]')!.textContent).toContain("message deleted");
  });
});
