/*
 * Turns the JSON argument object of a command into typed values that the command body reads by
 * key. `decode_args` walks the command's parameters, finds each key, lets `read_value` pick the
 * reader for its kind and stores the result in `Args`, stopping at the first refusal. Plain values
 * become variant alternatives of their own, while records travel inside a std::any. The typed
 * getters later go through `find`, and a wrong key or type ends in `wrong_read`.
 */
#include "dispatch/args.hpp"

#include "base/fatal.hpp"
#include "general/general_settings.hpp"
#include "irc/protocol/records.hpp"
#include "mentions/rules.hpp"
#include "proxy/settings.hpp"
#include "servers/details.hpp"
#include "servers/new_server.hpp"

namespace kivo_desktop {

namespace json = kivo_core::json;
using kivo_core::TextError;

namespace {

// The variant can hold a std::any, which takes any value, so errors are placed explicitly.
json::ReadResult<Args::Value> refused(json::Error error) {
  return json::ReadResult<Args::Value>(boost::system::in_place_error, std::move(error));
}

// Records keep their own readers; the decoded record travels in a std::any.
template <class Read>
json::ReadResult<Args::Value> as_record(const json::Value& value, Read&& read) {
  // The type the reader returns here is the exact type `Args::record` must name, because any_cast
  // does not convert.
  auto record = read(value);
  if (!record) return refused(record.error());
  return Args::Value(std::in_place_type<std::any>, std::move(*record));
}

template <class T>
json::ReadResult<Args::Value> as_value(json::ReadResult<T> read) {
  if (!read) return refused(read.error());
  return Args::Value(std::move(*read));
}

// Reads a present, non-null value (or a null one for required kinds) as its kind.
json::ReadResult<Args::Value> read_value(ArgKind kind, const json::Value& value) {
  switch (kind) {
    case ArgKind::integer:
    case ArgKind::optional_integer: return as_value(json::read_i64(value));
    case ArgKind::unsigned_integer: return as_value(json::read_u64(value));
    case ArgKind::optional_days: {
      auto days = json::read_u32(value);
      if (!days) return refused(days.error());
      // Widened explicitly: the variant has no 32-bit alternative, and a bare uint32_t would
      // convert equally well to the signed and the unsigned 64-bit one. `Args::optional_days`
      // narrows it again.
      return Args::Value(std::uint64_t{*days});
    }
    case ArgKind::flag: return as_value(json::read_bool(value));
    case ArgKind::text:
    case ArgKind::optional_text: return as_value(json::read_string(value));
    case ArgKind::texts: return as_value(json::read_list<std::string>(value, json::read_string));
    case ArgKind::typing_state: return as_record(value, kivo_core::irc::read_typing);
    case ArgKind::password_input:
    case ArgKind::optional_password_input: return as_value(read_password_input(value));
    case ArgKind::sasl_input:
    case ArgKind::optional_sasl_input: return as_value(read_sasl_input(value));
    case ArgKind::new_server: return as_record(value, kivo_core::servers::read_new_server);
    case ArgKind::server_details:
      return as_record(value, [](const json::Value& v) { return kivo_core::servers::read_server_details(v); });
    case ArgKind::network_settings: return as_record(value, kivo_core::irc::read_network_settings);
    case ArgKind::general_settings:
      return as_record(value, [](const json::Value& v) { return kivo_core::read_general_settings(v); });
    case ArgKind::proxy_settings:
      return as_record(value, [](const json::Value& v) { return kivo_core::proxy::read_proxy_settings(v); });
    case ArgKind::mention_rules:
      return as_record(value, [](const json::Value& v) { return kivo_core::mentions::read_mention_rules(v); });
    case ArgKind::monitor_rules:
      return as_record(value, [](const json::Value& v) { return kivo_core::mentions::read_monitor_rules(v); });
  }
  return refused(json::Error::of("unknown argument kind"));
}

TextError invalid_args(std::string_view key, std::string_view command, std::string_view description) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(description);
  return TextError::of(std::move(text));
}

}  // namespace

// Keys that the command table does not list are ignored, and of repeated keys the first one
// counts. `arguments` is mutable because secrets are erased in place.
kivo_core::Result<Args, TextError> decode_args(const CommandSpec& command, json::Value& arguments) {
  Args args;
  for (const Param& param : command.params) {
    json::Value* value = nullptr;
    if (arguments.is_object()) {
      for (auto& member : arguments.members) {
        if (member.key == param.key) {
          value = &member.value;
          break;
        }
      }
    }
    // A null for a required kind gets past this test and goes to its reader, so the answer is the
    // reader's own and not the missing-key sentence.
    if (value == nullptr || (value->is_null() && is_optional(param.kind))) {
      if (is_optional(param.kind)) {
        // Absence is stored as an entry of its own. Without it, a body asking for this key would
        // land in `wrong_read` and end the process instead of getting none.
        args.add(param.key, std::monostate{});
        continue;
      }
      // For key `id` of `connect_server` the full answer is: invalid args `id` for command
      // `connect_server`: command connect_server missing required key id.
      std::string missing = "command ";
      missing.append(command.name).append(" missing required key ").append(param.key);
      return invalid_args(param.key, command.name, missing);
    }
    auto decoded = read_value(param.kind, *value);
    // Comes after the read, which needs the text, and before the check of its result, so that a
    // refused secret is erased as well.
    if (is_secret(param.kind)) erase_strings(*value);
    if (!decoded) return invalid_args(param.key, command.name, decoded.error().text);
    // `Args` keeps a view of the key, not a copy, so the command table's text must outlive it.
    args.add(param.key, std::move(*decoded));
  }
  return args;
}

std::optional<std::uint32_t> Args::optional_days(std::string_view key) const {
  auto days = optional<std::uint64_t>(key);
  if (!days) return std::nullopt;
  // Loses nothing for a value decoded as this kind, since it was read as 32 bits before being
  // widened.
  return static_cast<std::uint32_t>(*days);
}

// A linear search in table order. The reference points into `values_`, so a later `add` may
// invalidate it. No return follows the loop because `wrong_read` does not come back.
const Args::Value& Args::find(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name == key) return value;
  }
  wrong_read(key);
}

void Args::wrong_read(std::string_view key) {
  kivo_core::fatal("command argument `" + std::string(key) + "` read with a kind the command table does not give it");
}

}  // namespace kivo_desktop
