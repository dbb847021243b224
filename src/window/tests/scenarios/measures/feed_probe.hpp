#pragma once
// A piece of page script for the measures that follow the page's feed, appended to the longest
// task probe (longest_task_probe.hpp): it sets up `window.__probe`.

namespace kivo_scenarios {

// The page's probe, on its Performance API clock: every `next_events` call and answer as they
// pass between the page and the relay (an answer is noted once the page has read, applied and
// redrawn it), the frames, the message field's input, and the first time a
// row holding a watched text is added and painted. `startLongest` starts the longest task probe.
inline constexpr const char* feed_probe_script = R"js(
  if (window.__probe) return;
  const P = window.__probe = { calls: new Map(), trips: [], batches: [], items: 0, resyncs: 0, last: 0, maxGap: 0,
                               stalls: 0, inputs: [], seen: {}, painted: {}, clicks: [],
                               startLongest: startLongestTaskProbe };
  const rel = (t) => (t > 1e12 ? t - performance.timeOrigin : t);
  const answered = (d, arrived, done) => {
    if (!P.calls.has(d.id)) return;
    const sent = P.calls.get(d.id);
    P.calls.delete(d.id);
    const a = String(d.answer);
    if (a.startsWith('{"ok":{"type":"resync"')) { P.resyncs++; return; }
    let n = 0;
    for (let i = a.indexOf('"revision":'); i >= 0; i = a.indexOf('"revision":', i + 11)) n++;
    P.items += n;
    P.batches.push([n, arrived, done]);
    // With the shell's stamps (wall clock): call posted -> reached the shell -> answer ready ->
    // handed to the engine -> reached the page.
    const st = a.match(/"stamps":\[([\d.]+),([\d.]+),([\d.]+)\]\}$/);
    const wall = (t) => performance.timeOrigin + t;
    // The page's own legs: handed -> relayed on the window (before the page's API reads it),
    // the API's JSON parse, and parsed -> the next task (the store's update, the renders it
    // queues, and a frame's drawing when one falls due in between).
    const parse = P.parsed && P.parsed[0] >= P.relayed ? P.parsed : [arrived, arrived];
    const relayed = Math.min(P.relayed || arrived, parse[0]);
    const legs = st ? [Number(st[1]) - wall(sent), Number(st[2]) - Number(st[1]), Number(st[3]) - Number(st[2]),
                       wall(relayed) - Number(st[3]), parse[1] - parse[0], done - parse[1]] : [];
    if (n === 256) P.trips.push([done - sent, done - relayed, ...legs]);
  };
  window.addEventListener('kivo-reply', () => { P.relayed = performance.now(); }, true);
  const parseJson = JSON.parse;
  JSON.parse = function (text, ...rest) {
    if (typeof text !== 'string' || !text.startsWith('{"ok":{"type":"events"')) return parseJson.call(this, text, ...rest);
    const from = performance.now();
    const value = parseJson.call(this, text, ...rest);
    P.parsed = [from, performance.now()];
    return value;
  };
  // Calls and answers pass either as window messages (the page's own handler runs before this
  // one, and the page has applied an answer by then) or as events dispatched on the window (the
  // page applies an answer in the same turn, after this handler: it is done by the next task).
  const post = window.postMessage;
  window.postMessage = function (message, ...rest) {
    if (message !== null && typeof message === 'object' && message.kivo === 'call' && message.name === 'next_events')
      P.calls.set(message.id, performance.now());
    return post.call(this, message, ...rest);
  };
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (d !== null && typeof d === 'object' && d.kivo === 'reply') answered(d, rel(e.timeStamp), performance.now());
  });
  // Every call's name by its id, and every answer as [arrived, name, its length], for the timeline.
  P.names = new Map();
  P.answers = [];
  window.addEventListener('kivo-call', (e) => {
    if (e.detail.name === 'next_events') P.calls.set(e.detail.id, performance.now());
    P.names.set(e.detail.id, e.detail.name);
  });
  window.addEventListener('kivo-reply', (e) => {
    const arrived = performance.now();
    P.answers.push([arrived, P.names.get(e.detail.id) ?? 'a call sent before the probe', String(e.detail.answer).length]);
    P.names.delete(e.detail.id);
    setTimeout(() => answered(e.detail, arrived, performance.now()), 0);
  });
  const frame = () => {
    const now = performance.now();
    if (P.last) { const gap = now - P.last; if (gap > P.maxGap) P.maxGap = gap; if (gap > 100) P.stalls++; }
    P.last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.addEventListener('input', () => {
    requestAnimationFrame(() => P.inputs.push(performance.timeOrigin + performance.now()));
  }, true);
  document.addEventListener('click', (e) => P.clicks.push(rel(e.timeStamp)), true);
  new MutationObserver((records) => {
    const wanted = Object.keys(P.seen).filter((k) => P.seen[k] === null);
    if (wanted.length === 0) return;
    const now = performance.now();
    for (const r of records) for (const node of r.addedNodes) {
      const text = node.textContent || '';
      for (const w of wanted) if (P.seen[w] === null && text.includes(w)) {
        P.seen[w] = now;
        requestAnimationFrame(() => { P.painted[w] = performance.now(); });
      }
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
)js";

// A JavaScript expression, with P the probe after its longest task probe stopped: each task over
// 50 ms ("start+length: ", ms on the page's clock) with the answers (command, size) the page took
// up in it, each when after the task's start.
inline constexpr const char* task_timeline_expression =
    "P.stopLongest.waits.filter((w) => w[1] > 50).map(([end, wait]) => "
    "  `${(end - wait).toFixed(0)}+${wait.toFixed(0)}: ` + P.answers.filter((a) => a[0] >= end - wait - 1 && a[0] <= end)"
    "  .map((a) => `${a[1]} ${(a[0] - end + wait).toFixed(0)} (${Math.round(a[2] / 1024)} KB)`).join(', '))";

// A script that stops the longest task probe and answers {click: the first click noted, timeline:
// the page's tasks over 20 ms and the answers it took up since, in ms after the click}.
inline constexpr const char* click_timeline_script =
    "const P = window.__probe; const click = P.clicks[0]; P.stopLongest(); return { click, "
    "timeline: [...P.stopLongest.waits.filter((w) => w[0] - w[1] >= click - 1).map(([end, wait]) => "
    "  [end - wait - click, `task ${(end - wait - click).toFixed(0)}+${wait.toFixed(0)}`]), "
    "  ...P.answers.filter((a) => a[0] >= click).map((a) => [a[0] - click, `${a[1]} ${(a[0] - click).toFixed(0)} "
    "(${Math.round(a[2] / 1024)} KB)`])].sort((a, b) => a[0] - b[0]).map((e) => e[1]).join(' | ') };";

}  // namespace kivo_scenarios
