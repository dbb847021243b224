/*
 * Checks a user name and password as a pair and packs them into one stored value. The NUL between
 * the parts is what from_keyring splits on, and this is unambiguous because create refuses a NUL
 * in either part.
 */
#include "credentials/sasl_plain.hpp"

#include "base/utf8.hpp"
#include "credentials/stored_value.hpp"

#include <utility>

namespace kivo_core {

namespace {
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
}  // namespace

Result<SaslPlain, TextError> SaslPlain::create(std::string username, SecretBuffer password) {
  // The limit applies to the sum: a 96-byte name with a 4000-byte password just fits, and one more
  // byte in either is refused.
  const bool valid = !username.empty() && !has_nul(username) && !password.empty() &&
                     !has_nul(password.view()) && username.size() + password.size() <= max_bytes;
  if (!valid) {
    { SecretBuffer refused(std::move(password)); }  // erased here, before the sentence leaves
    return TextError::of(std::string(refusal));
  }
  return SaslPlain(std::move(username), std::move(password));
}

std::optional<SaslPlain> SaslPlain::from_keyring(std::string_view stored) {
  const auto payload = stored_value::payload(stored, header);
  if (!payload) return std::nullopt;
  // The first NUL ends the user name. A second one would land in the password part, where create
  // refuses it, as it does an empty part.
  const std::size_t nul = payload->find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view username = payload->substr(0, nul);
  const std::string_view password = payload->substr(nul + 1);
  if (!utf8::valid(username) || !utf8::valid(password)) return std::nullopt;
  auto sasl = create(std::string(username), stored_value::copy(password));
  if (!sasl) return std::nullopt;
  return std::move(*sasl);
}

SecretBuffer SaslPlain::keyring_value() const {
  // For a 3-byte name and a 2-byte password: 12 + 3 + 1 + 2 = 18 bytes, reserved before the first
  // append.
  SecretBuffer value = stored_value::start(header, username_.size() + 1 + password_.size());
  value.append(username_);
  value.push_back('\0');
  value.append(password_.view());
  return value;
}

}  // namespace kivo_core
