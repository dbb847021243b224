/*
 * Turns a session event into history text by visiting its variant with Lines, where an overload
 * exists for each kind of event that gives text and a template answers for the rest. Events about
 * one channel give one line there, quits and renames one for each channel concerned, and the loss
 * or end of the connection one for the console. The state is only read, to find those channels and
 * the own old nickname.
 */
#include "journal/lines.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string_view>

namespace kivo_core::journal {

namespace ev = irc::events;

namespace {

// The arrows are spelled as UTF-8 bytes, so they do not depend on the source encoding the compiler
// assumes.
constexpr std::string_view arrow_in = "\xe2\x86\x92";   // U+2192
constexpr std::string_view arrow_out = "\xe2\x86\x90";  // U+2190

// Concatenates the texts.
template <class... Texts>
std::string join(const Texts&... texts) {
  std::string out;
  // Summing the lengths first means the appends never have to grow the string.
  out.reserve((std::string_view(texts).size() + ...));
  (out.append(std::string_view(texts)), ...);
  return out;
}

// " (reason)", or nothing for an empty reason.
std::string reason_suffix(std::string_view reason) {
  if (reason.empty()) return {};
  return join(" (", reason, ")");
}

// " (user@host)" when both are known.
std::string address_suffix(const irc::Member& member) {
  // With only one of the two known, the text would read like " (user@)", so it is left out
  // altogether.
  if (member.user.empty() || member.host.empty()) return {};
  return join(" (", member.user, "@", member.host, ")");
}

template <class N>
std::string decimal(N value) {
  // The longest 64-bit integer takes 20 characters, sign included. to_chars writes no terminating
  // zero, so the returned end pointer bounds the text.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// The channels of the state that list `nickname`, or that the session named in `listed`.
std::vector<std::string_view> channels_listing(const ConnectionState& state, std::string_view nickname,
                                               const std::vector<std::string>& listed) {
  // Walking the state's channels, not `listed`, adds each entry once even when both tests hold,
  // and skips listed names the state does not have. The views point into the state, so they are
  // good only while its channels stay unchanged.
  const Casemapping cm = state.casemapping;
  std::vector<std::string_view> found;
  for (const auto& entry : state.channels) {
    const bool member = std::any_of(entry.members.begin(), entry.members.end(),
                                    [&](const irc::Member& m) { return cm.equal(m.nickname, nickname); });
    const bool named = member || std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
                         return cm.equal(entry.name, name);
                       });
    if (member || named) found.push_back(entry.name);
  }
  return found;
}

struct Lines {
  const ConnectionState& state;

  using Out = std::vector<HistoryLine>;

  // Buffer names arrive as views into the event or the state and are copied here, so the lines
  // outlive both.
  static Out one(std::string_view buffer, std::string text) {
    Out out;
    out.push_back(HistoryLine{std::string(buffer), std::move(text)});
    return out;
  }
  // No buffers give no lines: a quit by someone found in no channel leaves no trace in history.
  static Out each(const std::vector<std::string_view>& buffers, const std::string& text) {
    Out out;
    out.reserve(buffers.size());
    for (auto buffer : buffers) out.push_back(HistoryLine{std::string(buffer), text});
    return out;
  }

  Out operator()(const ev::MemberJoined& e) const {
    return one(e.channel,
               join(arrow_in, " ", e.member.nickname, address_suffix(e.member), " has joined ", e.channel));
  }
  Out operator()(const ev::MemberLeft& e) const {
    return one(e.channel, join(arrow_out, " ", e.nickname, " has left ", e.channel, reason_suffix(e.reason)));
  }
  Out operator()(const ev::MemberKicked& e) const {
    return one(e.channel,
               join(arrow_out, " ", e.nickname, " was kicked by ", e.by, reason_suffix(e.reason)));
  }
  Out operator()(const ev::Kicked& e) const {
    return one(e.channel, join(arrow_out, " You were kicked from ", e.channel, " by ", e.by,
                               reason_suffix(e.reason)));
  }
  Out operator()(const ev::MemberQuit& e) const {
    return each(channels_listing(state, e.nickname, e.listed_channels),
                join(arrow_out, " ", e.nickname, " has quit", reason_suffix(e.reason)));
  }
  Out operator()(const ev::MemberRenamed& e) const {
    return each(channels_listing(state, e.nickname, e.listed_channels),
                join(e.nickname, " is now known as ", e.new_nickname));
  }
  // The own nickname concerns every channel in the state, so no member list is searched. The event
  // carries just the new nickname; the old one is still in the state.
  Out operator()(const ev::NicknameChanged& e) const {
    const std::string text = join(state.nickname, " is now known as ", e.nickname);
    Out out;
    out.reserve(state.channels.size());
    for (const auto& entry : state.channels) out.push_back(HistoryLine{entry.name, text});
    return out;
  }
  Out operator()(const ev::ChannelMode& e) const {
    return one(e.channel, join(e.nickname, " sets mode ", e.change));
  }
  Out operator()(const ev::Reconnecting& e) const {
    // Reason "timeout", delay 5 and attempt 2 give "Connection lost (timeout); reconnecting in 5
    // s, attempt 2."
    return one("*", join("Connection lost", reason_suffix(e.reason), "; reconnecting in ",
                         decimal(e.delay_seconds), " s, attempt ", decimal(e.attempt), "."));
  }
  Out operator()(const ev::Disconnected& e) const {
    // This reason is already a whole sentence; wrapped, it would read "Disconnected
    // (Disconnected.)."
    if (e.reason == "Disconnected.") return one("*", e.reason);
    return one("*", join("Disconnected", reason_suffix(e.reason), "."));
  }
  // An exact overload above wins over this template. A new event type therefore compiles without
  // one and gives no line until it gets its own.
  template <class Other>
  Out operator()(const Other&) const {
    return {};
  }
};

}  // namespace

std::vector<HistoryLine> lines(const ConnectionState& state, const irc::Event& event) {
  return std::visit(Lines{state}, event.kind);
}

std::ostream& operator<<(std::ostream& os, const HistoryLine& line) {
  return os << '[' << line.buffer << "] " << line.text;
}

}  // namespace kivo_core::journal
