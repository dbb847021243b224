/*
 * Checks, builds and splits IRC text without keeping any state; apart from now_ms, which reads the
 * system clock, results depend on the arguments alone. The nickname, channel and network id checks
 * run valid_atom first, which refuses an empty text and so makes the later calls to front() valid.
 * The splitters copy no text, so the caller's buffer must outlive the views they return, while
 * pong, ctcp_label and valid_netid return strings of their own.
 */
#include "irc/protocol/text.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <chrono>

namespace kivo_core::irc {

namespace {

constexpr std::string_view unknown_network = "Unknown bouncer network.";
// Counted in bytes, with the closing CR LF included.
constexpr std::size_t max_line = 512;

// White space and control characters beyond ASCII.
constexpr bool blank_or_control(char32_t c) {
  // Settles everything up to U+00A0. ASCII below DEL gives false here because valid_atom tests
  // those bytes itself.
  if (c <= 0xA0) return c >= 0x7F;  // DEL, C1 controls (U+0085 among them), no-break space
  if (c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Folds A to Z only, without the locale; message_targets uses it to recognise commands in any
// case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Drops everything up to and including the first space, then the spaces after it. Without a
// space nothing remains.
std::string_view drop_word(std::string_view s) {
  const auto space = s.find(' ');
  if (space == std::string_view::npos) return {};
  s.remove_prefix(space + 1);
  const auto rest = s.find_first_not_of(' ');
  return rest == std::string_view::npos ? std::string_view{} : s.substr(rest);
}

}  // namespace

bool valid_atom(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    // ASCII is tested byte by byte without decoding; 0x20 and below covers the space and the
    // control characters.
    if (b < 0x80) {
      if (b <= 0x20 || b == 0x7F) return false;
      ++pos;
      continue;
    }
    // Invalid UTF-8 ends the check. Otherwise `pos` moves past the whole sequence, so the next
    // round starts on a character boundary.
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid || blank_or_control(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

bool valid_nickname(std::string_view text) {
  return valid_atom(text) && text.front() != '#' && text.front() != '&' && text.front() != ':' &&
         text.find(',') == std::string_view::npos;
}

bool valid_channel(std::string_view text) {
  return valid_atom(text) && (text.front() == '#' || text.front() == '&') &&
         text.find(',') == std::string_view::npos;
}

Result<std::string, TextError> valid_netid(std::string_view netid) {
  // The limit counts bytes, not characters: 64 pass and 65 fail, so an id of two-byte letters may
  // hold 32 of them.
  if (!valid_atom(netid) || netid.size() > 64 || netid.front() == ':') {
    return TextError::of(std::string(unknown_network));
  }
  return std::string(netid);
}

std::string ctcp_label(std::string_view command, std::string_view params) {
  std::string label(command);
  // The space is added only when something follows, so a bare command gets no trailing space.
  if (!params.empty()) {
    label += ' ';
    label += params;
  }
  return label;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return duration_cast<milliseconds>(since_epoch).count();
}

Result<std::string, IoError> pong(std::string_view token) {
  constexpr std::string_view head = "PONG :";
  constexpr std::string_view tail = "\r\n";
  // Head and tail take 7 + 2 = 9 bytes, so a token of 503 bytes fits and one of 504 fails. The
  // explicit length 3 keeps NUL in the search set; without it the view would end at that NUL and
  // be empty. A CR or LF in the token would end the line early.
  if (head.size() + token.size() + tail.size() > max_line ||
      token.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return IoError{IoErrorKind::invalid_data, "invalid PING token"};
  }
  std::string line;
  line.reserve(head.size() + token.size() + tail.size());
  line += head;
  line += token;
  line += tail;
  return line;
}

// The views point to string literals and stay valid for the whole run.
std::optional<std::string_view> join_error(std::uint16_t code) {
  switch (code) {
    case 403:
      return "This channel does not exist.";
    case 405:
      return "You have joined too many channels.";
    case 471:
      return "This channel is full.";
    case 473:
      return "This channel requires an invitation.";
    case 474:
      return "You are banned from this channel.";
    case 475:
      return "The channel key is incorrect or missing.";
    case 476:
      return "The channel name is not valid on this server.";
    default:
      return std::nullopt;
  }
}

bool client_tag_denied(std::string_view value, std::string_view tag) {
  // A leading "*" turns the list round: tags are denied unless a later element exempts them.
  // "*,-typing" allows "typing" and denies the others, while "typing,react" denies just those two.
  const bool deny_all = !value.empty() && value.front() == '*';
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const auto comma = value.find(',', start);
    const auto element = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
    if (deny_all) {
      // The length is compared first, so front() and substr(1) are reached only by an element one
      // byte longer than the tag.
      if (!first && element.size() == tag.size() + 1 && element.front() == '-' &&
          element.substr(1) == tag) {
        return false;
      }
    } else if (element == tag) {
      return true;
    }
    first = false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return deny_all;
}

// Strips the line ending, tags and prefix, then splits the rest. "@a=1 :nick PRIVMSG #c :hi there"
// gives "#c" and "hi there"; the command itself is not returned.
std::vector<std::string_view> params(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Spaces before the tags, the prefix or the command separate nothing, as for the parser.
  line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  if (!line.empty() && line.front() == '@') line = drop_word(line);
  if (!line.empty() && line.front() == ':') line = drop_word(line);

  std::string_view middle = line;
  std::optional<std::string_view> trailing;
  // The first " :" starts the trailing parameter, which keeps its spaces and any further " :". It
  // is optional so that an empty one, as in "TOPIC #c :", still counts as a parameter.
  if (const auto mark = line.find(" :"); mark != std::string_view::npos) {
    middle = line.substr(0, mark);
    trailing = line.substr(mark + 2);
  }

  std::vector<std::string_view> out;
  bool command = true;
  std::size_t pos = 0;
  while (pos < middle.size()) {
    auto end = middle.find(' ', pos);
    if (end == std::string_view::npos) end = middle.size();
    // A run of spaces yields empty pieces, which are skipped, so they neither count as the command
    // nor become parameters.
    if (end > pos) {
      if (command) {
        command = false;
      } else {
        out.push_back(middle.substr(pos, end - pos));
      }
    }
    pos = end + 1;
  }
  if (trailing) out.push_back(*trailing);
  return out;
}

// "PRIVMSG #a :x\r\nNOTICE bob :y\r\n" gives "#a" and "bob". Repeated targets are kept, and a
// comma-separated list stays one view.
std::vector<std::string_view> message_targets(std::string_view payload) {
  std::vector<std::string_view> targets;
  std::size_t start = 0;
  while (start <= payload.size()) {
    const auto crlf = payload.find("\r\n", start);
    const auto end = crlf == std::string_view::npos ? payload.size() : crlf;
    std::string_view line = payload.substr(start, end - start);
    // Moves on before any `continue` below, which would otherwise repeat the same line forever.
    // After a last line without CR LF this passes the payload's end and stops the loop.
    start = end + 2;

    if (!line.empty() && line.front() == '@') {
      const auto space = line.find(' ');
      if (space == std::string_view::npos) continue;
      line.remove_prefix(space + 1);
    }
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const auto command = line.substr(0, space);
    if (!iequals_ascii(command, "PRIVMSG") && !iequals_ascii(command, "NOTICE")) continue;
    const auto rest = line.substr(space + 1);
    // Without a further space, find gives npos and the whole rest is the target.
    targets.push_back(rest.substr(0, rest.find(' ')));
  }
  return targets;
}

// The lengths are compared first, so both texts can be walked with one index.
bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace kivo_core::irc
