/*
 * Joins a header and a payload into one buffer and splits them again by exact prefix.
 */
#include "credentials/stored_value.hpp"

namespace kivo_core::stored_value {

SecretBuffer start(std::string_view header, std::size_t payload_size) {
  SecretBuffer out;
  out.reserve(header.size() + payload_size);
  out.append(header);
  return out;
}

std::optional<std::string_view> payload(std::string_view stored, std::string_view header) {
  if (stored.size() < header.size() || stored.substr(0, header.size()) != header) return std::nullopt;
  // The view points into `stored` and must not outlive it. A value that is only the header gives
  // an empty view, not nullopt.
  return stored.substr(header.size());
}

SecretBuffer copy(std::string_view text) {
  SecretBuffer out;
  out.reserve(text.size());
  out.append(text);
  return out;
}

}  // namespace kivo_core::stored_value
