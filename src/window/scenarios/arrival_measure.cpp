/*
 * Times how long a message takes from another client's send to its row in the page's log. A script
 * in the page stamps each numbered row when it first appears, and the loop sends the next message
 * only after the last one has its stamp, so messages do not queue behind each other. The stamps
 * are read back together at the end and paired with the send times by message number.
 */
#include "arrival_measure.hpp"

#include "chat_client.hpp"
#include "irc_server.hpp"
#include "scenario_window.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kivo_scenarios {

void measure_arrival() {
  auto& irc = IrcServer::shared();
  auto& window = ScenarioWindow::shared();
  ChatClient sender(irc.port(), "timer");
  sender.join("#clock");
  window.connect({"Clock", irc.port(), "watch", {"#clock"}});
  window.page().reload();
  sender.wait_for_member("#clock", "watch");
  window.page().open_conversation("#clock");
  sender.say("#clock", "tick warm-up");
  window.page().log().wait_for_row("tick warm-up");

  // The page notes, on the Performance API's clock, when each row first shows.
  window.page().run(R"js(
    window.__arrivals = new Map();
    const seen = () => { for (const r of K.rows()) { const t = K.norm(r.innerText).match(/tick (\d+) at/);
      if (t && !window.__arrivals.has(t[1])) window.__arrivals.set(t[1], performance.timeOrigin + performance.now()); } };
    new MutationObserver(seen).observe(K.log(), { subtree: true, childList: true, characterData: true });
  )js");
  constexpr int count = 200;
  std::vector<double> sent;
  for (int i = 0; i < count; ++i) {
    // Wall-clock milliseconds since the Unix epoch, the scale of the page's timeOrigin + now(), so
    // the two can be subtracted; a steady clock counts from another origin.
    const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    sent.push_back(now);
    sender.say("#clock", "tick " + std::to_string(i) + " at");
    window.page().wait_until("tick " + std::to_string(i), "window.__arrivals.has(arguments[0])", "window.__arrivals.size",
                             {json::value(std::to_string(i))});
  }
  const json::value shown = window.page().run("return Object.fromEntries(window.__arrivals);");
  std::vector<double> latency;
  for (int i = 0; i < count; ++i) latency.push_back(shown.at(std::to_string(i)).to_number<double>() - sent[i]);
  std::sort(latency.begin(), latency.end());
  // Of the 200 sorted values, p50 is index 100, p99 index 198 and the maximum index 199.
  std::printf("send by another client -> row in the log, %d messages one at a time:\n"
              "  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
              count, latency[count / 2], latency[count * 99 / 100], latency.back());
}

}  // namespace kivo_scenarios
