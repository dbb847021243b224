#pragma once
// Strict-transport-security policies that servers announced, remembered per host in the
// settings document "sts":
//   {"<lower-cased host>":{"port":6697,"expires_at":1767225600000},...}
// hosts in ascending byte order; "expires_at" is milliseconds since the epoch.

#include "servers/store/settings.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kivo_core::servers {

struct StsPolicy {
  std::uint16_t port = 0;
  std::int64_t expires_at = 0;  // valid while now < expires_at

  friend bool operator==(const StsPolicy&, const StsPolicy&) = default;
};

// Lower-cased host -> policy.
using StsPolicies = std::map<std::string, StsPolicy>;

// The document's format: both keys of a policy required, other keys skipped, a key given twice
// refused.
extern const SettingsDocument<StsPolicies> sts_format;

// The host with the ASCII letters A to Z lower-cased; every other byte unchanged.
[[nodiscard]] std::string sts_host_key(std::string_view host);

// now + duration, in milliseconds, saturating at the largest signed 64-bit value.
[[nodiscard]] std::int64_t sts_expiry(std::int64_t now_ms, std::uint64_t duration_seconds);

}  // namespace kivo_core::servers
