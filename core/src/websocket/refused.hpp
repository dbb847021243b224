#pragma once
// How a WebSocket upgrade fails: the server turned it down (Refused), or the WebSocket client
// reported an error of its own (I/O, a malformed answer, a failed key check, a time limit).

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace kivo_core::websocket {

class Refused {
 public:
  enum class Kind { Status, Subprotocol };

  [[nodiscard]] static Refused status(std::uint16_t http_status) { return Refused(Kind::Status, http_status); }
  [[nodiscard]] static Refused subprotocol() { return Refused(Kind::Subprotocol, 0); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The HTTP status of a Status refusal, 0 otherwise.
  [[nodiscard]] std::uint16_t http_status() const { return status_; }

  [[nodiscard]] std::string display() const;
  // Final refusals are not worth a reconnection: no subprotocol, or a status from 300 to 499
  // other than 408 and 429.
  [[nodiscard]] bool is_final() const;

  friend bool operator==(const Refused&, const Refused&) = default;

 private:
  Refused(Kind kind, std::uint16_t status) : kind_(kind), status_(status) {}
  Kind kind_;
  std::uint16_t status_;
};

class UpgradeError {
 public:
  UpgradeError() = default;
  UpgradeError(Refused refused) : cause_(refused) {}                // NOLINT(google-explicit-constructor)
  UpgradeError(boost::system::error_code ec) : cause_(ec) {}        // NOLINT(google-explicit-constructor)

  // The refusal, or null for an error of the WebSocket client.
  [[nodiscard]] const Refused* refused() const { return std::get_if<Refused>(&cause_); }
  // The client's error, or a default (empty) code for a refusal.
  [[nodiscard]] boost::system::error_code code() const;

  [[nodiscard]] std::string display() const;
  [[nodiscard]] bool is_final() const { return refused() != nullptr && refused()->is_final(); }

  friend bool operator==(const UpgradeError&, const UpgradeError&) = default;

 private:
  std::variant<boost::system::error_code, Refused> cause_;
};

[[noreturn]] void throw_exception_from_error(const UpgradeError& e, const boost::source_location& loc);

}  // namespace kivo_core::websocket
