/*
 * Carries the client's side of an IRC registration over an open link as a coroutine that writes a
 * block, reads lines until the answer it needs arrives, then moves on. Its waits go through next,
 * which answers pings and swaps a taken nickname, so the stages see neither. Findings collect in
 * the caller's Identity: listed values first, then acknowledged capabilities, which the bouncer
 * binding checks. The order matters, since the server holds registration open only until CAP END.
 * Failures come back as a SessionError, and the time-limited entry runs the same stages inside a
 * deadline.
 */
#include "irc/session/registration.hpp"

#include "base/base64.hpp"
#include "irc/session/line_feed.hpp"
#include "irc/protocol/message.hpp"
#include "irc/protocol/text.hpp"
#include "runtime/stream.hpp"
#include "runtime/timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace kivo_core::irc {

namespace asio = boost::asio;

namespace {

using Step = Result<void, SessionError>;

// async_write finishes only once the whole buffer is written or an error stops it, so the count n
// is not needed. as_tuple delivers the error as a value instead of an exception. The bytes are
// only viewed and must stay alive until the await returns.
asio::awaitable<Step> write_all(runtime::WriteHalf& writer, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(writer, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return SessionError(ec);
  co_return Step{};
}

// The line is taken by value so that the coroutine's own frame keeps the bytes alive during the
// write. Callers pass it without a line end.
asio::awaitable<Step> write_line(runtime::WriteHalf& writer, std::string line) {
  line += "\r\n";
  co_return co_await write_all(writer, line);
}


// Runs of spaces and tabs count as one separator, so " a  b" yields "a" and "b", and an empty or
// blank text yields no call. The tokens are views into the text.
template <class F>
void for_each_token(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) f(text.substr(i, j - i));
    i = j;
  }
}

// Cuts at the first '=' only, and keeps a missing value apart from an empty one: "sasl" has no
// value, while "sasl=" has an empty one. The listing stage treats these two differently.
std::pair<std::string_view, std::optional<std::string_view>> split_cap(std::string_view token) {
  const auto eq = token.find('=');
  if (eq == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, eq), token.substr(eq + 1)};
}

bool is_wanted(std::string_view name) {
  const auto& wanted = wanted_capabilities();
  return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

// Keeps a missing parameter apart from an empty one, which cap_parts needs to find where the list
// sits.
std::optional<std::string_view> param_opt(const Message& m, std::size_t i) {
  if (i < m.params().size()) return m.params()[i];
  return std::nullopt;
}

// Parameter 0 of a CAP reply is the client's nickname or "*", so the subcommand comes second.
std::string_view cap_subcommand(const Message& m) { return m.param(1); }

// (continuation, list) of a CAP reply: the parameters after the subcommand.
std::pair<bool, std::string_view> cap_list(const Message& m) { return cap_parts(param_opt(m, 2), param_opt(m, 3)); }

AuthError auth(AuthError::Kind kind, std::string_view mechanism = {}) { return AuthError{kind, std::string(mechanism)}; }

// A numeric that ends the wait for the capability answer.
bool ends_cap_wait(const Message& m) {
  // The error range 400 to 599 counts whether or not the code is known; from 600 up only a known
  // one does.
  if (const auto code = m.numeric()) return (*code >= 400 && *code <= 599) || (*code >= 600 && m.known());
  const auto cmd = m.command();
  return m.command_id() == Command::Other && cmd.size() == 3 && (cmd[0] == '4' || cmd[0] == '5');
}

// 903, the success reply, lies just outside this range. 907, which says the client has already
// authenticated, is treated as a failure as well.
bool is_sasl_failure(const Message& m) {
  const auto code = m.numeric();
  return code && *code >= 904 && *code <= 907;
}

// The tag picks the error side explicitly. T cannot be deduced from the argument, so each caller
// names it.
template <class T>
Result<T, SessionError> failure(SessionError e) {
  return Result<T, SessionError>(boost::system::in_place_error, std::move(e));
}

}  // namespace

// Built once on first use and shared afterwards. "sasl" and "sts" are absent because the listing
// handles them before it consults this table, so neither ends up in the general request.
const std::vector<std::string_view>& wanted_capabilities() {
  static const std::vector<std::string_view> names = {
      "multi-prefix",   "userhost-in-names", "away-notify",   "chghost",     "message-tags",
      "server-time",    "echo-message",      "batch",         "draft/chathistory",
      "account-notify", "extended-join",     "setname",       "draft/read-marker",
      "draft/message-redaction", "draft/multiline", bouncer_networks_cap, bouncer_networks_notify_cap,
  };
  return names;
}

// "CAP * LS * :a b" gives second "*" and third "a b", so more lines follow; "CAP * LS :a b" has no
// third, and the second is the list itself. A second parameter other than "*" beside a third does
// not count as a continuation.
std::pair<bool, std::string_view> cap_parts(std::optional<std::string_view> second,
                                            std::optional<std::string_view> third) {
  if (!third) return {false, second.value_or(std::string_view{})};
  if (!second) return {false, *third};
  return {*second == "*", *third};
}

// Items are separated by commas, and unknown keys or items without '=' are passed over. A repeated
// key replaces the earlier one even when its value is bad: "port=6697,port=0" leaves no port.
StsValue parse_sts(std::string_view value) {
  StsValue out;
  // from_chars takes no leading '+', so one is stripped first, and a second sign is refused. The
  // whole text has to be used and fit the type: for a port, both "6697x" and "70000" fail.
  auto number = [](std::string_view text, auto& result) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    return ec == std::errc() && ptr == text.data() + text.size();
  };
  std::size_t start = 0;
  // The last item sets end to the size and start to one past it, which ends the loop. An empty
  // value makes one pass with an empty item and sets nothing.
  while (start <= value.size()) {
    auto end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const auto item = value.substr(start, end - start);
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      const auto key = item.substr(0, eq);
      const auto text = item.substr(eq + 1);
      if (key == "port") {
        std::uint16_t port = 0;
        out.port = number(text, port) && port != 0 ? std::optional<std::uint16_t>(port) : std::nullopt;
      } else if (key == "duration") {
        std::uint64_t duration = 0;
        out.duration = number(text, duration) ? std::optional<std::uint64_t>(duration) : std::nullopt;
      }
    }
    start = end + 1;
  }
  return out;
}

// Handled lines loop back for another read, so a caller receives only messages that are not pings,
// nickname refusals or errors closing the link.
asio::awaitable<Result<Message, SessionError>> next(LineFeed& lines, runtime::WriteHalf& writer, Identity& identity) {
  std::deque<std::string>& backups = identity.backup_nicknames;
  for (;;) {
    FedLine fed = co_await lines.next();
    if (!fed.result) co_return failure<Message>(fed.result.error());
    Message message = std::move(*fed.result);
    if (message.is(Command::PING)) {
      auto reply = pong(message.param(0));
      if (!reply) co_return failure<Message>(reply.error());
      if (auto w = co_await write_all(writer, *reply); !w) co_return failure<Message>(w.error());
      continue;
    }
    if (message.is_numeric(433) || message.is_numeric(436)) {
      // Each refusal uses up one backup, which bounds the number of tries. Backups are removed
      // from the caller's Identity, while its nickname field keeps the first choice and is the one
      // passed to the error.
      if (backups.empty()) co_return failure<Message>(nickname_taken(identity.registered_before, identity.nickname));
      std::string nick = std::move(backups.front());
      backups.pop_front();
      if (auto w = co_await write_line(writer, "NICK " + nick); !w) co_return failure<Message>(w.error());
      continue;
    }
    // A nickname the server finds malformed ends registration at once, without trying the backups.
    if (message.is_numeric(432)) co_return failure<Message>(auth(AuthError::Kind::NicknameRejected));
    // A ban, a throttle or a full server: the server says why before it closes the link.
    if (message.is(Command::ERROR)) co_return failure<Message>(server_closed(message));
    co_return Result<Message, SessionError>(boost::system::in_place_value, std::move(message));
  }
}

asio::awaitable<Result<Welcome, SessionError>> negotiate_as(LineFeed& lines, runtime::WriteHalf& writer,
                                                            Identity& identity, const Sasl* sasl,
                                                            const SecretBuffer* password) {
  using R = Result<Welcome, SessionError>;
  const std::string_view mechanism = sasl != nullptr ? sasl->mechanism() : std::string_view{};
  // Tells a refused password from a refused external identity, so that the error fits the
  // mechanism in use.
  const auto sasl_failure = [&] {
    return auth(sasl != nullptr && sasl->plain ? AuthError::Kind::Rejected : AuthError::Kind::ExternalRejected);
  };

  // 1. The opening block.
  const std::string nick_line = "NICK " + identity.nickname;
  const std::string user_line = "USER " + identity.username + " 0 * :" + identity.realname;
  // An IRC line may hold 512 bytes with its CR LF, which leaves 510 for the text. Both lines are
  // measured before the first byte is sent.
  if (nick_line.size() > 510 || user_line.size() > 510)
    co_return failure<Welcome>(IoError{IoErrorKind::invalid_input, "nickname too long"});
  const std::string opening = "CAP LS 302\r\n" + nick_line + "\r\n" + user_line + "\r\n";

  // 2. The password, never copied into a formatted buffer.
  if (password != nullptr) {
    // PASS goes out before the opening block because the protocol expects it ahead of NICK and
    // USER.
    for (const std::string_view piece : {std::string_view("PASS :"), password->view(), std::string_view("\r\n")})
      if (auto w = co_await write_all(writer, piece); !w) co_return failure<Welcome>(w.error());
  }
  // 3.
  if (auto w = co_await write_all(writer, opening); !w) co_return failure<Welcome>(w.error());

  // 4. The listing.
  bool sasl_offered = false;
  bool mechanism_listed = false;
  // Cleared only when the server does not know CAP: there is then no negotiation for CAP END to
  // close.
  bool end_negotiation = true;
  std::vector<std::string> offered;
  // Three things end this wait: the last line of the listing, a 421 for CAP, or a welcome. Other
  // messages, such as notices, are ignored.
  for (bool listing = true; listing;) {
    auto m = co_await next(lines, writer, identity);
    if (!m) co_return failure<Welcome>(m.error());
    if (m->is(Command::CAP) && cap_subcommand(*m) == "LS") {
      const auto [more, list] = cap_list(*m);
      for_each_token(list, [&](std::string_view token) {
        const auto [name, value] = split_cap(token);
        if (name == "sts") {
          identity.sts = value ? std::optional<std::string>(*value) : std::nullopt;
        } else if (name == "sasl") {
          sasl_offered = true;
          if (!value) {
            // A bare "sasl" names no mechanisms, as servers without version 302 send it, so the
            // chosen one is assumed to be there and the exchange itself decides.
            mechanism_listed = true;
          } else {
            bool found = false;
            std::size_t start = 0;
            while (start <= value->size()) {
              auto end = value->find(',', start);
              if (end == std::string_view::npos) end = value->size();
              // Whole items are compared, ignoring ASCII case. The mechanism is empty when no SASL
              // was chosen, and the guard keeps it from matching an empty item, as in
              // "PLAIN,,EXTERNAL".
              found = found || (!mechanism.empty() && ascii_iequal(value->substr(start, end - start), mechanism));
              start = end + 1;
            }
            mechanism_listed = found;
          }
        } else if (is_wanted(name)) {
          // A name listed again is not requested twice: an endless listing cannot grow this.
          if (std::find(offered.begin(), offered.end(), name) == offered.end()) offered.emplace_back(name);
          if (name == "draft/multiline") identity.multiline = value ? std::optional<std::string>(*value) : std::nullopt;
        }
      });
      if (more) continue;
      // The demand is judged once the listing is complete and before any SASL or capability
      // request goes out. A value without a usable port, such as "duration=100", lets registration
      // go on over this link.
      if (identity.sts_applies && identity.sts) {
        if (const auto sts = parse_sts(*identity.sts); sts.port) co_return failure<Welcome>(StsUpgrade{*sts.port});
      }
      listing = false;
    } else if (m->is_numeric(421) && m->params().size() >= 2 && ascii_iequal(m->param(1), "CAP")) {
      end_negotiation = false;
      listing = false;
    } else if (m->is_numeric(1)) {
      // The server completed registration without a listing, so a requested login never took
      // place; that is an error, not a session without the account.
      if (sasl != nullptr) co_return failure<Welcome>(auth(AuthError::Kind::Unavailable, mechanism));
      std::vector<std::string> params(m->params().begin(), m->params().end());
      co_return R(boost::system::in_place_value, Welcome(std::move(params)));
    }
  }

  // 5. SASL.
  if (sasl != nullptr) {
    // Also covers a server without CAP, where neither flag was ever set.
    if (!sasl_offered || !mechanism_listed) co_return failure<Welcome>(auth(AuthError::Kind::Unavailable, mechanism));
    if (auto w = co_await write_line(writer, "CAP REQ :sasl"); !w) co_return failure<Welcome>(w.error());
    for (;;) {
      auto m = co_await next(lines, writer, identity);
      if (!m) co_return failure<Welcome>(m.error());
      if (!m->is(Command::CAP)) continue;
      if (cap_subcommand(*m) == "NAK") co_return failure<Welcome>(auth(AuthError::Kind::Rejected));
      if (cap_subcommand(*m) != "ACK") continue;
      bool acked = false;
      // "sasl" is the only request outstanding here, so an ACK that does not name it counts as a
      // refusal.
      for_each_token(cap_list(*m).second, [&](std::string_view t) { acked = acked || split_cap(t).first == "sasl"; });
      if (!acked) co_return failure<Welcome>(auth(AuthError::Kind::Rejected));
      if (auto w = co_await write_line(writer, "AUTHENTICATE " + std::string(mechanism)); !w)
        co_return failure<Welcome>(w.error());
      break;
    }
    for (;;) {
      auto m = co_await next(lines, writer, identity);
      if (!m) co_return failure<Welcome>(m.error());
      if (m->is(Command::AUTHENTICATE)) {
        // A lone "+" is the server's empty challenge, its invitation to send the credentials.
        // Neither mechanism here answers a challenge with content, so anything else fails.
        if (m->params().size() == 1 && m->param(0) == "+") break;
        co_return failure<Welcome>(auth(AuthError::Kind::Unexpected));
      }
      if (is_sasl_failure(*m)) co_return failure<Welcome>(sasl_failure());
    }
    // EXTERNAL takes the identity from outside the exchange, such as a TLS client certificate, so
    // the response is empty and written as "+".
    if (!sasl->plain) {
      if (auto w = co_await write_line(writer, "AUTHENTICATE +"); !w) co_return failure<Welcome>(w.error());
    } else {
      const auto& credentials = *sasl->plain;
      SecretBuffer payload;
      // The layout is an empty authorization identity, NUL, username, NUL, password; the 2 counts
      // the NULs. "ab" and "cde" make 7 bytes.
      payload.reserve(credentials.username().size() + credentials.password().size() + 2);
      payload.push_back('\0');
      payload.append(credentials.username());
      payload.push_back('\0');
      payload.append(credentials.password());
      // Encoded straight into a secret buffer of the final size.
      const std::size_t size = base64::encoded_size(payload.size());
      SecretBuffer encoded;
      encoded.reserve(size);
      // reserve adds no length, so the filler bytes give the buffer its size before encode_to
      // overwrites them through data().
      for (std::size_t i = 0; i < size; ++i) encoded.push_back('=');
      base64::encode_to(payload.view(), encoded.data());
      payload.clear();
      const std::string_view text = encoded.view();
      for (std::size_t at = 0; at < text.size(); at += 400) {
        for (const std::string_view piece :
             {std::string_view("AUTHENTICATE "), text.substr(at, 400), std::string_view("\r\n")})
          if (auto w = co_await write_all(writer, piece); !w) co_return failure<Welcome>(w.error());
      }
      // A chunk of exactly 400 tells the server that more follows, so a text that ends on one
      // needs a closing "+". 400 characters go as one chunk and "+", 401 as chunks of 400 and 1
      // without it.
      if (text.size() % 400 == 0)
        if (auto w = co_await write_line(writer, "AUTHENTICATE +"); !w) co_return failure<Welcome>(w.error());
    }
    for (;;) {
      auto m = co_await next(lines, writer, identity);
      if (!m) co_return failure<Welcome>(m.error());
      // Other replies, such as the 900 that names the account, are passed over until success or
      // failure is reported.
      if (m->is_numeric(903)) break;
      if (is_sasl_failure(*m)) co_return failure<Welcome>(sasl_failure());
      if (m->is(Command::AUTHENTICATE)) co_return failure<Welcome>(auth(AuthError::Kind::Unexpected));
    }
  }

  // 6. The capability request.
  if (!offered.empty()) {
    // One line asks for all the names, and the server grants or refuses it as a whole. The names
    // come from the wanted table, each at most once, so the table bounds the length.
    std::string request = "CAP REQ :";
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (i > 0) request += ' ';
      request += offered[i];
    }
    if (auto w = co_await write_line(writer, std::move(request)); !w) co_return failure<Welcome>(w.error());
    for (;;) {
      auto m = co_await next(lines, writer, identity);
      if (!m) co_return failure<Welcome>(m.error());
      if (m->is(Command::CAP) && cap_subcommand(*m) == "ACK") {
        std::vector<std::string_view> tokens;
        for_each_token(cap_list(*m).second, [&](std::string_view t) { tokens.push_back(t); });
        // The tokens are views into the message and are used before it goes out of scope. After a
        // NAK or an error numeric, nothing is recorded and registration goes on without these
        // capabilities.
        for (const auto& name : offered)
          if (std::find(tokens.begin(), tokens.end(), name) != tokens.end()) identity.acknowledged.push_back(name);
        break;
      }
      if (m->is(Command::CAP) && cap_subcommand(*m) == "NAK") break;
      if (ends_cap_wait(*m)) break;
    }
  }

  // 7. Bouncer binding.
  if (identity.bouncer_netid) {
    // The binding needs the capability acknowledged in the step before, and has to be sent before
    // CAP END completes registration.
    const auto& acked = identity.acknowledged;
    if (std::find(acked.begin(), acked.end(), bouncer_networks_cap) == acked.end())
      co_return failure<Welcome>(auth(AuthError::Kind::NotABouncer));
    if (auto w = co_await write_line(writer, "BOUNCER BIND " + *identity.bouncer_netid); !w)
      co_return failure<Welcome>(w.error());
  }

  // 8.
  if (end_negotiation)
    if (auto w = co_await write_line(writer, "CAP END"); !w) co_return failure<Welcome>(w.error());
  // An empty Welcome means the server's welcome reply has not been read here; it is still to come
  // from the line feed.
  co_return R(boost::system::in_place_value, Welcome());
}

namespace {
// Keeps the registration result apart from the time limit's own error code.
struct Boxed {
  Boxed(std::in_place_t, Result<Welcome, SessionError> v) : value(std::move(v)) {}
  Result<Welcome, SessionError> value;
};
}  // namespace

// When the limit strikes midway, the Identity keeps what was changed so far, used backup nicknames
// included.
asio::awaitable<Result<Welcome, SessionError>> negotiate_within(std::chrono::steady_clock::duration limit,
                                                                LineFeed& lines, runtime::WriteHalf& writer,
                                                                Identity& identity, const Sasl* sasl,
                                                                const SecretBuffer* password) {
  // The lambda captures nothing and takes everything as parameters, because a coroutine's captures
  // live in the closure object, not in its frame. The references still point at the caller's
  // objects.
  auto boxed = co_await runtime::with_timeout(
      limit, [](LineFeed& l, runtime::WriteHalf& w, Identity& id, const Sasl* s,
                const SecretBuffer* p) -> asio::awaitable<Boxed> {
        auto result = co_await negotiate_as(l, w, id, s, p);
        co_return Boxed(std::in_place, std::move(result));
      }(
                 lines, writer, identity, sasl, password));
  // An error at this level comes from the time limit; the outcome of the negotiation, good or bad,
  // is inside the box.
  if (!boxed) co_return failure<Welcome>(boxed.error());
  co_return std::move(boxed->value);
}

}  // namespace kivo_core::irc
