#pragma once
// What handling one received line asks of the session: events to send and lines to write, in
// the order they were asked for, and possibly the end of the session after them. The handlers
// are plain functions that fill it; the session loop carries it out (each send waits for room
// in the event queue, each write completes) before it reads the next line.

#include "irc/event.hpp"
#include "irc/session_error.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kivo_core::irc {

// A line to write, without its CR LF.
struct LineToWrite {
  std::string text;
};

class LineOutput {
 public:
  using Step = std::variant<Event, LineToWrite>;

  void send(Event event) { steps_.emplace_back(std::move(event)); }
  void write(std::string line) { steps_.emplace_back(LineToWrite{std::move(line)}); }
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
