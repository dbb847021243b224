#pragma once
// The ways a session attempt can end, each with its fixed sentence, and whether the ending is
// final (no reconnection) or worth another attempt.

#include "base/io_error.hpp"
#include "tls/rejection.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace kivo_core::irc {

class Message;

// Final registration failures.
struct AuthError {
  enum class Kind : std::uint8_t {
    Unavailable,  // the SASL mechanism is not offered
    Rejected,
    ExternalRejected,
    Unexpected,
    NicknameRejected,
    RegistrationTimeout,
    NotABouncer,
  };
  Kind kind = Kind::Rejected;
  std::string mechanism;  // for Unavailable

  [[nodiscard]] std::string display() const;
  // The variant's name; Unavailable with the mechanism in parentheses.
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// The server's capability listing demands a secure link on this port.
struct StsUpgrade {
  std::uint16_t port = 0;
  [[nodiscard]] std::string display() const;
  friend bool operator==(const StsUpgrade&, const StsUpgrade&) = default;
};

// Every nickname to try is in use, at a registration after the connection has been registered
// before: most often the server still holds the link that went silent, and lets it go at its own
// ping time-out. Unlike the final refusal of a first registration, another attempt may succeed.
struct NicknameInUse {
  std::string nickname;  // the saved nickname
  [[nodiscard]] std::string display() const { return "The nickname " + nickname + " is still in use on the server."; }
  friend bool operator==(const NicknameInUse&, const NicknameInUse&) = default;
};

// The server sent ERROR.
struct ServerClosed {
  std::string message;
  [[nodiscard]] std::string display() const { return "The server closed the connection: " + message; }
  friend bool operator==(const ServerClosed&, const ServerClosed&) = default;
};

// How a received ERROR line ends the session, during registration and after it alike: with the
// server's reason, its last parameter.
[[nodiscard]] ServerClosed server_closed(const Message& error_line);

// A PING of the keep-alive went unanswered.
struct PingTimeout {
  [[nodiscard]] std::string display() const { return "PING timeout. The server stopped responding; reconnect to continue."; }
  friend bool operator==(const PingTimeout&, const PingTimeout&) = default;
};

// A failure of a transport layered under the session (proxy, WebSocket): its sentence, and
// whether it is final by that layer's own rules.
struct TransportError {
  std::string text;
  bool final = false;
  [[nodiscard]] std::string display() const { return text; }
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

class SessionError {
 public:
  using Value = std::variant<boost::system::error_code, IoError, AuthError, StsUpgrade, ServerClosed, PingTimeout,
                             tls::CertificateRejected, tls::StrictCertificateRejected, TransportError, NicknameInUse>;

  SessionError() = default;
  SessionError(boost::system::error_code ec) : value_(ec) {}  // NOLINT: implicit on purpose
  SessionError(IoError e) : value_(std::move(e)) {}           // NOLINT
  SessionError(AuthError e) : value_(std::move(e)) {}         // NOLINT
  SessionError(StsUpgrade e) : value_(e) {}                   // NOLINT
  SessionError(ServerClosed e) : value_(std::move(e)) {}      // NOLINT
  SessionError(PingTimeout e) : value_(e) {}                  // NOLINT
  SessionError(tls::CertificateRejected e) : value_(e) {}     // NOLINT
  SessionError(tls::StrictCertificateRejected e) : value_(e) {}  // NOLINT
  SessionError(TransportError e) : value_(std::move(e)) {}    // NOLINT
  SessionError(NicknameInUse e) : value_(std::move(e)) {}     // NOLINT

  [[nodiscard]] const Value& value() const { return value_; }
  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&value_);
  }
  // The error's own sentence.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const SessionError&, const SessionError&) = default;

 private:
  Value value_;
};

// Every nickname to try is in use: final at a first registration, another loss at a later one.
[[nodiscard]] SessionError nickname_taken(bool registered_before, const std::string& nickname);

[[noreturn]] void throw_exception_from_error(const SessionError& e, const boost::source_location& loc);

// The session's last event for an ending: final ("disconnected") or not ("connectionLost"),
// and its reason sentence. No error means a requested stop.
struct Ending {
  bool final = true;
  std::string reason;
  friend bool operator==(const Ending&, const Ending&) = default;
};
[[nodiscard]] Ending ending_for(const SessionError* error);

}  // namespace kivo_core::irc
