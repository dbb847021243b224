/*
 * Turns one slash command, written by the user to run on connect, into an action: a raw IRC line,
 * a change of the user's own modes, or a delay. Otherwise it gives an error text to show. The
 * command name is lowered and checked against the refused names first, then against the commands
 * that need their own form. A name that matches none of these is sent as a raw command in upper
 * case.
 */
#include "on_connect.hpp"

#include "base/unicode_space.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kivo_core::on_connect {

namespace {

using unicode_space::trim;
using unicode_space::trim_end;
using unicode_space::trim_start;

// Entries must be in lower case, because parse() lowers the typed name before it looks here.
constexpr std::array<std::string_view, 14> refused_names{
    "me",    "ame",    "list",   "quit",    "ctcp",    "keyx",     "clear",
    "ignore", "setkey", "delkey", "showkey", "notice+", "unignore", "disconnect",
};

// Changes ASCII letters alone, so the result does not depend on the locale and the bytes of
// multi-byte characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Result<OnConnectAction, TextError> error(std::string text) { return TextError::of(std::move(text)); }

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

// "COMMAND {first} :{rest}" when the arguments hold a space, else "COMMAND {arguments}".
Raw with_trailing(std::string_view command, std::string_view args) {
  // "#a new topic" with TOPIC gives "TOPIC #a :new topic"; the colon lets the last parameter hold
  // spaces.
  const std::size_t space = args.find(' ');
  if (space == std::string_view::npos) return {cat({command, " ", args})};
  return {cat({command, " ", args.substr(0, space), " :", trim_start(args.substr(space + 1))})};
}

Result<OnConnectAction, TextError> message(std::string_view command, std::string_view name, std::string_view args) {
  const std::size_t space = args.find(' ');
  if (space != std::string_view::npos) {
    // Unlike with_trailing(), a target followed by nothing but white space is an error here, so no
    // empty message is sent.
    const std::string_view text = trim_start(args.substr(space + 1));
    if (!text.empty()) return OnConnectAction(Raw{cat({command, " ", args.substr(0, space), " :", text})});
  }
  return error(cat({"/", name, " needs a target and a message."}));
}

Raw kick(std::string_view args) {
  // At most three pieces split at spaces; the third keeps its own spaces.
  const std::size_t first = args.find(' ');
  // When there is no first space there is no second either, and the whole argument goes out as it
  // is.
  const std::size_t second = first == std::string_view::npos ? first : args.find(' ', first + 1);
  if (second != std::string_view::npos) {
    const std::string_view reason = args.substr(second + 1);
    // "#a bob too loud" becomes "KICK #a bob :too loud", while a blank reason falls through to the
    // plain form, without a colon.
    if (!unicode_space::blank(reason))
      return {cat({"KICK ", args.substr(0, first), " ", args.substr(first + 1, second - first - 1), " :",
                   trim_start(reason)})};
  }
  return {cat({"KICK ", trim_end(args)})};
}

// A decimal unsigned integer with an optional leading "+"; nothing past 60 matters.
bool read_seconds(std::string_view text, std::uint32_t& seconds) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // The cap keeps a long run of digits from overflowing: the product never passes 10009, and a
    // value that reaches 1000 stays there, still far above the limit of 60.
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 1000);
  }
  seconds = value;
  return true;
}

}  // namespace

Result<OnConnectAction, TextError> parse(std::string_view entry) {
  if (entry.empty() || entry.front() != '/') return error("Start each command with /.");
  const std::string_view body = entry.substr(1);
  const std::size_t space = body.find(' ');
  // Without a space the position is npos, and substr() then takes the whole body as the name.
  const std::string name = ascii_lower(body.substr(0, space));
  const std::string_view args = space == std::string_view::npos ? std::string_view{} : trim_start(body.substr(space + 1));

  // This has to come before the fallback at the end, which would otherwise send these names to the
  // server as raw commands.
  if (std::find(refused_names.begin(), refused_names.end(), name) != refused_names.end())
    return error(cat({"/", name, " cannot run on connect."}));

  if (name == "j" || name == "join") return OnConnectAction(Raw{cat({"JOIN ", args})});
  if (name == "part" || name == "leave") return OnConnectAction(with_trailing("PART", args));
  if (name == "topic") return OnConnectAction(with_trailing("TOPIC", args));
  if (name == "kick") return OnConnectAction(kick(args));
  if (name == "msg" || name == "privmsg" || name == "query") return message("PRIVMSG", name, args);
  if (name == "notice") return message("NOTICE", name, args);
  if (name == "away") return OnConnectAction(Raw{args.empty() ? std::string("AWAY") : cat({"AWAY :", args})});
  // "/mode +i" is a change to the user's own modes, but "/mode #a +m" has no sign in front and
  // falls through to be sent as "MODE #a +m".
  if (name == "mode" && !args.empty() && (args.front() == '+' || args.front() == '-'))
    return OnConnectAction(OwnModes{std::string(args)});
  if (name == "raw" || name == "quote") {
    if (unicode_space::blank(args)) return error(cat({"/", name, " needs a line to send."}));
    return OnConnectAction(Raw{std::string(args)});
  }
  if (name == "delay") {
    std::uint32_t seconds = 0;
    // read_seconds() takes digits up to the end of the text, so white space after the number has
    // to be trimmed off first.
    if (!read_seconds(trim(args), seconds) || seconds < 1 || seconds > 60) return error("/delay takes 1 to 60 seconds.");
    return OnConnectAction(Delay{std::chrono::seconds(seconds)});
  }
  // "/whois bob" ends up here as "WHOIS bob". No colon is added, so a last parameter with spaces
  // needs one typed by the user.
  const std::string command = ascii_upper(name);
  if (args.empty()) return OnConnectAction(Raw{command});
  return OnConnectAction(Raw{cat({command, " ", args})});
}

}  // namespace kivo_core::on_connect
