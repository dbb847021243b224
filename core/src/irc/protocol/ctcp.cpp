/*
 * Splits framed text into a command and its arguments, answers queries as far as the settings
 * allow, and turns a returned timestamp into elapsed time. parse hands out views into the caller's
 * text, which must outlive the result. reply takes the version as a parameter and does not read
 * the stored one. That stored text is the one piece of shared mutable state, and it changes from
 * null to a string at most once.
 */
#include "irc/protocol/ctcp.hpp"

#include "server_time.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>

namespace kivo_core::ctcp {

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<Parsed> parse(std::string_view text) {
  if (text.empty() || text.front() != '\x01') return std::nullopt;
  auto body = text.substr(1);
  if (!body.empty() && body.back() == '\x01') body.remove_suffix(1);
  const auto space = body.find(' ');
  const auto command = body.substr(0, space);
  // Only the first space separates: "PING 1 2" gives the command "PING" and the arguments "1 2".
  const auto arguments = space == std::string_view::npos ? std::string_view{} : body.substr(space + 1);
  if (command.empty()) return std::nullopt;
  for (char c : command)
    if (!ascii_alnum(c)) return std::nullopt;
  // The length test spares the copy for commands that cannot be ACTION.
  if (command.size() == 6) {
    std::string upper(command);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "ACTION") return std::nullopt;
  }
  return Parsed{command, arguments};
}

namespace {

// The program's home page, sent for SOURCE.
constexpr std::string_view source_address = "https://kivo.chat/";

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The VERSION text: written once, then only read. The first writer publishes its copy; the
// copy lives as long as the process.
std::atomic<const std::string*> version_cell{nullptr};

}  // namespace

// Nothing comes back both for an unknown command and for one switched off. An empty string is
// still an answer: PING without arguments yields one.
std::optional<std::string> reply(std::string_view command, std::string_view arguments, std::string_view version,
                                 std::uint64_t now_ms, const GeneralSettings& settings) {
  if (command.empty()) return std::nullopt;
  const std::string upper = ascii_upper(command);
  if (upper == "PING") {
    if (!settings.replyPing) return std::nullopt;
    return std::string(arguments);
  }
  if (upper == "TIME") {
    if (!settings.replyTime) return std::nullopt;
    // Capping before the cast keeps a huge unsigned time from turning negative.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return server_time::format(static_cast<std::int64_t>(std::min(now_ms, max)));
  }
  if (upper == "SOURCE") {
    if (!settings.replySource) return std::nullopt;
    return std::string(source_address);
  }
  if (upper == "VERSION") {
    if (!settings.replyVersion) return std::nullopt;
    return std::string(version);
  }
  if (upper == "CLIENTINFO") {
    // CLIENTINFO has no switch of its own. The optional names follow the same switches as the
    // branches above, so a new command must be added in both places.
    std::string answer = "ACTION CLIENTINFO";
    if (settings.replyPing) answer += " PING";
    if (settings.replySource) answer += " SOURCE";
    if (settings.replyTime) answer += " TIME";
    if (settings.replyVersion) answer += " VERSION";
    return answer;
  }
  return std::nullopt;
}

// Takes the arguments as the sending time in milliseconds. With 8765 sent and 10000 now, the
// difference is 1235, rounded to 124 hundredths and shown as "1.24 seconds".
std::string ping_reply(std::string_view arguments, std::uint64_t now_ms) {
  std::string_view digits = arguments;
  // from_chars does not accept a leading plus, so one is removed here; a second sign is refused
  // below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::string(arguments);
  std::uint64_t sent = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), sent);
  // The error covers overflow, and the end test refuses trailing text such as "123abc".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::string(arguments);
  // A future time is ruled out first, because the unsigned subtraction would wrap. Differences of
  // a day or more are not shown as a duration.
  if (sent > now_ms || now_ms - sent > 86'399'999) return std::string(arguments);
  // Hundredths of a second, a tie rounded up.
  const std::uint64_t hundredths = (now_ms - sent + 5) / 10;
  std::string shown = std::to_string(hundredths / 100);
  shown += '.';
  const auto rest = hundredths % 100;
  shown += static_cast<char>('0' + rest / 10);
  shown += static_cast<char>('0' + rest % 10);
  shown += " seconds";
  return shown;
}

void set_client_version(std::string_view text) {
  if (version_cell.load(std::memory_order_acquire) != nullptr) return;
  auto* copy = new std::string(text);
  const std::string* expected = nullptr;
  // Two threads can both pass the check above; the loser frees its own copy. The stored pointer is
  // never replaced, so views from client_version stay valid.
  if (!version_cell.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) delete copy;
}

std::string_view client_version() {
  const std::string* text = version_cell.load(std::memory_order_acquire);
  return text ? std::string_view(*text) : std::string_view{};
}

}  // namespace kivo_core::ctcp
