#pragma once
// A proxy password for tests, built the way the secret store's value is.

#include "credentials/proxy_password.hpp"

#include <stdexcept>
#include <string_view>

namespace kivo_core::proxy::testing {

inline ProxyPassword password_of(std::string_view text) {
  auto password = ProxyPassword::create(SecretBuffer(text));
  if (!password) throw std::invalid_argument(password.error().text);
  return std::move(*password);
}

}  // namespace kivo_core::proxy::testing
