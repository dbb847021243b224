#pragma once
// Why a connection through a proxy failed, with the sentence the user sees.

#include <boost/assert/source_location.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace kivo_core::proxy {

struct ProxyError {
  enum class Kind : std::uint8_t {
    Unreachable,       // address, tor
    LoginRequired,
    LoginRejected,
    LoginUnsupported,
    Refused,           // reason, final
    HostTooLong,
    InvalidReply,
    TimedOut,
  };

  Kind kind = Kind::InvalidReply;
  std::string address;  // Unreachable: "host:port" or "[host]:port"
  bool tor = false;     // Unreachable: the proxy is Tor
  std::string reason;   // Refused
  bool final = false;   // Refused: retrying cannot help

  [[nodiscard]] static ProxyError unreachable(std::string address, bool tor);
  [[nodiscard]] static ProxyError refused(std::string reason, bool final);
  [[nodiscard]] static ProxyError of(Kind kind);  // the kinds without data

  [[nodiscard]] std::string display() const;
  // True when the connection must not be retried: a login problem, a host name too long, or a
  // final refusal.
  [[nodiscard]] bool is_final() const;

  friend bool operator==(const ProxyError&, const ProxyError&) = default;
};

std::ostream& operator<<(std::ostream& os, const ProxyError& e);

[[noreturn]] void throw_exception_from_error(const ProxyError& e, const boost::source_location& loc);

}  // namespace kivo_core::proxy
