#pragma once
// What handling one received line asks of the session: events to send, lines to write and
// questions for the history cursor, in the order they were asked for, and possibly the end of
// the session after them. The handlers are plain functions that fill it; the session loop
// carries it out (each send waits for room in the event queue, each write completes, each
// question is answered) before it reads the next line.

#include "irc/protocol/event.hpp"
#include "irc/session/session_error.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivo_core::irc {

// A line to write, without its CR LF.
struct LineToWrite {
  std::string text;
};

// A question for the history cursor: its answers for `entries`, asked in order in one task on
// the blocking-work pool, go to the follow-up of `kind` (see irc/session/history.hpp), whose own
// steps are carried out right after this one.
struct HistoryQuery {
  enum class Kind : std::uint8_t {
    everything,  // "*": whether chat history is wanted at all
    channel,     // a channel just joined
    targets,     // the conversations of a TARGETS answer
  };
  Kind kind = Kind::everything;
  // Each name with its time in the TARGETS answer (absent for the other kinds).
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> entries;
};

class LineOutput {
 public:
  using Step = std::variant<Event, LineToWrite, HistoryQuery>;

  void send(Event event) { steps_.emplace_back(std::move(event)); }
  // A line longer than a server reads (510 bytes before its CR LF) is not written: the handlers
  // compose their lines from texts the server sent, and such a line would not be read as meant.
  static constexpr std::size_t max_line_bytes = 510;
  void write(std::string line) {
    if (line.size() <= max_line_bytes) steps_.emplace_back(LineToWrite{std::move(line)});
  }
  void ask_history(HistoryQuery query) { steps_.emplace_back(std::move(query)); }
  // Puts the steps of `more` right after the step at `index`, in their order.
  void insert_after(std::size_t index, LineOutput&& more) {
    steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::make_move_iterator(more.steps_.begin()),
                  std::make_move_iterator(more.steps_.end()));
  }
  // Ends the session once the steps asked for so far have been carried out; later asks are
  // ignored.
  void end(SessionError error) {
    if (!end_) end_ = std::move(error);
  }

  [[nodiscard]] std::vector<Step>& steps() { return steps_; }
  [[nodiscard]] const std::vector<Step>& steps() const { return steps_; }
  [[nodiscard]] const std::optional<SessionError>& ending() const { return end_; }
  [[nodiscard]] bool ended() const { return end_.has_value(); }
  // Ready for the next line; keeps the capacity.
  void clear() {
    steps_.clear();
    end_.reset();
  }

 private:
  std::vector<Step> steps_;
  std::optional<SessionError> end_;
};

}  // namespace kivo_core::irc
