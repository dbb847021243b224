/*
 * Measures how long a chat message takes from another client's send to its row in the page's log,
 * and splits that time into stages. A script put into the page keeps two tables keyed by tick
 * number, one of row times and one of stamps taken along the answer's way. The C++ side sends
 * numbered ticks one at a time, noting its own wall clock before each, then fetches both tables in
 * one go and subtracts neighbouring times. The differences become percentiles printed to standard
 * output; no limit is checked.
 */
#include "arrival_measure.hpp"

#include "../harness/chat_client.hpp"
#include "../harness/irc_server.hpp"
#include "../harness/scenario_window.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kivo_scenarios {
namespace {

// The page notes, on the Performance API's clock as wall-clock milliseconds, when each tick's row
// first shows and is painted, and for the answer that brought it: when the page sent the read and
// when the relay took it up, the shell's stamps (call received, answer ready, handed to the
// engine), the server's time of the message, and when the answer reached the page. Calls and
// answers cross between the page and the relay either as window messages, each read in a task of
// its own, or as events dispatched on the window, read at once; the probe follows both.
constexpr const char* probe_script = R"js(
  const now = () => performance.timeOrigin + performance.now();
  window.__arrivals = new Map();
  window.__stages = {};
  const calls = new Map();
  const sent = (d) => { if (d !== null && typeof d === 'object' && d.name === 'next_events') calls.set(d.id, [now(), 0]); };
  const relayed = (d) => { const call = calls.get(d.id); if (call && !call[1]) call[1] = now(); };
  const answered = (d) => {
    const call = calls.get(d.id) || [0, 0];
    calls.delete(d.id);
    const reached = now();
    const answer = String(d.answer);
    const stamps = answer.match(/"stamps":\[([\d.]+),([\d.]+),([\d.]+)\]\}$/);
    if (!stamps) return;
    for (const m of answer.matchAll(/"text":"tick (\d+) at","time":(\d+)/g)) {
      window.__stages[m[1]] = { server: Number(m[2]), received: Number(stamps[1]), ready: Number(stamps[2]),
                                handed: Number(stamps[3]), reached, asked: call[0], relayed: call[1] };
    }
  };
  const post = window.postMessage;
  window.postMessage = function (message, ...rest) {
    if (message !== null && typeof message === 'object' && message.kivo === 'call') sent(message);
    return post.call(this, message, ...rest);
  };
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (d === null || typeof d !== 'object') return;
    if (d.kivo === 'call') relayed(d);
    else if (d.kivo === 'reply') answered(d);
  });
  window.addEventListener('kivo-call', (e) => { sent(e.detail); relayed(e.detail); });
  window.addEventListener('kivo-reply', (e) => answered(e.detail));
  // A row is in the page when the log's change that added it is observed: the time is taken
  // first, and only the added nodes' text is read, which needs no layout.
  const seen = (records) => {
    const at = now();
    for (const r of records) {
      for (const node of r.type === 'characterData' ? [r.target] : r.addedNodes) {
        for (const t of (node.textContent || '').matchAll(/tick (\d+) at/g)) {
          if (window.__arrivals.has(t[1])) continue;
          const entry = { dom: at, painted: 0, framed: 0 };
          window.__arrivals.set(t[1], entry);
          requestAnimationFrame(() => { entry.framed = now(); setTimeout(() => { entry.painted = now(); }, 0); });
        }
      }
    }
  };
  new MutationObserver(seen).observe(K.log(), { subtree: true, childList: true, characterData: true });
)js";

// Milliseconds; each figure is a measured sample, not an interpolated value.
struct Spread {
  double p50;
  double p99;
  double max;
};

// Takes its own copy because sorting would break the caller's order. Needs at least one value,
// since it indexes and reads the last one. With 200 values, p50 is the one at index 100 and p99
// the one at index 198, the second largest.
Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {values[n / 2], values[n * 99 / 100], values.back()};
}

// A stage without samples prints no line, which also keeps an empty vector away from spread_of.
void print_stage(const char* what, const std::vector<double>& values) {
  if (values.empty()) return;
  const Spread s = spread_of(values);
  std::printf("    %-44s p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms\n", what, s.p50, s.p99, s.max);
}

}  // namespace

void measure_arrival() {
  auto& irc = IrcServer::shared();
  auto& window = ScenarioWindow::shared();
  ChatClient sender(irc.port(), "timer");
  sender.join("#clock");
  // The sender is in the channel before the window connects, and speaks only after "watch" has
  // joined, because an IRC server passes a channel line only to those in it at that moment.
  window.connect({"Clock", irc.port(), "watch", {"#clock"}});
  window.page().reload();
  sender.wait_for_member("#clock", "watch");
  window.page().open_conversation("#clock");
  // Proves the whole path works before timing starts. The text has no number, so the probe's
  // pattern "tick (digits) at" would not count it.
  sender.say("#clock", "tick warm-up");
  window.page().log().wait_for_row("tick warm-up");

  // Must come after the reload and the opened conversation: the probe observes the log element
  // present now, and its tables live on this page's window object.
  window.page().run(probe_script);
  constexpr int count = 200;
  std::vector<double> sent;
  for (int i = 0; i < count; ++i) {
    // Wall-clock time, to be comparable with the page's timeOrigin + now() and the server's
    // message time. Taken before the send, so the send itself counts.
    const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    sent.push_back(now);
    // The wording is tied to the probe's patterns: "tick 17 at" is filed under "17", and in the
    // answer the text must end right after "at".
    sender.say("#clock", "tick " + std::to_string(i) + " at");
    // Holds back the next tick until this one's row is there, so ticks don't queue behind each
    // other. The arrival time comes from the page's observer, so the polling here adds nothing to
    // it.
    window.page().wait_until("tick " + std::to_string(i), "window.__arrivals.has(arguments[0])",
                             "window.__arrivals.size", {json::value(std::to_string(i))});
  }
  // A row's paint time stays 0 until a timer set in its next animation frame has run, which is
  // later than the row's arrival. Reading at once could lose the last tick's paint sample.
  window.page().wait_until("the last tick painted", "window.__arrivals.get(arguments[0])?.painted",
                           "window.__arrivals.size", {json::value(std::to_string(count - 1))});
  // The Map is turned into a plain object because its entries would not survive as JSON. The
  // result is kept here since the references below point into it.
  const json::object shown = window.page()
                                 .run("return { rows: Object.fromEntries(window.__arrivals), stages: window.__stages };")
                                 .as_object();
  const auto& rows = shown.at("rows").as_object();
  const auto& stages = shown.at("stages").as_object();
  std::vector<double> latency;
  std::vector<double> to_framed;
  std::vector<double> to_server, to_call, to_relay, to_shell, to_ready, to_handed, to_reached, to_dom, to_painted, to_painted_total;
  for (int i = 0; i < count; ++i) {
    const std::string key = std::to_string(i);
    const auto& row = rows.at(key).as_object();
    const double dom = row.at("dom").to_number<double>();
    const double painted = row.at("painted").to_number<double>();
    latency.push_back(dom - sent[i]);
    // A paint time still at 0 would give a huge negative difference, so that tick is left out.
    if (painted > 0) to_painted_total.push_back(painted - sent[i]);
    // A tick whose answer carried no readable stamps still counts in the total latency, but not in
    // the stages.
    const auto* stage = stages.if_contains(key);
    if (stage == nullptr) continue;
    const auto& s = stage->as_object();
    const auto get = [&](const char* name) { return s.at(name).to_number<double>(); };
    // Can come out slightly negative, as the server's time has no fraction: sent at 1000.7 and
    // stamped 1000 gives -0.7.
    to_server.push_back(get("server") - sent[i]);
    // The read that brought the message may have reached the shell after the message reached
    // the server: the back end then answered at once, and the time went to the read's way in.
    const double asked = std::max(get("server"), get("received"));
    // With the server's time 1000, a read received at 1004 gives 4 here; one received at 990 gives
    // 0, and the next stage counts from 1000. This `asked` is not the page's "asked" stamp used
    // below.
    to_call.push_back(asked - get("server"));
    // The stamp is 0 when the probe did not see the read being sent, as with one already under way
    // when the probe was installed. These two describe the read's own trip, which may predate the
    // message, so they are not part of the sum.
    if (get("asked") > 0) {
      to_relay.push_back(get("relayed") - get("asked"));
      to_shell.push_back(get("received") - get("relayed"));
    }
    to_ready.push_back(get("ready") - asked);
    to_handed.push_back(get("handed") - get("ready"));
    to_reached.push_back(get("reached") - get("handed"));
    // For one tick, the stages from to_server to here, without to_relay and to_shell, add up
    // exactly to its latency. The printed percentiles need not, as each stage is sorted by itself.
    to_dom.push_back(dom - get("reached"));
    if (painted > 0) to_painted.push_back(painted - dom);
    // The frame begins between the row's arrival and its paint, so this is a part of to_painted,
    // not a further stage.
    if (const auto* f = row.if_contains("framed"); f != nullptr && f->to_number<double>() > 0) to_framed.push_back(f->to_number<double>() - dom);
  }
  // Holds one value per tick, so it is not empty.
  const Spread total = spread_of(latency);
  std::printf("send by another client -> row in the log, %d messages one at a time:\n"
              "  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
              count, total.p50, total.p99, total.max);
  std::printf("  where the time goes (%zu answers stamped; the server's time has whole milliseconds):\n",
              to_server.size());
  print_stage("send -> the server's time of the message", to_server);
  print_stage("server -> the page's read reached the shell", to_call);
  print_stage("  (that read: page sent it -> relay got it)", to_relay);
  print_stage("  (that read: relay got it -> the shell)", to_shell);
  print_stage("both there -> the back end's answer ready", to_ready);
  print_stage("answer ready -> handed to the engine", to_handed);
  print_stage("handed -> the answer reaches the page", to_reached);
  print_stage("reached the page -> the row in the page", to_dom);
  print_stage("the row in the page -> its frame begins", to_framed);
  print_stage("the row in the page -> painted", to_painted);
  print_stage("send -> painted", to_painted_total);
}

}  // namespace kivo_scenarios
