/*
 * Reads IRC mode strings, names entries and message targets by the rules a server announced, and
 * keeps member tables in step with events about members. set_prefixes and set_arguments fill the
 * letter classes; class_of sorts a mode letter by them, and the class decides whether the letter
 * uses up an argument. member_changes, list_changes and apply_settings share one walk over the
 * letters with one cursor over the arguments, so a wrong class for one letter shifts the arguments
 * of those after it. The server's values must therefore be in place before its mode strings are
 * read.
 */
#include "irc/session/channel_modes.hpp"
#include "irc/protocol/text.hpp"

#include "base/utf8.hpp"
#include "irc/protocol/event.hpp"
#include "irc/session/held_bytes.hpp"
#include "irc/session/server_bounds.hpp"

#include <algorithm>
#include <array>

namespace kivo_core::irc {

namespace {

// The character at `pos` and its length in bytes; an ASCII byte takes the short road.
struct Char {
  char32_t c;
  std::size_t length;
};
Char char_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {byte, 1};
  const auto d = utf8::decode(text, pos);
  return {d.code_point, d.length};
}

// Whether the character occurs in `text`. An ASCII character never occurs inside a multi-byte
// sequence, so a byte search serves for it.
bool has_char(std::string_view text, char32_t c) {
  if (c < 0x80) return text.find(static_cast<char>(c)) != std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = char_at(text, pos);
    if (ch.c == c) return true;
    pos += ch.length;
  }
  return false;
}

std::vector<char32_t> chars_of(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = char_at(text, pos);
    out.push_back(ch.c);
    pos += ch.length;
  }
  return out;
}

// The first three classes take an argument both when added and when removed, when_set only when
// added. Flags and letters the server never listed both end up as other, which takes none.
enum class ModeClass { prefix, list, always, when_set, other };

// The arguments of a mode text, taken from the front one at a time.
class Arguments {
 public:
  explicit Arguments(ModeWords words) : words_(words) {}
  [[nodiscard]] bool left() const { return next_ < words_.size(); }
  // Does not check the range: callers ask left() first.
  std::string_view take() { return words_[next_++]; }

 private:
  ModeWords words_;
  // Word 0 is the mode text itself, so the arguments start at 1.
  std::size_t next_ = 1;
};

// Walks the mode text (the first word) and calls `letter(c, adding)` for every mode letter; the
// walk stops when it answers false.
template <class F>
void walk(std::string_view text, F&& letter) {
  // Letters before any sign count as added: "o" reads like "+o". A sign holds until the next one,
  // so "+o-vh" adds o and removes v and h.
  bool adding = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = char_at(text, pos);
    pos += ch.length;
    if (ch.c == U'+') {
      adding = true;
    } else if (ch.c == U'-') {
      adding = false;
    } else if (!letter(ch.c, adding)) {
      return;
    }
  }
}

}  // namespace

namespace {

// The order settles letters listed twice: a prefix mode wins over the lists, so a q that is both
// in PREFIX and among the list modes is read as a change to a member.
ModeClass class_of(const ChannelModes& m, char32_t c) {
  if (std::any_of(m.prefixes.begin(), m.prefixes.end(), [&](const PrefixMode& p) { return p.mode == c; }))
    return ModeClass::prefix;
  if (has_char(m.lists, c)) return ModeClass::list;
  if (has_char(m.argument_always, c)) return ModeClass::always;
  if (has_char(m.argument_when_set, c)) return ModeClass::when_set;
  return ModeClass::other;
}

bool takes_argument(ModeClass k, bool adding) {
  return k == ModeClass::prefix || k == ModeClass::list || k == ModeClass::always ||
         (k == ModeClass::when_set && adding);
}

}  // namespace

void ChannelModes::set_prefixes(std::string_view value) {
  if (value.empty() || value.front() != '(') return;
  const auto close = value.find(')', 1);
  if (close == std::string_view::npos) return;
  // For "(ov)@+" the closing bracket is at 3, so the letters are the 2 bytes from 1, "ov", and the
  // symbols are "@+".
  const auto letters = chars_of(value.substr(1, close - 1));
  const auto symbols = chars_of(value.substr(close + 1));
  std::vector<PrefixMode> pairs;
  // With unequal counts the surplus is dropped: "(ohv)@%" gives o with @ and h with %, and v is no
  // prefix mode. An empty "()" clears the prefixes.
  const auto n = std::min(letters.size(), symbols.size());
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.push_back(PrefixMode{letters[i], symbols[i]});
  prefixes = std::move(pairs);
}

void ChannelModes::set_arguments(std::string_view value) {
  const auto first = value.find(',');
  if (first == std::string_view::npos) return;
  const auto second = value.find(',', first + 1);
  if (second == std::string_view::npos) return;
  const auto third = value.find(',', second + 1);
  // Nothing is assigned before both commas are found, so a short value leaves all four groups as
  // they were. For "b,k,l,imn" the commas are at 1, 3 and 5, giving "b", "k", "l" and "imn".
  lists = std::string(value.substr(0, first));
  argument_always = std::string(value.substr(first + 1, second - first - 1));
  if (third == std::string_view::npos) {
    argument_when_set = std::string(value.substr(second + 1));
    // Three groups are accepted as a server without flags; the old flags must not outlive the new
    // value.
    flags.clear();
    return;
  }
  argument_when_set = std::string(value.substr(second + 1, third - second - 1));
  // Groups after the fourth are cut off here rather than ending up in the flags.
  const auto fourth = value.find(',', third + 1);
  flags = std::string(value.substr(third + 1, fourth == std::string_view::npos ? std::string_view::npos
                                                                                  : fourth - third - 1));
}

std::vector<MemberChange> ChannelModes::member_changes(ModeWords words) const {
  std::vector<MemberChange> out;
  if (words.empty()) return out;
  Arguments args(words);
  walk(words.front(), [&](char32_t c, bool adding) {
    const auto k = class_of(*this, c);
    if (!takes_argument(k, adding) || !args.left()) return true;
    // The argument is taken for every class that has one, not just for prefix modes. In "+bo mask
    // alice" the b uses up "mask", and only so does o get "alice".
    const auto argument = args.take();
    if (k == ModeClass::prefix) out.push_back(MemberChange{c, adding, std::string(argument)});
    return true;
  });
  return out;
}

std::vector<ListChange> ChannelModes::list_changes(ModeWords words) const {
  std::vector<ListChange> out;
  if (words.empty()) return out;
  Arguments args(words);
  walk(words.front(), [&](char32_t c, bool adding) {
    const auto k = class_of(*this, c);
    if (!takes_argument(k, adding)) return true;
    // A list letter without a mask changes nothing and ends the walk. No later letter could yield
    // a change either, since the arguments are already used up.
    if (!args.left()) return k != ModeClass::list;
    const auto argument = args.take();
    if (k == ModeClass::list) out.push_back(ListChange{c, adding, std::string(argument)});
    return true;
  });
  return out;
}

bool ChannelModes::apply_settings(ChannelSettings& settings, ModeWords words, bool lenient) const {
  if (words.empty()) return false;
  // Work goes into a copy, so a strict failure halfway through the text leaves the caller's
  // settings untouched.
  ChannelSettings copy = settings;
  Arguments args(words);
  bool failed = false;
  walk(words.front(), [&](char32_t c, bool adding) {
    const auto k = class_of(*this, c);
    const auto set = [&](std::string_view argument) {
      if (!adding) {
        // Removal ignores the argument: "-k anything" erases k whatever key was stored.
        copy.erase(c);
      } else if (argument.size() <= max_name_bytes && (copy.size() < max_channel_settings || copy.contains(c))) {
        copy.insert_or_assign(c, std::string(argument));
      }
    };
    if (!takes_argument(k, adding)) {
      set({});
      return true;
    }
    if (!args.left() && !lenient) {
      // The flag carries the failure out of the lambda, because walk itself returns nothing.
      // Prefix and list letters count here too: a strict "+b" without a mask fails as a whole.
      failed = true;
      return false;
    }
    // Members and list entries are not settings, but their arguments must be used up: "+ok alice
    // key" has to store "key" for k, not "alice". Below, a lenient read stores the empty text for
    // a missing argument, so "+kl key" gives k "key" and l "".
    if (k == ModeClass::prefix || k == ModeClass::list) {
      if (args.left()) args.take();
      return true;
    }
    set(args.left() ? args.take() : std::string_view{});
    return true;
  });
  if (failed) return false;
  settings = std::move(copy);
  return true;
}

// Picks how to silence someone, in order of preference: a q list of its own, then an extended ban
// through b with "m:" or "~q:". Nothing is returned when the server announced none of these.
std::optional<Mute> ChannelModes::mute() const {
  // Where q is a prefix mode it gives a member a rank, so it must not be used as a mute even if
  // the lists name it too.
  const bool q_is_prefix =
    std::any_of(prefixes.begin(), prefixes.end(), [](const PrefixMode& p) { return p.mode == U'q'; });
  if (has_char(lists, U'q') && !q_is_prefix) return Mute{U'q', ""};
  if (!extban) return std::nullopt;
  if (extban->prefix.empty() && has_char(extban->types, U'm')) return Mute{U'b', "m:"};
  if (extban->prefix == "~" && has_char(extban->types, U'q')) return Mute{U'b', "~q:"};
  return std::nullopt;
}

ModeSupport ChannelModes::support() const {
  return ModeSupport{lists, argument_always, argument_when_set, flags, per_line};
}

// --- the member lists still arriving ----------------------------------------------------------

void amend(PendingNames& pending, const Casemapping& casemapping, const Event& event, std::size_t room) {
  if (pending.empty()) return;
  // The limit has to be set before the event is applied, because a join, an update or a longer
  // nickname can make the lists grow.
  pending.set_room(room);
  if (const auto* e = event.get_if<events::MemberJoined>()) {
    (void)pending.add(casemapping.fold(e->channel), e->member, casemapping);
  } else if (const auto* e = event.get_if<events::MemberUpdates>()) {
    pending.update(e->updates, casemapping);
  } else if (const auto* e = event.get_if<events::MemberLeft>()) {
    pending.remove(casemapping.fold(e->channel), casemapping.fold(e->nickname));
  } else if (const auto* e = event.get_if<events::MemberKicked>()) {
    pending.remove(casemapping.fold(e->channel), casemapping.fold(e->nickname));
  } else if (const auto* e = event.get_if<events::MemberQuit>()) {
    pending.remove_everywhere(casemapping.fold(e->nickname));
  } else if (const auto* e = event.get_if<events::MemberRenamed>()) {
    // The old name is passed folded, as the key to look for; the new one goes in as written, with
    // the casemapping beside it.
    pending.rename(casemapping.fold(e->nickname), e->new_nickname, casemapping);
  } else if (const auto* e = event.get_if<events::MemberMode>()) {
    pending.set_mode(casemapping.fold(e->channel), casemapping.fold(e->nickname), e->mode, e->granted);
  }
}

// --- names, services, targets ------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 13> service_names = {"BotServ",  "ChanServ", "HostServ", "MemoServ", "NickServ",
                                                           "OperServ", "StatServ", "InfoServ", "HelpServ", "AuthServ",
                                                           "SaslServ", "RootServ", "GroupServ"};


}  // namespace

// The pointer leads into `prefixes` and dangles once that vector is changed or the object goes
// away.
const PrefixMode* ChannelModes::prefix_of(char32_t symbol) const {
  const auto it =
    std::find_if(prefixes.begin(), prefixes.end(), [&](const PrefixMode& p) { return p.prefix == symbol; });
  return it == prefixes.end() ? nullptr : &*it;
}

// With @ and + as symbols, "@+#chan" stops at 2 and gives "#chan". The result is a view into
// `target` and lives no longer than its text.
std::string_view ChannelModes::strip_prefixes(std::string_view target) const {
  std::size_t i = 0;
  while (i < target.size()) {
    const auto ch = char_at(target, i);
    if (prefix_of(ch.c) == nullptr) break;
    i += ch.length;
  }
  return target.substr(i);
}

std::optional<std::string_view> ChannelModes::channel_of(std::string_view target) const {
  const auto rest = strip_prefixes(target);
  if (!rest.empty() && (rest.front() == '#' || rest.front() == '&')) return rest;
  return std::nullopt;
}

bool ChannelModes::known_service(std::string_view nickname) const {
  // Once the server announces a bot mode, the list of names is no longer used as a guess.
  if (bot_mode.announced) return false;
  return std::any_of(service_names.begin(), service_names.end(),
                     [&](std::string_view name) { return ascii_iequal(name, nickname); });
}

std::optional<Member> ChannelModes::member(std::string_view entry) const {
  Member m;
  std::size_t i = 0;
  while (i < entry.size()) {
    const auto ch = char_at(entry, i);
    const auto* p = prefix_of(ch.c);
    if (p == nullptr) break;
    // The mode letter is stored, not the symbol: "@+alice" gives the modes "ov" when @ stands for
    // o and + for v.
    utf8::append(m.modes, p->mode);
    i += ch.length;
  }
  const auto rest = entry.substr(i);
  const auto bang = rest.find('!');
  // Without a "!" `bang` is npos, and substr then takes the whole rest as the nickname. The same
  // holds for the user when there is no "@".
  m.nickname = std::string(rest.substr(0, bang));
  if (bang != std::string_view::npos) {
    const auto user_host = rest.substr(bang + 1);
    const auto at = user_host.find('@');
    m.user = std::string(user_host.substr(0, at));
    if (at != std::string_view::npos) m.host = std::string(user_host.substr(at + 1));
  }
  // An entry of symbols alone, or one that begins with "!" after them, names nobody.
  if (m.nickname.empty()) return std::nullopt;
  m.bot = known_service(m.nickname);
  return m;
}

std::vector<ModeSetting> mode_settings(const ChannelSettings& settings) {
  std::vector<ModeSetting> out;
  out.reserve(settings.size());
  for (const auto& entry : settings) out.push_back(ModeSetting{entry.first, entry.second});
  return out;
}

std::ptrdiff_t rename_in_channel(ChannelMembers& members, const std::string& old_key, const std::string& new_key,
                                 std::string_view new_nickname) {
  // The charges are made signed before they are subtracted, as a shorter nickname gives a negative
  // difference.
  const auto signed_charge = [](std::string_view key, std::string_view value) {
    return static_cast<std::ptrdiff_t>(charge(key, value));
  };
  const auto old = members.find(old_key);
  if (old == members.end()) return 0;
  // The charge is read before the erase, which makes `old` invalid.
  std::ptrdiff_t delta = -signed_charge(old->first, old->second);
  // The old entry goes before the new key is looked up. When only the case changes, as from
  // "alice" to "Alice", both keys are equal, and the lookup would otherwise find the old entry and
  // subtract its charge twice.
  members.erase(old);
  if (const auto replaced = members.find(new_key); replaced != members.end())
    delta -= signed_charge(replaced->first, replaced->second);
  // An entry already under the new key is overwritten; its charge was taken off above, so the
  // total stays exact.
  members.insert_or_assign(new_key, std::string(new_nickname));
  return delta + signed_charge(new_key, new_nickname);
}

std::ptrdiff_t rename_member(MemberIndex& index, const Casemapping& casemapping, std::string_view old_nickname,
                             std::string_view new_nickname) {
  const auto old_key = casemapping.fold(old_nickname);
  const auto new_key = casemapping.fold(new_nickname);
  std::ptrdiff_t delta = 0;
  // Channels that do not hold the old key add 0. No channel is added or removed here, so the loop
  // over the index stays valid.
  for (auto& channel : index) delta += rename_in_channel(channel.second, old_key, new_key, new_nickname);
  return delta;
}

}  // namespace kivo_core::irc
