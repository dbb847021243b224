/*
 * Checks a proxy password and converts it to and from its stored form. from_keyring strips the
 * header and sends the payload through create, so both ways in obey the same length and NUL rules;
 * UTF-8 is demanded only of stored values.
 */
#include "credentials/proxy_password.hpp"

#include "base/utf8.hpp"
#include "credentials/stored_value.hpp"

#include <utility>

namespace kivo_core {

Result<ProxyPassword, TextError> ProxyPassword::create(SecretBuffer password) {
  // A view into `password`, so it must not be used once the buffer has been moved.
  const std::string_view text = password.view();
  if (text.empty() || text.size() > max_bytes || text.find('\0') != std::string_view::npos) {
    { SecretBuffer refused(std::move(password)); }  // erased here, before the sentence leaves
    return TextError::of(std::string(refusal));
  }
  return ProxyPassword(std::move(password));
}

std::optional<ProxyPassword> ProxyPassword::from_keyring(std::string_view stored) {
  const auto payload = stored_value::payload(stored, header);
  if (!payload || !utf8::valid(*payload)) return std::nullopt;
  auto password = create(stored_value::copy(*payload));
  if (!password) return std::nullopt;
  return std::move(*password);
}

SecretBuffer ProxyPassword::keyring_value() const {
  // An 8-byte password gives 13 + 8 = 21 bytes.
  SecretBuffer value = stored_value::start(header, password_.size());
  value.append(password_.view());
  return value;
}

}  // namespace kivo_core
