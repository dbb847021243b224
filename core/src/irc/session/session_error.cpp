/*
 * Turns the ways a session ends into sentences and decides whether each ending is final.
 * `ending_for` takes its text from `SessionError::display`, which dispatches on the stored
 * alternative, and then reads finality from that same alternative. Whoever builds the error
 * therefore settles the outcome: `nickname_taken` picks between two alternatives for one refusal,
 * and a transport failure carries its own flag.
 */
#include "irc/session/session_error.hpp"

#include "irc/protocol/line_reader.hpp"
#include "irc/protocol/message.hpp"

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace kivo_core::irc {

std::string AuthError::display() const {
  switch (kind) {
    case Kind::Unavailable: return "The server does not offer SASL " + mechanism + ".";
    case Kind::Rejected: return "SASL sign-in failed. Check your credentials.";
    case Kind::ExternalRejected:
      return "SASL EXTERNAL sign-in failed. Check that your client certificate is registered with your account.";
    case Kind::Unexpected: return "The server sent an unexpected SASL response.";
    case Kind::NicknameRejected:
      return "The server rejected your nickname. Change the saved nickname and reconnect.";
    case Kind::RegistrationTimeout:
      return "Server registration timed out. Check the server settings and try again.";
    case Kind::NotABouncer: return "This server no longer offers bouncer networks.";
  }
  // Reached only when `kind` holds a value outside the enumeration, since each named kind returns
  // above.
  return {};
}

std::string AuthError::debug() const {
  switch (kind) {
    case Kind::Unavailable: return "Unavailable(" + mechanism + ")";
    case Kind::Rejected: return "Rejected";
    case Kind::ExternalRejected: return "ExternalRejected";
    case Kind::Unexpected: return "Unexpected";
    case Kind::NicknameRejected: return "NicknameRejected";
    case Kind::RegistrationTimeout: return "RegistrationTimeout";
    case Kind::NotABouncer: return "NotABouncer";
  }
  return {};
}

std::string StsUpgrade::display() const {
  return "The server requires a secure connection on port " + std::to_string(port) + ".";
}

std::string SessionError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // Error codes and `IoError` are read through their own members; any other alternative must
        // offer `display()`, or this visit does not compile.
        if constexpr (std::is_same_v<T, boost::system::error_code>)
          return e.message();
        else if constexpr (std::is_same_v<T, IoError>)
          return e.text;
        else
          return e.display();
      },
      value_);
}

SessionError nickname_taken(bool registered_before, const std::string& nickname) {
  // `NicknameInUse` becomes a non-final ending in `ending_for`, while `AuthError` becomes a final
  // one.
  if (registered_before) return NicknameInUse{nickname};
  return AuthError{AuthError::Kind::NicknameRejected, {}};
}

ServerClosed server_closed(const Message& error_line) {
  const auto& params = error_line.params();
  // The parameter is copied into an owned string because the result outlives the parsed line; an
  // ERROR without parameters gives an empty message.
  return ServerClosed{std::string(params.empty() ? std::string_view{} : params.back())};
}

// The name and signature are those Boost.System's `result` looks up by argument-dependent lookup
// when `value()` is called on a failure. Only the sentence survives in the exception, not the
// alternative.
void throw_exception_from_error(const SessionError& e, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(e.display()), loc);
}

Ending ending_for(const SessionError* error) {
  if (error == nullptr) return {true, "Disconnected."};
  const std::string text = error->display();
  const auto& v = error->value();
  if (std::holds_alternative<AuthError>(v) || std::holds_alternative<tls::CertificateRejected>(v) ||
      std::holds_alternative<tls::StrictCertificateRejected>(v))
    return {true, text};
  if (const auto* t = std::get_if<TransportError>(&v)) return {t->final, text};
  // These sentences are already complete for the user, so they go out without the generic wrapper
  // below.
  if (std::holds_alternative<PingTimeout>(v) || std::holds_alternative<ServerClosed>(v) ||
      std::holds_alternative<NicknameInUse>(v))
    return {false, text};
  if (const auto* ec = std::get_if<boost::system::error_code>(&v); ec && *ec == LineError::ConnectionEnded)
    return {false, text};
  // What remains is other error codes, `IoError` and `StsUpgrade`: all non-final, with their text
  // placed inside the parentheses.
  return {false, "Connection failed or closed (" + text + "). Check the server settings and try again."};
}

}  // namespace kivo_core::irc
