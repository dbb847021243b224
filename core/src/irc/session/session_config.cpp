/*
 * One lock covers each whole operation, so a later store overwrites an untaken policy and each
 * policy is taken once.
 */
#include "irc/session/session_config.hpp"

namespace kivo_core::irc {

void StsCell::store(StsPolicy policy) {
  if (auto guard = cell_.lock()) **guard = policy;
}

std::optional<StsPolicy> StsCell::take() {
  auto guard = cell_.lock();
  if (!guard) return std::nullopt;
  return std::exchange(**guard, std::nullopt);
}

}  // namespace kivo_core::irc
