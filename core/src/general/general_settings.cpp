/*
 * Converts the general switches to and from JSON through one table that pairs each key with a
 * member pointer, so writing, keyed reading and positional reading share the same names and order.
 * Moving a row therefore changes both the output order and the switch that an array position sets.
 * The text overload parses and hands the value to the value overload, which takes the array or the
 * record path by the value's kind.
 */
#include "general/general_settings.hpp"

#include "base/json_writer.hpp"

#include <array>
#include <vector>

namespace kivo_core {

namespace {

struct Switch {
  std::string_view key;
  bool GeneralSettings::*field;
};

// A field added to GeneralSettings needs its own row; without one it compiles but is neither
// written nor read. A size above the number of rows would leave null member pointers at the end.
constexpr std::array<Switch, 17> switches{{
    {"showJoin", &GeneralSettings::showJoin},
    {"showPart", &GeneralSettings::showPart},
    {"showQuit", &GeneralSettings::showQuit},
    {"showKick", &GeneralSettings::showKick},
    {"showNickChange", &GeneralSettings::showNickChange},
    {"replyVersion", &GeneralSettings::replyVersion},
    {"replyTime", &GeneralSettings::replyTime},
    {"replyPing", &GeneralSettings::replyPing},
    {"replySource", &GeneralSettings::replySource},
    {"keepRunning", &GeneralSettings::keepRunning},
    {"notifyDirect", &GeneralSettings::notifyDirect},
    {"notifyMentions", &GeneralSettings::notifyMentions},
    {"notifyChannel", &GeneralSettings::notifyChannel},
    {"notifyContent", &GeneralSettings::notifyContent},
    {"notifySound", &GeneralSettings::notifySound},
    {"sendTyping", &GeneralSettings::sendTyping},
    {"checkUpdates", &GeneralSettings::checkUpdates},
}};

}  // namespace

std::string to_json(const GeneralSettings& settings) {
  std::string out;
  out.reserve(330);
  json::ObjectWriter o(out);
  for (const Switch& s : switches) o.boolean(s.key, settings.*(s.field));
  o.end();
  return out;
}

json::ReadResult<GeneralSettings> read_general_settings(const json::Value& value) {
  GeneralSettings settings;
  if (value.is_array()) {
    // Positional: a short array leaves the rest at their defaults.
    if (value.items.size() > switches.size()) return json::invalid_length(value.items.size(), "fewer elements in array");
    // [false, true] sets showJoin to false and showPart to true. A refused item returns its error,
    // and the partly filled local record is dropped.
    for (std::size_t i = 0; i < value.items.size(); ++i) settings.*(switches[i].field) = KIVO_TRY(json::read_bool(value.items[i]));
    return settings;
  }
  std::vector<json::Field> fields;
  fields.reserve(switches.size());
  for (const Switch& s : switches) {
    // The reader keeps a pointer into the local record, so it may run only while this function is
    // active, as it does inside read_record.
    bool* target = &(settings.*(s.field));
    fields.push_back({s.key,
                      [target](const json::Value& v) -> json::ReadResult<void> {
                        *target = KIVO_TRY(json::read_bool(v));
                        return {};
                      },
                      true});
  }
  KIVO_TRY_VOID(json::read_record(value, "GeneralSettings", fields, {.allow_array = false}));
  return settings;
}

json::ReadResult<GeneralSettings> read_general_settings(std::string_view text) {
  return json::read_text(text, [](const json::Value& v) { return read_general_settings(v); });
}

}  // namespace kivo_core
