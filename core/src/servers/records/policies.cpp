/*
 * Keeps the strict-transport-security policies of all hosts as one settings document, which is
 * read into a map, changed there and written back whole. Saving and looking up both pass the host
 * through sts_host_key, so its ASCII case does not matter. Expiry is stored as a point in time,
 * not a duration; an expired policy is ignored by the lookup and dropped by the next save.
 */
#include "servers/records/policies.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "servers/store/database.hpp"

#include <array>
#include <limits>

namespace kivo_core::servers {

namespace {

constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();

json::ReadResult<StsPolicy> read_policy(const json::Value& v) {
  StsPolicy policy;
  const std::array<json::Field, 2> fields{{
      {"port", [&](const json::Value& x) -> json::ReadResult<void> {
         policy.port = KIVO_TRY(json::read_u16(x));
         return {};
       }},
      {"expires_at", [&](const json::Value& x) -> json::ReadResult<void> {
         policy.expires_at = KIVO_TRY(json::read_i64(x));
         return {};
       }},
  }};
  KIVO_TRY_VOID(json::read_record(v, "StsPolicy", fields));
  return policy;
}

std::optional<StsPolicies> read_policies(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  StsPolicies policies;
  for (const json::Member& entry : doc->members) {
    // One policy that does not read refuses the whole document, not just its own host.
    auto policy = read_policy(entry.value);
    if (!policy) return std::nullopt;
    policies.insert_or_assign(entry.key, *policy);  // a host given twice keeps its later policy
  }
  return policies;
}

std::string write_policies(const StsPolicies& policies) {
  std::string out = "{";
  for (const auto& [host, policy] : policies) {
    // More than the opening brace means an entry was already written, so a comma is due.
    if (out.size() > 1) out.push_back(',');
    json::write_string(out, host);
    out.push_back(':');
    json::ObjectWriter o(out);
    o.integer("port", policy.port);
    o.integer("expires_at", policy.expires_at);
    o.end();
  }
  out.push_back('}');
  return out;
}

}  // namespace

const SettingsDocument<StsPolicies> sts_format{
    sts_document,
    "The saved secure-connection policies are unreadable.",
    read_policies,
    write_policies,
};

std::string sts_host_key(std::string_view host) {
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::int64_t sts_expiry(std::int64_t now_ms, std::uint64_t duration_seconds) {
  // The limit is checked before multiplying: above 9223372036854775 seconds the milliseconds would
  // not fit, and the lifetime becomes the maximum.
  const std::int64_t lifetime = duration_seconds > static_cast<std::uint64_t>(forever) / 1000
                                    ? forever
                                    : static_cast<std::int64_t>(duration_seconds * 1000);
  // Compares by subtraction, since the sum itself could overflow. With now_ms 1000 and 60 seconds
  // the result is 61000. A now_ms of zero or less cannot overflow, as the lifetime is never
  // negative.
  if (now_ms > 0 && lifetime > forever - now_ms) return forever;
  return now_ms + lifetime;
}

StoreResult<std::optional<std::uint16_t>> ServerStore::sts_policy(std::string_view host, std::int64_t now_ms) {
  const StsPolicies policies = KIVO_TRY(setting(sts_format));
  const auto entry = policies.find(sts_host_key(host));
  // At the exact millisecond of expires_at the policy no longer holds.
  if (entry == policies.end() || entry->second.expires_at <= now_ms) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>(entry->second.port);
}

StoreResult<void> ServerStore::set_sts_policy(std::string_view host, std::uint16_t port,
                                              std::uint64_t duration_seconds, std::int64_t now_ms) {
  StsPolicies policies = KIVO_TRY(setting(sts_format));
  // Clears the expired policies of every host, so the document does not keep hosts that are never
  // seen again.
  std::erase_if(policies, [now_ms](const auto& entry) { return entry.second.expires_at <= now_ms; });
  std::string key = sts_host_key(host);
  // A duration of zero withdraws the host's policy; any other replaces its port and restarts its
  // lifetime from now_ms.
  if (duration_seconds == 0) {
    policies.erase(key);
  } else {
    policies.insert_or_assign(std::move(key), StsPolicy{port, sts_expiry(now_ms, duration_seconds)});
  }
  return set_setting(sts_format, policies);
}

}  // namespace kivo_core::servers
