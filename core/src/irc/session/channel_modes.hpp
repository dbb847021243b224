#pragma once
// A session's knowledge of the server's channel modes (prefix modes and their symbols, the four
// mode classes, EXTBAN, the bot mode, modes per line), the reading of mode strings and names
// entries with it, and the member lists kept in step with the events about their members.

#include "casemapping.hpp"
#include "irc/session/channel_members.hpp"
#include "irc/session/pending_names.hpp"
#include "irc/protocol/records.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo_core::irc {

struct Event;

// A channel's class B, C and D modes and modes of no known class, ascending by character;
// flag modes map to the empty text.
using ChannelSettings = std::map<char32_t, std::string>;

// Folded channel name to its members. The channels' tables stay where they are while the index
// changes (the index by nickname points at them).
using MemberIndex = std::unordered_map<std::string, ChannelMembers>;

// A mode string's texts: the mode text first, then its arguments.
using ModeWords = std::span<const std::string_view>;

struct MemberChange {
  char32_t mode = 0;
  bool granted = false;
  std::string nickname;
  friend bool operator==(const MemberChange&, const MemberChange&) = default;
};

struct ListChange {
  char32_t mode = 0;
  bool added = false;
  std::string mask;
  friend bool operator==(const ListChange&, const ListChange&) = default;
};

struct ExtBan {
  std::string prefix;
  std::string types;
  friend bool operator==(const ExtBan&, const ExtBan&) = default;
};

// The server's BOT mode: not announced, announced without a character, or with one.
struct BotMode {
  bool announced = false;
  std::optional<char32_t> mode;
  friend bool operator==(const BotMode&, const BotMode&) = default;
};

class ChannelModes {
 public:
  std::vector<PrefixMode> prefixes = PrefixMode::defaults();
  std::string lists = ModeSupport{}.lists;
  std::string argument_always = ModeSupport{}.argument_always;
  std::string argument_when_set = ModeSupport{}.argument_when_set;
  std::string flags = ModeSupport{}.flags;
  std::optional<ExtBan> extban;
  BotMode bot_mode;
  std::uint32_t per_line = ModeSupport{}.per_line;

  // ISUPPORT PREFIX, e.g. "(qaohv)~&@%+"; a value of the wrong shape changes nothing.
  void set_prefixes(std::string_view value);
  // ISUPPORT CHANMODES "A,B,C,D"; fewer than three groups change nothing.
  void set_arguments(std::string_view value);

  [[nodiscard]] std::vector<MemberChange> member_changes(ModeWords words) const;
  [[nodiscard]] std::vector<ListChange> list_changes(ModeWords words) const;
  // Applies a mode text with its arguments to `settings`; false (and nothing changed) when there
  // is no mode text, or, not lenient, when a letter lacks its argument. A letter whose argument
  // is longer than max_name_bytes, or that would add a setting beyond max_channel_settings, is
  // passed over.
  bool apply_settings(ChannelSettings& settings, ModeWords words, bool lenient) const;

  [[nodiscard]] std::optional<Mute> mute() const;
  [[nodiscard]] ModeSupport support() const;
  // One entry of a names reply ("@+alice!ali@host"); nothing without a nickname.
  [[nodiscard]] std::optional<Member> member(std::string_view entry) const;
  // A well-known service nickname, while the server announces no bot mode.
  [[nodiscard]] bool known_service(std::string_view nickname) const;
  // The channel part of a message target: without leading prefix symbols, when it then begins
  // with "#" or "&".
  [[nodiscard]] std::optional<std::string_view> channel_of(std::string_view target) const;
  // The target without its leading prefix symbols.
  [[nodiscard]] std::string_view strip_prefixes(std::string_view target) const;
  // The first prefix mode with this symbol; null when there is none.
  [[nodiscard]] const PrefixMode* prefix_of(char32_t symbol) const;

  friend bool operator==(const ChannelModes&, const ChannelModes&) = default;
};

// One setting per entry, ascending by mode character.
[[nodiscard]] std::vector<ModeSetting> mode_settings(const ChannelSettings& settings);

// Renames a member in every channel of the index that holds the old nickname; answers the
// index's charge afterwards less its charge before (see held_bytes.hpp).
std::ptrdiff_t rename_member(MemberIndex& index, const Casemapping& casemapping, std::string_view old_nickname,
                             std::string_view new_nickname);

// Renames a member in one channel's members, keyed `old_key` there (when it is not, nothing
// changes); answers the charge afterwards less the charge before.
std::ptrdiff_t rename_in_channel(ChannelMembers& members, const std::string& old_key, const std::string& new_key,
                                 std::string_view new_nickname);

// Keeps the names lists still arriving in step with a member event about to be sent; they grow
// by at most `room` bytes.
void amend(PendingNames& pending, const Casemapping& casemapping, const Event& event,
           std::size_t room = static_cast<std::size_t>(-1));

}  // namespace kivo_core::irc
