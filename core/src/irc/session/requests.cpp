/*
 * Turns what a user asks for into an Outbound the session can send, or into a refusal text. A
 * builder checks its own parts, composes the line without a final line end, and often hands it to
 * dispatch_request for the length and line-break checks. Conditions only the session can judge,
 * such as a joined channel or an acknowledged capability, travel with the line as fields. Lines
 * with a channel key or a NickServ password are composed in secret buffers throughout. Nothing
 * here writes to a link.
 */
#include "irc/session/requests.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "irc/protocol/text.hpp"
#include "server_time.hpp"
#include "websocket/path.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace kivo_core::irc {

namespace {

Result<Outbound, TextError> refuse(std::string_view text) { return TextError::of(std::string(text)); }

// The length is given explicitly because the set starts with a NUL, which would otherwise end the
// literal at once and leave an empty set.
bool holds_line_break(std::string_view text) { return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos; }

// Covers the C0 range with tab and line breaks, DEL, and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Works on code points, since bytes from 0x80 to 0x9F also occur inside ordinary letters: "É" is
// C3 89 in UTF-8. Invalid sequences are stepped over and do not count as controls.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = utf8::decode(text, i);
    if (d.valid && is_control(d.code_point)) return true;
    i += d.length;
  }
  return false;
}

bool valid_username(std::string_view name) {
  if (name.empty()) return true;
  // A leading ':' would make the name the trailing parameter of USER and swallow the fields after
  // it. The limit of 64 is in bytes, not characters.
  if (name.front() == ':' || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto d = utf8::decode(name, i);
    // A space would split the USER line into further parameters, and '@' separates user from host
    // in an IRC address.
    if (d.valid && (unicode_space::is_space(d.code_point) || is_control(d.code_point) || d.code_point == U'@'))
      return false;
    i += d.length;
  }
  return true;
}

// A secret line built from pieces, reserved in full before the first byte is copied.
SecretBuffer secret_line(std::initializer_list<std::string_view> pieces) {
  // Adding up the sizes first means the secret is written into one allocation, with no growth
  // midway.
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  SecretBuffer line;
  line.reserve(total);
  for (const auto piece : pieces) line.append(piece);
  return line;
}

std::string text_of(std::initializer_list<std::string_view> pieces) {
  std::string out;
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  out.reserve(total);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

// Only '#' and '&' mark a channel; a nickname gives nothing, and the request then carries no
// channel condition.
std::optional<std::string> channel_of(std::string_view target) {
  if (!target.empty() && (target.front() == '#' || target.front() == '&')) return std::string(target);
  return std::nullopt;
}

// A target that names one conversation: an IRC word, no leading ':', no ','.
bool single_target(std::string_view target) {
  // A comma would make the server read a list of targets. front() is read only after valid_atom
  // has passed.
  return valid_atom(target) && target.front() != ':' && target.find(',') == std::string_view::npos;
}

// A message, notice or CTCP line: the server hands it on to others with the sender's address in
// front, so the session checks it against that too once it knows the address.
Result<Outbound, TextError> relayed(Result<Outbound, TextError> request) {
  // A refusal passes through untouched; otherwise the field records the length of the line as
  // sent, without a line end.
  if (request) request->relayed = request->line.size();
  return request;
}

}  // namespace

// The first rule broken decides the text, with the TLS rules ahead of the field checks. Only the
// presence of a password is passed in, so the secret itself is not needed here.
Result<void, TextError> validate_config(const ConnectionConfig& config, bool has_password, const SaslAuth* sasl) {
  auto fail = [](std::string_view text) -> Result<void, TextError> { return TextError::of(std::string(text)); };
  // Without TLS the password would cross the network in the clear.
  if (has_password && !config.tls) return fail("A server password requires a secure TLS connection.");
  if (sasl != nullptr && !config.tls) {
    if (std::holds_alternative<SaslExternalAuth>(*sasl)) return fail("SASL EXTERNAL requires a secure TLS connection.");
    return fail("SASL PLAIN requires a secure TLS connection.");
  }
  if (!valid_atom(config.host) || config.port == 0 || !valid_nickname(config.nickname))
    return fail("Invalid server address or nickname.");
  if (config.websocket_path && !websocket::valid_path(*config.websocket_path))
    return fail("Enter a WebSocket path starting with /, without spaces.");
  if (config.bouncer_netid && (!valid_atom(*config.bouncer_netid) || config.bouncer_netid->front() == ':'))
    return fail("Invalid bouncer network.");
  // The real name may hold spaces, as it is the trailing parameter of USER, but a line break would
  // start a second command.
  bool bad = !valid_username(config.username) || config.realname.size() > 200 || holds_line_break(config.realname);
  for (const auto& backup : config.backup_nicknames) bad = bad || backup.size() > 64 || !valid_nickname(backup);
  if (bad) return fail("Invalid username, real name or backup nickname.");
  return {};
}

// Length is checked before line breaks, and the limit applies to the line without its CR LF. The
// other arguments are only carried along for the session.
Result<Outbound, TextError> dispatch_request(std::string_view line, std::optional<std::string> requires_channel,
                                             std::optional<LocalLine> local, bool echoable) {
  if (line.size() > max_request_bytes) return refuse(too_long);
  if (holds_line_break(line)) return refuse(one_line);
  Outbound out;
  out.line = SecretBuffer(line);
  out.requires_channel = std::move(requires_channel);
  out.local = std::move(local);
  out.echoable = echoable;
  return out;
}

Result<Outbound, TextError> requiring_request(std::string_view line, std::string_view capability,
                                              std::string_view refusal) {
  // Held to the line limit like every other line: a server drops a client that sends longer ones.
  if (line.size() > max_request_bytes) return refuse(too_long);
  if (holds_line_break(line)) return refuse(one_line);
  Outbound out;
  out.line = SecretBuffer(line);
  // Whether the server has the capability is not known here, so its name travels with the text to
  // show if it is missing.
  out.requires_capability = Requirement{capability, refusal};
  return out;
}

Result<Outbound, TextError> raw_request(std::string_view line) {
  // Leading space is refused, not trimmed, so an accepted line goes out exactly as typed.
  if (unicode_space::blank(line) || unicode_space::trim_start(line).size() != line.size() || holds_line_break(line))
    return refuse(one_line);
  return dispatch_request(line, std::nullopt, std::nullopt, false);
}

Result<Outbound, TextError> send_request(std::string_view line, std::optional<std::string> requires_channel) {
  return dispatch_request(line, std::move(requires_channel), std::nullopt, false);
}

Result<Outbound, TextError> message_request(std::string_view target, std::string_view text) {
  // Unlike a notice, a message may name several targets separated by commas. The text follows " :"
  // on the line, so its spaces and colons survive as they are.
  if (!valid_atom(target) || target.front() == ':' || text.empty() || holds_line_break(text))
    return refuse("Enter a valid target and message.");
  return relayed(dispatch_request(text_of({"PRIVMSG ", target, " :", text}), channel_of(target), std::nullopt, true));
}

Result<Outbound, TextError> notice_request(std::string_view target, std::string_view text) {
  if (!single_target(target) || text.empty() || holds_line_break(text))
    return refuse("Enter one target and the text of the notice.");
  // The local line gives the sender something to show: "hi" to bob reads "→ bob: hi".
  return relayed(dispatch_request(text_of({"NOTICE ", target, " :", text}), channel_of(target),
                                  LocalLine{std::string(target), text_of({"→ ", target, ": ", text})}, true));
}

Result<Outbound, TextError> ctcp_request(std::string_view target, std::string_view command, std::string_view params,
                                         std::int64_t now_ms) {
  // Refusing controls in the parameters also keeps out \x01, which would end the CTCP part early.
  bool ok = valid_atom(target) && target.front() != ':' && !command.empty() && !has_control(params);
  for (const char c : command)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!ok) return refuse("Enter a valid target, CTCP command and parameters.");
  std::string upper(command);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string filled(params);
  // The other side returns a PING's parameter unchanged, so sending the current time lets the
  // round trip be worked out from the reply. Parameters given by the user are kept.
  if (upper == "PING" && filled.empty()) {
    // 24 characters hold any 64-bit value with its sign, which needs at most 20. to_chars writes
    // no terminator, so the end pointer gives the length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, now_ms).ptr;
    filled.assign(digits, end);
  }
  const std::string label = ctcp_label(upper, filled);
  // The same label serves the wire and the local line, so what is shown matches what was sent. Of
  // the CTCP commands, only ACTION is marked echoable.
  return relayed(dispatch_request(text_of({"PRIVMSG ", target, " :\x01", label, "\x01"}), channel_of(target),
                                  LocalLine{std::string(target), text_of({"→ ", target, ": ", label})},
                                  upper == "ACTION"));
}

Result<Outbound, TextError> typing_request(std::string_view target, Typing state) {
  if (!single_target(target)) return refuse("Enter one channel or nickname.");
  Outbound out;
  // TAGMSG has no text: the typing state is carried entirely by the message tag. The notice beside
  // it repeats target and state in a form the session can read without parsing the line.
  out.line = SecretBuffer(text_of({"@+typing=", typing_text(state), " TAGMSG ", target}));
  out.typing = TypingNotice{std::string(target), state};
  return out;
}

Result<Outbound, TextError> mark_read_request(std::string_view target, std::int64_t time_ms) {
  // A leading ':' would make the target the line's trailing parameter, and the stamp part of it.
  if (!single_target(target)) return refuse("Enter one channel or nickname.");
  return requiring_request(text_of({"MARKREAD ", target, " timestamp=", server_time::format(time_ms)}),
                           "draft/read-marker", "This server does not keep read markers.");
}

Result<Outbound, TextError> join_request(std::string_view channel, SecretBuffer key) {
  if (!valid_channel(channel)) return refuse("Enter a valid channel name.");
  const std::string_view k = key.view();
  // A comma separates keys in JOIN, a space would add a parameter, and a leading ':' would be
  // taken as syntax and not as part of the key.
  if (!k.empty() && (!valid_atom(k) || k.front() == ':' || k.find(',') != std::string_view::npos))
    return refuse("Enter a channel key without spaces or commas.");
  // An empty key is left out altogether, without a trailing space. k is a view into the key
  // parameter, which stays alive until the function returns.
  SecretBuffer line = k.empty() ? secret_line({"JOIN ", channel}) : secret_line({"JOIN ", channel, " ", k});
  if (line.size() > max_request_bytes) return refuse(too_long);
  Outbound out;
  out.line = std::move(line);
  return out;
}

Result<Outbound, TextError> identify_request(std::string_view account, const ServerPassword& password, bool regain) {
  if (!valid_nickname(account)) return refuse("Enter a valid NickServ account.");
  // The password object composes the line itself, so the length can only be checked afterwards.
  SecretBuffer line = password.identify_line(account);
  if (line.size() > max_request_bytes) return refuse("The NickServ password is too long.");
  Outbound out;
  out.line = std::move(line);
  // The prelude is a separate line with its account, added only when the nickname is to be
  // regained.
  if (regain) out.prelude = Prelude{std::string(account), password.regain_line(account)};
  return out;
}

Result<Outbound, TextError> own_mode_request(std::string_view modes) {
  if (modes.empty() || holds_line_break(modes) || modes.size() > 400) return refuse("Enter the modes to set, such as +i.");
  Outbound out;
  // The line holds just the modes, such as "+i", and not a whole command; own_mode marks it so.
  out.line = SecretBuffer(modes);
  out.own_mode = true;
  return out;
}

// There are three outcomes: an error for bad input, an empty optional when a line is too long to
// send on its own, and otherwise the finished batch.
Result<std::optional<Outbound>, TextError> message_lines_request(std::string_view target,
                                                                 const std::vector<std::string>& lines,
                                                                 std::atomic<std::uint64_t>& counter) {
  bool ok = single_target(target) && !lines.empty();
  for (const auto& line : lines) ok = ok && !line.empty() && !holds_line_break(line);
  if (!ok) return TextError::of("Enter a valid target and message.");
  // The atomic step gives each call its own number, even across threads. A number is used up even
  // when no batch comes of it, which leaves harmless gaps.
  const std::uint64_t number = counter.fetch_add(1);
  char digits[24];
  const std::string reference = text_of({"ml", std::string_view(digits, std::to_chars(digits, digits + sizeof digits, number).ptr - digits)});
  // Starts with the line breaks between the lines, which count towards the message: "ab" and "cde"
  // make 1 + 2 + 3 = 6 bytes.
  std::size_t bytes = lines.size() - 1;
  std::size_t longest = 0;  // of the lines' PRIVMSG, as a server hands them on one by one
  for (const auto& line : lines) {
    // The 2 stands for the " :" before the text. Target "#a" with "hello" makes 8 + 2 + 2 + 5 =
    // 17. The batch tag is not counted.
    const std::size_t privmsg = std::string_view("PRIVMSG ").size() + target.size() + 2 + line.size();
    if (privmsg > max_request_bytes) return std::optional<Outbound>();
    longest = std::max(longest, privmsg);
    bytes += line.size();
  }
  // The opening line, the tagged messages and the closing line share one Outbound. These line
  // breaks are put in on purpose after the parts were checked, so the batch cannot pass through
  // dispatch_request, which refuses them.
  std::string batch = text_of({"BATCH +", reference, " draft/multiline ", target});
  for (const auto& line : lines) batch += text_of({"\r\n@batch=", reference, " PRIVMSG ", target, " :", line});
  batch += text_of({"\r\nBATCH -", reference});
  Outbound out;
  out.multiline = MultilineSize{bytes, lines.size()};
  out.line = SecretBuffer(batch);
  out.requires_channel = channel_of(target);
  out.relayed = longest;
  out.echoable = true;
  return std::optional<Outbound>(std::move(out));
}

// One counter for the whole process, created on first use, so batches numbered from it differ
// across sessions too.
std::atomic<std::uint64_t>& batch_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

}  // namespace kivo_core::irc
