#pragma once
// The records that events carry to the journal and the page, and the two records the page sends
// back: a bouncer network's settings and a typing state.

#include "base/result.hpp"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::json {
struct Value;
struct Error;
}  // namespace kivo_core::json

namespace kivo_core::irc {

// One member mode with the symbol shown before a nickname (o and @).
struct PrefixMode {
  char32_t mode = 0;
  char32_t prefix = 0;

  // q ~, a &, o @, h %, v +, in this order.
  [[nodiscard]] static std::vector<PrefixMode> defaults();
  friend bool operator==(const PrefixMode&, const PrefixMode&) = default;
};

// The server's mode classes. Default-constructed, it holds what a server that says nothing uses.
struct ModeSupport {
  std::string lists = "beI";            // class A: list modes
  std::string argument_always = "k";    // class B: argument when set and when unset
  std::string argument_when_set = "l";  // class C: argument only when set
  std::string flags = "imnpst";         // class D: no argument
  std::uint32_t per_line = 3;           // modes with an argument per MODE line; 0 = no limit

  [[nodiscard]] static ModeSupport defaults() { return {}; }
  friend bool operator==(const ModeSupport&, const ModeSupport&) = default;
};

// How to silence a user: set list mode `mode` with `mask` put before the user's mask.
struct Mute {
  char32_t mode = 0;
  std::string mask;
  friend bool operator==(const Mute&, const Mute&) = default;
};

// One channel setting; `argument` is empty for a mode without one.
struct ModeSetting {
  char32_t mode = 0;
  std::string argument;
  friend bool operator==(const ModeSetting&, const ModeSetting&) = default;
};

// One entry of a channel list mode.
struct ModeListEntry {
  std::string mask;
  std::string set_by;                   // empty when the server did not say
  std::optional<std::uint64_t> set_at;  // seconds since the Unix epoch
  friend bool operator==(const ModeListEntry&, const ModeListEntry&) = default;
};

// One member of a channel. Texts the session has not learned are empty.
struct Member {
  std::string nickname;
  std::string modes;  // prefix-mode letters in the order received or granted
  std::string user;
  std::string host;
  bool away = false;
  bool bot = false;
  std::string account;
  friend bool operator==(const Member&, const Member&) = default;
};

// A partial change to one user wherever the user is a member; nothing means no change.
struct MemberUpdate {
  std::string nickname;
  std::optional<std::string> user;
  std::optional<std::string> host;
  std::optional<bool> away;
  std::optional<bool> bot;
  std::optional<std::string> account;
  friend bool operator==(const MemberUpdate&, const MemberUpdate&) = default;
};

// One network of a bouncer; attributes are kept in ascending byte order of their names.
struct BouncerNetwork {
  std::string netid;
  std::map<std::string, std::string> attributes;
  friend bool operator==(const BouncerNetwork&, const BouncerNetwork&) = default;
};

// The page's form for adding or changing a bouncer network.
struct NetworkSettings {
  std::string name;
  std::string host;
  std::optional<std::uint16_t> port;
  bool tls = false;
  std::string nickname;
  std::string username;
  std::string realname;
  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

enum class Typing : std::uint8_t { active, paused, done };

// "active", "paused" or "done", exactly; any other text gives nothing.
[[nodiscard]] std::optional<Typing> parse_typing(std::string_view text);
// The wire and JSON text of a state.
[[nodiscard]] std::string_view typing_text(Typing state);

// --- JSON ----------------------------------------------------------------------------------

// Each appends the record's compact JSON object to `out`.
void append_json(const PrefixMode& r, std::string& out);
void append_json(const ModeSupport& r, std::string& out);
void append_json(const Mute& r, std::string& out);
void append_json(const ModeSetting& r, std::string& out);
void append_json(const ModeListEntry& r, std::string& out);
void append_json(const Member& r, std::string& out);
void append_json(const MemberUpdate& r, std::string& out);
// {"netid":...,"attributes":{...}}
void append_json(const BouncerNetwork& r, std::string& out);

// Errors are texts in the wording of base/json_reader.hpp.
// An object with the seven keys (unknown keys skipped, "port" may be null or absent) or an array
// of the seven values in field order.
[[nodiscard]] Result<NetworkSettings, json::Error> read_network_settings(const json::Value& v);
// A string naming a state, or an object with that name as its single key and null as its value.
[[nodiscard]] Result<Typing, json::Error> read_typing(const json::Value& v);

// Printers for test failures and logs.
std::ostream& operator<<(std::ostream& os, const PrefixMode& r);
std::ostream& operator<<(std::ostream& os, const ModeSupport& r);
std::ostream& operator<<(std::ostream& os, const Mute& r);
std::ostream& operator<<(std::ostream& os, const ModeSetting& r);
std::ostream& operator<<(std::ostream& os, const ModeListEntry& r);
std::ostream& operator<<(std::ostream& os, const Member& r);
std::ostream& operator<<(std::ostream& os, const MemberUpdate& r);
std::ostream& operator<<(std::ostream& os, const BouncerNetwork& r);
std::ostream& operator<<(std::ostream& os, const NetworkSettings& r);
std::ostream& operator<<(std::ostream& os, Typing state);

}  // namespace kivo_core::irc
