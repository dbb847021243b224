#pragma once
// A session state for driving the received-line handlers directly: parse a line, run it
// through the per-line flow (or one step of it) and look at the events and writes it asked for.

#include "irc/session/history.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/session_state.hpp"
#include "runtime/channel.hpp"
#include "testing/memory_stream.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_testing {

// Opens the names list of a folded channel name still arriving and adds `members` to it.
inline void seed_names(kivo_core::irc::PendingNames& pending, const std::string& channel,
                       std::vector<kivo_core::irc::Member> members,
                       const kivo_core::Casemapping& casemapping = kivo_core::Casemapping()) {
  pending.open(channel);
  for (auto& m : members) pending.add(channel, std::move(m), casemapping);
}

class LineFixture {
 public:
  LineFixture()
      : halves_(kivo_testing::memory_stream(io_.get_executor(), std::make_shared<MemoryPeer>()).split()),
        events_(kivo_core::runtime::channel<kivo_core::irc::Event>(io_.get_executor(), 256)),
        state_(halves_.second, events_.first, kivo_core::SharedGeneral(), limits_) {
    state_.nickname = "me";
    state_.registered = true;
    // Lines are fed at no particular time here: every declared case mapping is made at once.
    // The pacing of those changes has tests of its own, which set the interval.
    limits_.rekey_interval = {};
  }

  kivo_core::irc::SessionState& state() { return state_; }
  kivo_core::irc::SessionLimits& limits() { return limits_; }

  // Runs one line through the whole flow and answers what it asked for. `values` carries the
  // clock readings the handlers use. Questions for the history cursor are answered in place, on
  // this thread, and what follows them takes its place after them.
  const kivo_core::irc::LineOutput& feed(std::string_view line, kivo_core::irc::LineValues values = {}) {
    out_.clear();
    auto parsed = kivo_core::irc::Message::parse(line);
    if (!parsed) throw std::runtime_error("unparsable test line: " + std::string(line));
    kivo_core::irc::handle_received(state_, *parsed, values, out_);
    kivo_core::irc::answer_all_in_place(state_, out_, values.now_ms);
    return out_;
  }

  // The events of the last feed, in order.
  [[nodiscard]] std::vector<kivo_core::irc::Event> events() const {
    std::vector<kivo_core::irc::Event> got;
    for (const auto& step : out_.steps())
      if (const auto* e = std::get_if<kivo_core::irc::Event>(&step)) got.push_back(*e);
    return got;
  }
  // The lines of the last feed, in order, without CR LF.
  [[nodiscard]] std::vector<std::string> writes() const {
    std::vector<std::string> got;
    for (const auto& step : out_.steps())
      if (const auto* w = std::get_if<kivo_core::irc::LineToWrite>(&step)) got.push_back(w->text);
    return got;
  }
  [[nodiscard]] const kivo_core::irc::LineOutput& output() const { return out_; }

 private:
  boost::asio::io_context io_;
  kivo_core::irc::SessionLimits limits_;
  std::pair<kivo_core::runtime::ReadHalf, kivo_core::runtime::WriteHalf> halves_;
  std::pair<kivo_core::runtime::Sender<kivo_core::irc::Event>, kivo_core::runtime::Receiver<kivo_core::irc::Event>>
      events_;
  kivo_core::irc::SessionState state_;
  kivo_core::irc::LineOutput out_;
};

}  // namespace kivo_testing
