/*
 * Turns a failed upgrade into text for the user and decides whether a refusal rules out
 * reconnecting.
 */
#include "websocket/refused.hpp"

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include <charconv>
#include <stdexcept>

namespace kivo_core::websocket {

std::string Refused::display() const {
  if (kind_ == Kind::Subprotocol)
    return "The server does not offer IRC over WebSocket (no IRCv3 subprotocol accepted).";
  // Eight characters hold any 16-bit status (at most five digits). to_chars writes no terminator,
  // hence the append by range.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, status_).ptr;
  std::string text = "The server refused the WebSocket connection (HTTP ";
  text.append(digits, end);
  text += ").";
  return text;
}

bool Refused::is_final() const {
  if (kind_ == Kind::Subprotocol) return true;
  // 404 is final, while 408, 429 and 503 leave room for another attempt.
  return status_ >= 300 && status_ <= 499 && status_ != 408 && status_ != 429;
}

boost::system::error_code UpgradeError::code() const {
  if (const auto* ec = std::get_if<boost::system::error_code>(&cause_)) return *ec;
  return {};
}

std::string UpgradeError::display() const {
  if (const Refused* r = refused()) return r->display();
  return code().message();
}

// The exception carries only the text, so a catcher cannot tell a refusal from a client error.
void throw_exception_from_error(const UpgradeError& e, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(e.display()), loc);
}

}  // namespace kivo_core::websocket
