#include "traffic_measure.hpp"

#include "feed_probe.hpp"
#include "figures.hpp"
#include "flood_server.hpp"
#include "longest_task_probe.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/scenario_window.hpp"
#include "../../notification_service.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios {
namespace {

using namespace std::chrono_literals;

bool timeline_wanted() { return std::getenv("KIVO_MEASURE_TIMELINE") != nullptr; }

// Connects a flood server as `name` with `channels` joined, starts the page afresh, shows
// `shown` with a warm-up line in it, and loads the feed probe.
std::int64_t prepare(ScenarioWindow& window, FloodServer& server, const std::string& name,
                     const std::vector<std::string>& channels, const std::string& shown) {
  auto& page = window.page();
  const std::int64_t id = window.connect({name, server.port(), "watch", channels});
  page.reload();
  page.wait_for(button(name + " menu").inside(role("navigation")));
  page.wait_for(button(channels.back()).inside(role("navigation")), 60s);
  page.open_conversation(shown);
  server.say(shown, "warm-up of " + shown);
  page.log().wait_for_row("warm-up of " + shown);
  page.run(std::string(longest_task_probe) + feed_probe_script);
  return id;
}

// Starts the probe's figures afresh: frames, long tasks and the answers taken up.
void start_probe(PageDriver& page) {
  page.run("const P = window.__probe; P.maxGap = 0; P.stalls = 0; P.last = 0; P.answers = []; P.inputs = []; "
           "P.stopLongest = P.startLongest();");
}

// Waits until `text`, said into the shown `channel` after everything else, is painted: the page
// has then taken up all that came before it.
void wait_settled(PageDriver& page, FloodServer& server, const std::string& channel, const std::string& text) {
  page.run("window.__probe.seen[arguments[0]] = null;", {json::value(text)});
  server.say(channel, text);
  page.wait_until("\"" + text + "\" painted", "window.__probe.painted[arguments[0]]", "JSON.stringify(window.__probe.seen)",
                  {json::value(text)}, 120s);
  // A few frames more, for the work the last answers left behind.
  std::this_thread::sleep_for(500ms);
}

// Prints the frame gap and the longest task since `start_probe`, with the timeline when asked.
void print_window_figures(PageDriver& page) {
  const json::object probe =
      page.run(std::string("const P = window.__probe; return { maxGap: P.maxGap, stalls: P.stalls, "
                           "longestTask: P.stopLongest(), longTasks: P.stopLongest.over(100), timeline: ") +
               task_timeline_expression + " };")
          .as_object();
  std::printf("  longest gap between frames: %.1f ms; gaps over 100 ms: %lld\n", probe.at("maxGap").to_number<double>(),
              probe.at("stalls").to_number<long long>());
  std::printf("  the page's longest task (a 1 ms timer's longest wait): %.1f ms; tasks over 100 ms: %lld\n",
              probe.at("longestTask").to_number<double>(), probe.at("longTasks").to_number<long long>());
  if (timeline_wanted())
    for (const auto& task : probe.at("timeline").as_array())
      std::printf("    task %s\n", std::string(task.as_string()).c_str());
}

struct CpuMark {
  double page = 0;
  double page_main = 0;  // the web process's main thread: the page's script, style, layout and drawing
  double program = 0;
  ProcessorTime processors;
};

CpuMark cpu_mark(ScenarioWindow& window) {
  CpuMark mark;
  for (const pid_t pid : window.page_processes()) {
    mark.page += ticks_ms(process_stat(pid).cpu_ticks);
    mark.page_main += ticks_ms(thread_stat(pid, pid).cpu_ticks);
  }
  mark.program = ticks_ms(process_stat(window.program_pid()).cpu_ticks);
  mark.processors = own_processors_time();
  return mark;
}

void print_cpu(ScenarioWindow& window, const CpuMark& before, double wall) {
  const CpuMark after = cpu_mark(window);
  std::printf("  CPU over those %.0f ms: web process %.0f ms (its main thread %.0f ms), the program %.0f ms; the %d "
              "processors this run may use were busy %.0f %% (every process on them)\n",
              wall, after.page - before.page, after.page_main - before.page_main, after.program - before.program,
              after.processors.processors,
              100 * busy_share(before.processors, after.processors));
}

int run_burst() {
  // A desktop shows the notifications the burst's private notices bring; KIVO_NOTIFY_MS=<ms> has
  // its service answer each that long after it was asked.
  const char* notify_ms = std::getenv("KIVO_NOTIFY_MS");
  kivo_window_testing::NotificationService notifications(std::chrono::milliseconds(notify_ms != nullptr ? std::atoi(notify_ms) : 0));
  if (!notifications.running()) throw ScenarioFailure("the notification service could not take its name on the bus");
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  prepare(window, server, "Burst", {"#calm"}, "#calm");
  const auto listed = [&] {
    return page.run("return document.querySelectorAll('nav [data-buffer-row]').length;").to_number<long long>();
  };
  const long long listed_before = listed();
  page.run("window.__notified = []; window.addEventListener('kivo-call', (e) => { "
           "if (e.detail.name === 'notification.notify') window.__notified.push(JSON.stringify(e.detail).slice(0, 300)); });");

  // 620 lines in 2 s: of each 31, 6 CTCP VERSION requests and 25 notices, from 100 senders in turn.
  constexpr std::size_t lines = 620;
  const auto line = [](std::size_t i) {
    const std::string sender = "sender" + std::to_string(i % 100);
    const std::string prefix = ":" + sender + "!s@burst.test ";
    if (i % 31 < 6) return prefix + "PRIVMSG watch :\x01VERSION\x01\r\n";
    return prefix + "NOTICE watch :notice " + std::to_string(i) + " from " + sender + "\r\n";
  };
  start_probe(page);
  const CpuMark before = cpu_mark(window);
  const double started = wall_ms();
  if (!server.send_lines(lines, line, lines / 2.0)) throw ScenarioFailure("the server lost its client");
  const double written = wall_ms();
  wait_settled(page, server, "#calm", "the burst is over");
  const double settled = wall_ms();
  std::printf("120 CTCP requests and 500 private notices from 100 new senders (written in %.0f ms; taken up %.0f ms after "
              "the last; the notification service answers after %s ms):\n",
              written - started, settled - 500 - written, notify_ms != nullptr ? notify_ms : "0");
  print_window_figures(page);
  print_cpu(window, before, settled - started);
  std::printf("  conversations in the sidebar: %lld before, %lld after\n", listed_before, listed());
  const json::array notified = page.run("return window.__notified;").as_array();
  std::printf("  desktop notifications asked for: %zu, shown by the service: %d%s%s\n", notified.size(), notifications.asked(),
              notified.empty() ? "" : "; the first: ", notified.empty() ? "" : std::string(notified.front().as_string()).c_str());
  return 0;
}

// The unread marks of the sidebar as they are painted: [name, wall-clock ms] for each row that
// gains one.
constexpr const char* mark_probe_script = R"js(
  const M = window.__marks = {};
  new MutationObserver((records) => {
    for (const r of records) {
      const label = r.target.getAttribute && r.target.getAttribute('aria-label');
      if (!label || !/, (unread|mentioned)$/.test(label)) continue;
      const name = label.replace(/, (unread|mentioned)$/, '');
      if (name in M) continue;
      M[name] = 0;
      requestAnimationFrame(() => { M[name] = performance.timeOrigin + performance.now(); });
    }
  }).observe(document.querySelector('nav'), { subtree: true, attributes: true, attributeFilter: ['aria-label'] });
)js";

int run_channels() {
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  constexpr std::size_t channel_count = 200;
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < channel_count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "#c%03zu", i);
    channels.emplace_back(name);
  }
  prepare(window, server, "Bouncer", channels, channels.front());
  page.run(mark_probe_script);

  // 50 lines a second for 10 s; line i goes to channel i mod 200, so the first 200 lines each
  // reach a channel without a mark.
  constexpr std::size_t lines = 500;
  std::vector<double> written(channel_count, 0);
  const auto line = [&](std::size_t i) {
    const std::size_t channel = i % channel_count;
    if (i < channel_count) written[channel] = wall_ms();
    return ":bob!b@flood.test PRIVMSG " + channels[channel] + " :line " + std::to_string(i) + " of the evening\r\n";
  };
  start_probe(page);
  const CpuMark before = cpu_mark(window);
  const double started = wall_ms();
  if (!server.send_lines(lines, line, 50)) throw ScenarioFailure("the server lost its client");
  wait_settled(page, server, channels.front(), "the evening is over");
  const double settled = wall_ms();
  std::printf("%zu channels, %zu lines at 50 lines/s spread over them, one of them shown:\n", channel_count, lines);
  print_window_figures(page);
  print_cpu(window, before, settled - started);
  const json::object marks = page.run("return window.__marks;").as_object();
  std::vector<double> latency;
  std::size_t missing = 0;
  for (std::size_t i = 1; i < channel_count; ++i) {
    const auto* mark = marks.if_contains(channels[i]);
    if (mark == nullptr || mark->to_number<double>() == 0) {
      ++missing;
      continue;
    }
    latency.push_back(mark->to_number<double>() - written[i]);
  }
  std::printf("  a line written -> its channel's unread mark painted (%zu channels; %zu never marked): p50 %.1f ms  "
              "p90 %.1f ms  max %.1f ms\n",
              latency.size(), missing, percentile(latency, 0.5), percentile(latency, 0.9), max_of(latency));
  return 0;
}

// Notes, on the Performance API clock, each press (pointer down) and, once `selector` matches,
// when it did and the start of the frame after the one that drew it.
constexpr const char* appear_script = R"js(
  const [selector] = arguments;
  const A = window.__appear = { presses: [], seen: 0, drawn: 0 };
  if (window.__appearPresses === undefined) {
    window.__appearPresses = [];
    document.addEventListener('pointerdown', (e) => window.__appearPresses.push(performance.now()), true);
  }
  window.__appearPresses.length = 0;
  const observer = new MutationObserver(() => {
    if (A.seen !== 0 || document.querySelector(selector) === null) return;
    A.seen = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => { A.drawn = performance.now(); }));
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
)js";

// Clicks `opener` (after `before`, which readies it: a menu opened, say) and waits until
// `selector` is drawn; answers the time from the press on `opener` to the frame after it.
double click_until_drawn(PageDriver& page, const std::function<void()>& before, const Locator& opener,
                         const std::string& selector) {
  before();
  page.run(appear_script, {json::value(selector)});
  page.click(opener);
  const json::object seen =
      page.wait_until("\"" + selector + "\" drawn",
                      "window.__appear.drawn && { drawn: window.__appear.drawn, presses: window.__appearPresses }",
                      "JSON.stringify(window.__appear)", {}, 20s)
          .as_object();
  const auto& presses = seen.at("presses").as_array();
  if (presses.empty()) throw ScenarioFailure("no press was noted on the opener");
  return seen.at("drawn").to_number<double>() - presses.back().to_number<double>();
}

void print_clicks(const char* what, const std::vector<double>& values) {
  std::printf("  %-44s p50 %6.1f ms  max %6.1f ms\n", what, percentile(values, 0.5), max_of(values));
}

int run_opening() {
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  const std::int64_t id = prepare(window, server, "Opening", {"#calm"}, "#calm");

  // 1 000 private lines from one peer, stored while another conversation is shown.
  constexpr std::size_t stored = 1000;
  const std::string newest = "private line 999 is the newest";
  server.send_lines(stored, [&](std::size_t i) {
    return ":peer!p@flood.test PRIVMSG watch :" +
           (i + 1 == stored ? newest : "private line " + std::to_string(i) + " with a few words of talk") + "\r\n";
  });
  if (!window.wait_stored(id, "peer", stored, 60s)) throw ScenarioFailure("the private lines were not stored");
  // One click on the conversation after the page started afresh: with its server's channel shown
  // before, or as the first click of all (the server then selected by it, its conversations
  // listed and the first of them opened on the way).
  const auto open_once = [&](bool server_shown) {
    page.reload();
    page.wait_for(button("peer").inside(role("navigation")), 30s);
    if (server_shown) {
      page.open_conversation("#calm");
      page.log().wait_for_row("warm-up of #calm");
    }
    page.run(std::string(longest_task_probe) + feed_probe_script);
    // Beside the probe's figures: when the rows were in the page (the script's work done) and what
    // their style and layout took, forced there.
    page.run("const P = window.__probe; P.clicks = []; P.answers = []; P.seen[arguments[0]] = null; "
             "P.rows = null; const o = new MutationObserver(() => { if (P.rows || !document.querySelector('[role=log]')"
             "  || !document.querySelector('[role=log]').textContent.includes(arguments[0])) return; "
             "  const seen = performance.now(); void document.body.offsetHeight; P.rows = [seen, performance.now()]; o.disconnect(); }); "
             "o.observe(document.body, { subtree: true, childList: true, characterData: true }); "
             // The history page's call and answer: when it was asked for, and the legs of its answer by
             // the shell's stamps (to the shell, through the back end, to the engine, to the page).
             "P.history = null; const calls = new Map(); "
             "window.addEventListener('kivo-call', (e) => { if (e.detail.name === 'load_history') calls.set(e.detail.id, performance.now()); }); "
             "window.addEventListener('kivo-reply', (e) => { const a = String(e.detail.answer); "
             "  if (P.history || !calls.has(e.detail.id) || a.length < 10000) return; "
             "  const now = performance.now(), sent = calls.get(e.detail.id), wall = (t) => performance.timeOrigin + t; "
             "  const st = (a.match(/\"stamps\":\\[([\\d.]+),([\\d.]+),([\\d.]+)\\]\\}$/) || []).slice(1).map(Number); "
             "  P.history = [sent, ...(st.length ? [st[0] - wall(sent), st[1] - st[0], st[2] - st[1], wall(now) - st[2]] : [])]; }); "
             "P.stopLongest = P.startLongest();",
             {json::value(newest)});
    page.click(button("peer").inside(role("navigation")));
    const double painted =
        page.wait_until("the newest private line painted", "window.__probe.painted[arguments[0]]",
                        "JSON.stringify(window.__probe.seen)", {json::value(newest)}, 30s)
            .to_number<double>();
    const json::object seen = page.run(click_timeline_script).as_object();
    const double click = seen.at("click").to_number<double>();
    const json::array rows = page.run("return window.__probe.rows;").as_array();
    const json::value history = page.run("return window.__probe.history;");
    std::string legs;
    if (history.is_array() && history.as_array().size() == 5) {
      const auto& h = history.as_array();
      char text[200];
      std::snprintf(text, sizeof text, "load_history asked %.0f; to the shell %.1f, back end %.1f, to the engine %.1f, to the page %.1f; ",
                    h.at(0).to_number<double>() - click, h.at(1).to_number<double>(), h.at(2).to_number<double>(),
                    h.at(3).to_number<double>(), h.at(4).to_number<double>());
      legs = text;
    }
    if (timeline_wanted())
      std::printf("    %.0f ms (%srows in the page %.0f, their style and layout %.0f ms): %s\n", painted - click, legs.c_str(),
                  rows.at(0).to_number<double>() - click, rows.at(1).to_number<double>() - rows.at(0).to_number<double>(),
                  std::string(seen.at("timeline").as_string()).c_str());
    return painted - click;
  };
  std::vector<double> opened, first;
  for (int round = 0; round < 5; ++round) opened.push_back(open_once(true));
  for (int round = 0; round < 5; ++round) first.push_back(open_once(false));
  std::printf("opening, click -> drawn:\n");
  print_clicks("a private conversation of 1 000 stored lines", opened);
  print_clicks("the same as the first click after the start", first);

  // The dialogs, five times each. A saved server that is not connected offers Connect.
  const std::string idle = "Idle";
  window.invoke("add_server", {{"server",
                                {{"name", idle}, {"host", "127.0.0.1"}, {"port", 9}, {"nickname", "idle"},
                                 {"tls", false}, {"autoconnect", false}}},
                               {"details", {{"username", "kivo"}, {"realname", "Kivo"}, {"autojoin", json::array()}}}});
  page.reload();
  page.wait_for(button(idle + " menu").inside(role("navigation")));
  page.open_conversation("#calm");
  const std::string dialog = "[role=dialog]";
  const auto close_dialog = [&] {
    page.press("Escape");
    page.wait_gone(role("dialog"));
  };
  const auto measure_dialog = [&](const char* what, const std::function<void()>& before, const Locator& opener,
                                  const std::string& selector, const std::function<void()>& after) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      times.push_back(click_until_drawn(page, before, opener, selector));
      after();
    }
    print_clicks(what, times);
  };
  const auto server_menu = [&](const std::string& server_name) {
    return [&page, server_name] {
      page.click(button(server_name + " menu"));
      page.wait_for(role("menu"));
    };
  };
  measure_dialog("the Connect dialog (server menu, Connect…)", server_menu(idle), role("menuitem", "Connect…"), dialog,
                 close_dialog);
  measure_dialog("the Join dialog (server menu, Join channel…)", server_menu("Opening"),
                 role("menuitem", "Join channel…"), dialog, close_dialog);
  Locator settings = role("menuitem", "Settings…");
  settings.exact = false;  // its shortcut is shown beside it
  const auto main_menu = [&] {
    page.click(button("Menu"));
    page.wait_for(role("menu"));
  };
  measure_dialog("Settings (Menu, Settings…)", main_menu, settings, dialog, close_dialog);
  const auto open_settings = [&] {
    main_menu();
    page.click(settings);
    page.wait_for(button("Add server"));
  };
  measure_dialog("the server form (Settings, Add server)", open_settings, button("Add server"),
                 "#server-host", [&] {
                   page.press("Escape");
                   page.wait_gone(role("dialog"));
                 });
  return 0;
}

}  // namespace

int measure_burst() { return run_burst(); }
int measure_channels() { return run_channels(); }
int measure_opening() { return run_opening(); }

}  // namespace kivo_scenarios
