// The commands that act on channels and on the own user through a server's live session:
// joining and leaving, nickname and real name, topics, modes, kicks and WHOIS. Each checks its
// arguments, puts one line on the session's queue and answers once the session task has
// written or refused it; what the server answers arrives later as session events.
//
// Every body looks the live session up before it looks at its other arguments, so a server
// without one answers "Server is not connected." whatever the arguments are.

#include "base/secret_buffer.hpp"
#include "base/unicode_space.hpp"
#include "commands/session_answers.hpp"
#include "commands/session_groups.hpp"
#include "connection/connection.hpp"
#include "dispatch/registry.hpp"
#include "irc/session/session.hpp"
#include "irc/protocol/text.hpp"
#include "profile/sentences.hpp"
#include "servers/text_rules.hpp"
#include "state/app.hpp"
#include "state/live_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::commands {

namespace {

using kivo_core::irc::valid_atom;
using kivo_core::irc::valid_channel;
using kivo_core::irc::valid_nickname;
using kivo_core::lib::Awaitable;
using kivo_core::TextError;

bool holds_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

// "{command} {first}", then " :{last}" when `last` is not empty.
std::string with_reason(std::string_view command, std::string_view first, std::string_view last) {
  std::string line(command);
  line.append(" ").append(first);
  if (!last.empty()) line.append(" :").append(last);
  return line;
}

// What one command writes: its line, and the channel the session must have joined first.
struct Line {
  std::string text;
  std::optional<std::string> joined;
};
using Checked = kivo_core::Result<Line, TextError>;

Checked refused(std::string_view sentence) { return TextError::of(std::string(sentence)); }

// The argument rules of each command and the line it builds from the arguments unchanged.
Checked part_line(const Args& args) {
  const std::string& channel = args.text("channel");
  const std::string& reason = args.text("reason");
  if (!valid_channel(channel) || holds_line_break(reason)) return refused("Enter a valid channel and leave message.");
  return Line{with_reason("PART", channel, reason), channel};
}

Checked nick_line(const Args& args) {
  const std::string& nickname = args.text("nickname");
  if (!valid_nickname(nickname)) return refused("Enter one valid nickname.");
  return Line{"NICK " + nickname, std::nullopt};
}

Checked whois_line(const Args& args) {
  const std::string& nickname = args.text("nickname");
  if (!valid_nickname(nickname)) return refused("Enter one valid nickname.");
  return Line{"WHOIS " + nickname + " " + nickname, std::nullopt};
}

Checked topic_line(const Args& args) {
  const std::string& channel = args.text("channel");
  const std::optional<std::string> topic = args.optional_text("topic");
  if (!valid_channel(channel) || (topic && holds_line_break(*topic))) return refused("Enter a valid channel and topic.");
  // No topic asks the server for it; an empty one clears it.
  return Line{topic ? "TOPIC " + channel + " :" + *topic : "TOPIC " + channel, std::nullopt};
}

Checked mode_line(const Args& args) {
  const std::string& target = args.text("target");
  const std::string& change = args.text("change");
  const bool target_ok = valid_atom(target) && target.front() != ':';
  const bool change_ok = !kivo_core::unicode_space::blank(change) && change.front() != ':' &&
                         kivo_core::servers::text::no_control(change);
  if (!target_ok || !change_ok) return refused("Enter a valid target and mode change.");
  return Line{"MODE " + target + " " + change, std::nullopt};
}

Checked kick_line(const Args& args) {
  const std::string& channel = args.text("channel");
  const std::string& nickname = args.text("nickname");
  const std::string& reason = args.text("reason");
  if (!valid_channel(channel) || !valid_nickname(nickname) || holds_line_break(reason))
    return refused("Enter a valid channel, nickname and reason.");
  return Line{with_reason("KICK", channel + " " + nickname, reason), std::nullopt};
}

// The common shape: the live session first, then the arguments, then the one line.
template <Checked (*check)(const Args&)>
Awaitable<Answer> send_checked(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  const Checked line = check(args);
  if (!line) co_return line.error();
  co_return written_or_refused(co_await session->send_line(line->text, line->joined));
}

Awaitable<Answer> set_realname(Args args, App& app) {
  auto session = live_session(app.sessions, args.integer("id"));
  if (!session) co_return session.error();
  const std::string& realname = args.text("realname");
  if (kivo_core::unicode_space::blank(realname) || holds_line_break(realname))
    co_return failure("Enter a real name on one line.");
  const std::string line = "SETNAME :" + realname;
  co_return written_or_refused(
      co_await session->send_requiring(line, "setname", "This server does not support changing the real name."));
}

Awaitable<Answer> join_channel(Args args, App& app) {
  std::shared_ptr<kivo_core::connection::Connection> connection;
  {
    auto sessions = lock_sessions(app.sessions);
    if (!sessions) co_return sessions.error();
    const auto entry = (*sessions)->find(args.integer("id"));
    if (entry == (*sessions)->end() || !entry->second.connection) co_return failure(std::string(server_not_connected));
    connection = entry->second.connection;
  }
  // The key goes straight into a buffer that is erased when released; the connection keeps it
  // pending until the server accepts or refuses the channel.
  kivo_core::SecretBuffer key(args.text("key"));
  co_return written_or_refused(co_await connection->join(args.text("channel"), std::move(key)));
}

}  // namespace

void register_channel_commands(Registry& registry) {
  registry.async("join_channel", join_channel);
  registry.async("part_channel", send_checked<part_line>);
  registry.async("change_nickname", send_checked<nick_line>);
  registry.async("set_realname", set_realname);
  registry.async("set_topic", send_checked<topic_line>);
  registry.async("set_mode", send_checked<mode_line>);
  registry.async("kick_member", send_checked<kick_line>);
  registry.async("whois", send_checked<whois_line>);
}

}  // namespace kivo_desktop::commands
