/*
 * Splits a message text that opens with byte 0x01 into a command and its arguments. Both are views
 * into the given text, so the caller must keep it alive while using them.
 */
#include "irc/ctcp.hpp"

namespace kivo_core::ctcp {

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<Parsed> parse(std::string_view text) {
  if (text.empty() || text.front() != '\x01') return std::nullopt;
  auto body = text.substr(1);
  // The closing 0x01 is optional; an unclosed text is read the same way.
  if (!body.empty() && body.back() == '\x01') body.remove_suffix(1);
  const auto space = body.find(' ');
  const auto command = body.substr(0, space);
  // Only the first space separates, so a body of "PING 12 34" gives "PING" and "12 34". A body
  // that starts with a space has an empty command and is refused below.
  const auto arguments = space == std::string_view::npos ? std::string_view{} : body.substr(space + 1);
  if (command.empty()) return std::nullopt;
  for (char c : command)
    if (!ascii_alnum(c)) return std::nullopt;
  // ACTION in any letter case gives none, as ordinary text does. The length test spares the
  // uppercase copy for commands of other lengths.
  if (command.size() == 6) {
    std::string upper(command);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "ACTION") return std::nullopt;
  }
  return Parsed{command, arguments};
}

// --- to be completed ------------------------------------------------------------------------

std::optional<std::string> reply(std::string_view /*command*/, std::string_view /*arguments*/,
                                 std::string_view /*version*/, std::uint64_t /*now_ms*/,
                                 const GeneralSettings& /*settings*/) {
  return std::nullopt;
}
std::string ping_reply(std::string_view arguments, std::uint64_t /*now_ms*/) { return std::string(arguments); }
void set_client_version(std::string_view /*text*/) {}
std::string_view client_version() { return {}; }

}  // namespace kivo_core::ctcp
