// Any bytes, split into lines, through the received-line handlers of one registered session
// that lives for the whole run: no crash, no sanitizer report, and every table a server can grow
// stays within its limit however many lines arrive.
#include "held_checks.hpp"
#include "irc/session/history.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/protocol/message.hpp"
#include "irc/session/session_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/stream_sockets.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using namespace kivo_core;
using namespace kivo_core::irc;

namespace {

// The handlers never touch the transport or the event queue themselves (the loop carries out
// what they record), so an unconnected socket and a queue nobody reads serve.
struct Session {
  boost::asio::io_context io;
  SessionLimits limits;
  std::pair<runtime::ReadHalf, runtime::WriteHalf> halves =
      runtime::make_tcp_stream(boost::asio::ip::tcp::socket(io)).split();
  std::pair<runtime::Sender<Event>, runtime::Receiver<Event>> events = runtime::channel<Event>(io.get_executor(), 256);
  SessionState state{halves.second, events.first, SharedGeneral(), limits};
  LineOutput out;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::int64_t now_ms = 1'700'000'000'000;

  Session() {
    state.nickname = "me";
    state.registered = true;
    state.echo_message = true;
    state.away_notify = true;
    state.extended_join = true;
    state.acknowledged = {"message-tags", "batch", "server-time", "echo-message", "away-notify", "extended-join",
                          "draft/multiline", "account-notify", "chghost", "draft/chathistory"};
    // A history cursor that answers for everything, with a stored time for every other name.
    keep_history_callback(state, std::make_shared<const HistoryCallback>([](std::string_view name) {
      return std::optional<HistoryFrom>(HistoryFrom{name.size() % 2 == 0 ? std::optional<std::int64_t>(1'600'000'000'000)
                                                                        : std::nullopt});
    }));
    state.next_request_at = now;
    state.ctcp_window_start = now;
  }
};

void check_limit(std::size_t size, std::size_t limit) {
  if (size > limit) std::abort();
}

void check_bounds(const SessionState& s) {
  for (const auto& channel : s.member_index) check_limit(channel.second.size(), 100000);
  s.pending_names.for_each_channel([&](const std::string& channel) { check_limit(s.pending_names.count(channel), 100000); });
  check_limit(s.pending_names.size(), 1000);
  fuzz_checks::check_held(s);
  for (const auto& list : s.pending_lists) check_limit(list.second.size(), 10000);
  check_limit(s.who_updates.size(), 100000);
  check_limit(s.batches.multiline.size(), 8);
  for (const auto& batch : s.batches.multiline) check_limit(batch.second.text.size(), 65536);
  check_limit(s.batches.nested.size(), 100);
  check_limit(s.batches.history_pages.size(), 100);
  if (s.batches.targets) check_limit(s.batches.targets->targets.size(), 1000);
  check_limit(s.bot_nicks.size(), 100000);
  check_limit(s.typing_refused.size(), 100000);
  check_limit(s.joined_channels.size(), 100000);
  check_limit(s.requests.size(), 200000);
  check_limit(s.history_queue.size(), 1000);
  check_limit(s.requested_history.size(), 100000 + 1);  // the channels, and the queued one in flight
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Session* session = new Session();  // kept for the whole run, never destroyed
  auto& s = *session;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    auto text = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // The line reader ends the session on these; they never reach the handlers.
    if (text.find('\r') != std::string_view::npos || text.find('\0') != std::string_view::npos) continue;
    auto line = Message::parse(text);
    if (!line) continue;

    s.now += std::chrono::milliseconds(250);
    s.now_ms += 250;
    LineValues values;
    values.now = s.now;
    values.now_ms = s.now_ms;
    s.out.clear();
    handle_received(s.state, *line, values, s.out);
    // The history cursor is asked in place; what follows its answer comes right after.
    answer_all_in_place(s.state, s.out, s.now_ms);
    check_bounds(s.state);
    // The loop writes one paced request a second.
    if (!s.state.requests.empty() && s.now >= s.state.next_request_at) {
      (void)s.state.requests.pop_front();
      s.state.next_request_at = s.now + s.limits.paced_interval;
    }
    // A line the handlers asked to write never holds a line end.
    for (const auto& step : s.out.steps())
      if (const auto* w = std::get_if<LineToWrite>(&step))
        if (w->text.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
