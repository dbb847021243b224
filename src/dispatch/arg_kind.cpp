/*
 * Maps each argument kind to a fixed text in one switch without a default label, which lets
 * compilers that check enum switches warn about a kind left out. The views point at string
 * literals, so they stay valid for the whole run.
 */
#include "dispatch/arg_kind.hpp"

namespace kivo_desktop {

using K = ArgKind;

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case K::integer: return "integer";
    case K::optional_integer: return "integer?";
    case K::unsigned_integer: return "unsigned";
    // Names the width, unlike "unsigned" above, because this kind is read as 32 bits.
    case K::optional_days: return "u32?";
    case K::flag: return "boolean";
    case K::text: return "string";
    case K::optional_text: return "string?";
    case K::texts: return "string[]";
    case K::typing_state: return "TypingState";
    case K::password_input: return "PasswordInput";
    case K::optional_password_input: return "PasswordInput?";
    case K::sasl_input: return "SaslInput";
    case K::optional_sasl_input: return "SaslInput?";
    case K::new_server: return "NewServer";
    case K::server_details: return "ServerDetails";
    case K::network_settings: return "NetworkSettings";
    case K::general_settings: return "GeneralSettings";
    case K::proxy_settings: return "ProxySettings";
    case K::mention_rules: return "MentionRules";
    case K::monitor_rules: return "MonitorRules";
  }
  // Reached only by a value outside the enumerators, as every case returns.
  return "unknown";
}

}  // namespace kivo_desktop
