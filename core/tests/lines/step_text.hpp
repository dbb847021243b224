#pragma once
// The steps a received line asked for, as short texts for tables: "sys <target> <text>" for a
// local line (sender "*", no time), "write <line>" for a line to write, the JSON form otherwise.

#include "irc/session/lines/line_output.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace kivo_testing {

inline std::vector<std::string> step_texts(const kivo_core::irc::LineOutput& out) {
  std::vector<std::string> texts;
  for (const auto& step : out.steps()) {
    if (const auto* w = std::get_if<kivo_core::irc::LineToWrite>(&step)) {
      texts.push_back("write " + w->text);
      continue;
    }
    if (const auto* q = std::get_if<kivo_core::irc::HistoryQuery>(&step)) {
      std::string asked = "ask";
      for (const auto& entry : q->entries) asked += " " + entry.first;
      texts.push_back(std::move(asked));
      continue;
    }
    const auto& event = std::get<kivo_core::irc::Event>(step);
    if (const auto* m = event.get_if<kivo_core::irc::events::Message>(); m && m->sender == "*" && !m->time && !m->msgid && !m->replayed) {
      texts.push_back("sys " + m->target + " " + m->text);
      continue;
    }
    std::ostringstream json;
    json << event;
    texts.push_back(json.str());
  }
  return texts;
}

}  // namespace kivo_testing
