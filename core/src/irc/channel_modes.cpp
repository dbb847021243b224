/*
 * Separates status prefixes from names in message targets and member entries by means of the
 * prefixes table, recognises service nicknames, lists channel settings and moves member index
 * entries on a nickname change. A channel target goes through strip_prefixes, while member walks
 * the prefixes itself because it has to record the mode behind each one.
 */
#include "irc/channel_modes.hpp"

#include "irc/event.hpp"

#include <algorithm>
#include <array>

namespace kivo_core::irc {

// --- to be completed: mode walks, ISUPPORT setters, mute, support, amend ---------------------

void ChannelModes::set_prefixes(std::string_view /*value*/) {}
void ChannelModes::set_arguments(std::string_view /*value*/) {}
std::vector<MemberChange> ChannelModes::member_changes(ModeWords /*words*/) const { return {}; }
std::vector<ListChange> ChannelModes::list_changes(ModeWords /*words*/) const { return {}; }
bool ChannelModes::apply_settings(ChannelSettings& /*settings*/, ModeWords /*words*/, bool /*lenient*/) const {
  return false;
}
std::optional<Mute> ChannelModes::mute() const { return std::nullopt; }
ModeSupport ChannelModes::support() const {
  return ModeSupport{lists, argument_always, argument_when_set, flags, per_line};
}
void amend(PendingNames& /*pending*/, const Casemapping& /*casemapping*/, const Event& /*event*/) {}

// --- names, services, targets ------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 13> service_names = {"BotServ",  "ChanServ", "HostServ", "MemoServ", "NickServ",
                                                           "OperServ", "StatServ", "InfoServ", "HelpServ", "AuthServ",
                                                           "SaslServ", "RootServ", "GroupServ"};

// Folds only A to Z, independent of locale and of the server's casemapping.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// With '@' and '+' in the table, "@+#kivo" gives "#kivo". The result is a view into `target`, so
// it must not outlive that text.
std::string_view ChannelModes::strip_prefixes(std::string_view target) const {
  std::size_t i = 0;
  // Table values are compared with an unsigned byte; a plain char may be negative from 0x80 up and
  // would then miss its prefix.
  while (i < target.size() && std::any_of(prefixes.begin(), prefixes.end(), [&](const PrefixMode& p) {
           return p.prefix == static_cast<unsigned char>(target[i]);
         }))
    ++i;
  return target.substr(i);
}

// The channel comes back without its prefixes, and a target that consists of prefixes alone gives
// none.
std::optional<std::string_view> ChannelModes::channel_of(std::string_view target) const {
  const auto rest = strip_prefixes(target);
  if (!rest.empty() && (rest.front() == '#' || rest.front() == '&')) return rest;
  return std::nullopt;
}

// The name list is only a fallback: once bot mode is announced, a name such as "NickServ" no
// longer counts by itself.
bool ChannelModes::known_service(std::string_view nickname) const {
  if (bot_mode.announced) return false;
  return std::any_of(service_names.begin(), service_names.end(),
                     [&](std::string_view name) { return ascii_iequal(name, nickname); });
}

// With '@' mapped to o and '+' to v, "@+kim!k@host" gives modes "ov", nickname "kim", user "k" and
// host "host". Without a '!' the whole rest is the nickname and user and host are left untouched;
// an entry with no nickname, such as "@", gives none.
std::optional<Member> ChannelModes::member(std::string_view entry) const {
  Member m;
  std::size_t i = 0;
  while (i < entry.size()) {
    const auto it = std::find_if(prefixes.begin(), prefixes.end(),
                                 [&](const PrefixMode& p) { return p.prefix == static_cast<unsigned char>(entry[i]); });
    if (it == prefixes.end()) break;
    m.modes.push_back(static_cast<char>(it->mode));
    ++i;
  }
  const auto rest = entry.substr(i);
  const auto bang = rest.find('!');
  m.nickname = std::string(rest.substr(0, bang));
  if (bang != std::string_view::npos) {
    const auto user_host = rest.substr(bang + 1);
    const auto at = user_host.find('@');
    m.user = std::string(user_host.substr(0, at));
    if (at != std::string_view::npos) m.host = std::string(user_host.substr(at + 1));
  }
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

void rename_member(MemberIndex& index, const Casemapping& casemapping, std::string_view old_nickname,
                   std::string_view new_nickname) {
  const auto old_key = casemapping.fold(old_nickname);
  std::string new_key;
  for (auto& channel : index) {
    auto& members = channel.second;
    // The old key goes before the new one is inserted: a change of case only, "Kim" to "kim",
    // folds to the same key, and erasing afterwards would remove the member. Channels without the
    // old nickname are skipped.
    if (members.erase(old_key) == 0) continue;
    // Folded once, at the first channel that holds the member, and reused for the others.
    if (new_key.empty()) new_key = casemapping.fold(new_nickname);
    members.insert_or_assign(new_key, std::string(new_nickname));
  }
}

}  // namespace kivo_core::irc
