/*
 * Builds the program's description of itself as a JSON record and as CTCP text, both from the
 * caller's version and the compile-time platform constants.
 */
#include "main/about.hpp"

#include "base/json_writer.hpp"
#include "irc/protocol/ctcp.hpp"

namespace kivo_desktop {

std::string about_json(std::string_view version) {
  std::string out;
  kivo_core::json::ObjectWriter o(out);
  o.string("version", version);
  o.string("platform", platform_name);
  o.string("arch", arch_name);
  o.end();
  return out;
}

std::string ctcp_version_text(std::string_view version) {
  std::string text = "kivo v";
  // The result is plain text, not JSON, so nothing is escaped.
  text.append(version).append(" [by vorn] (").append(platform_name).append("/").append(arch_name).append(")");
  return text;
}

void announce_client_version(std::string_view version) {
  kivo_core::ctcp::set_client_version(ctcp_version_text(version));
}

}  // namespace kivo_desktop
