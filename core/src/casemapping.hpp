#pragma once
// A server's rule for comparing nicknames and channel names, and its fold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core {

class Casemapping {
 public:
  enum Value : std::uint8_t { ascii, rfc1459, rfc1459_strict };

  constexpr Casemapping() = default;  // rfc1459, what a session assumes until told otherwise
  constexpr Casemapping(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

  // "ascii", "rfc1459" or "rfc1459-strict", byte for byte; anything else gives nothing.
  [[nodiscard]] static std::optional<Casemapping> from_token(std::string_view token);
  // The token text, which is also the JSON form.
  [[nodiscard]] std::string_view token() const;

  // The folded text: same length in bytes, only the ASCII characters of the mapping change.
  [[nodiscard]] std::string fold(std::string_view text) const;
  // Folds `text` in place.
  void fold_in_place(std::string& text) const;
  // True when the two names are equal under this mapping.
  [[nodiscard]] bool equal(std::string_view a, std::string_view b) const;

 private:
  Value value_ = rfc1459;
};

}  // namespace kivo_core
