/*
 * Builds proxy failures and turns them into the user's sentence and the decision whether to retry.
 * The factories set only the fields their kind uses and leave the rest at their defaults, so equal
 * failures compare equal.
 */
#include "proxy/proxy_error.hpp"

#include <boost/throw_exception.hpp>

#include <ostream>
#include <stdexcept>

namespace kivo_core::proxy {

ProxyError ProxyError::unreachable(std::string address, bool tor) {
  ProxyError e;
  e.kind = Kind::Unreachable;
  e.address = std::move(address);
  e.tor = tor;
  return e;
}

ProxyError ProxyError::refused(std::string reason, bool final) {
  ProxyError e;
  e.kind = Kind::Refused;
  e.reason = std::move(reason);
  e.final = final;
  return e;
}

ProxyError ProxyError::of(Kind kind) {
  ProxyError e;
  e.kind = kind;
  return e;
}

std::string ProxyError::display() const {
  switch (kind) {
    case Kind::Unreachable:
      if (tor) return "Could not reach Tor at " + address + ". Start Tor and try again.";
      return "Could not reach the proxy at " + address + ".";
    case Kind::LoginRequired:
      return "The proxy requires a username and password.";
    case Kind::LoginRejected:
      return "The proxy rejected the username or password.";
    case Kind::LoginUnsupported:
      return "The proxy does not accept a username and password.";
    case Kind::Refused:
      // The reason lands inside the sentence, so it must carry no period of its own: "HTTP status
      // 502" gives "The proxy could not reach the server: HTTP status 502.".
      return "The proxy could not reach the server: " + reason + ".";
    case Kind::HostTooLong:
      return "The server's host name is too long for a SOCKS5 proxy.";
    // Leaves the switch for the sentence at the end, which also covers a value outside the enum.
    case Kind::InvalidReply:
      break;
    case Kind::TimedOut:
      return "The proxy did not answer in time.";
  }
  return "The proxy closed the connection or sent an invalid reply.";
}

bool ProxyError::is_final() const {
  switch (kind) {
    case Kind::LoginRequired:
    case Kind::LoginRejected:
    case Kind::LoginUnsupported:
    case Kind::HostTooLong:
      return true;
    // The only kind whose answer depends on the failure itself: through HTTP CONNECT, status 403
    // is final and 502 is not.
    case Kind::Refused:
      return final;
    case Kind::Unreachable:
    case Kind::InvalidReply:
    case Kind::TimedOut:
      break;
  }
  return false;
}

std::ostream& operator<<(std::ostream& os, const ProxyError& e) {
  os << e.display();
  // The displayed sentence does not show `final`, so without this suffix two unequal refusals
  // could print alike.
  if (e.kind == ProxyError::Kind::Refused) os << (e.final ? " (final)" : " (retryable)");
  return os;
}

void throw_exception_from_error(const ProxyError& e, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(e.display()), loc);
}

}  // namespace kivo_core::proxy
