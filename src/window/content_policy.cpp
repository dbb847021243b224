#include "window/content_policy.hpp"

namespace kivo_desktop::window {

std::string content_security_policy() {
  // The page reaches the back end only through the command channel: the "ipc:" scheme and the
  // local HTTP origin of the channel.
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "connect-src ipc: http://ipc.localhost";
}

std::string content_security_policy_for(std::string_view path, std::string_view index_script_hash) {
  std::string policy = content_security_policy();
  if (path == "/index.html" && !index_script_hash.empty()) {
    policy.append("; script-src 'self' ").append(index_script_hash);
  }
  return policy;
}

bool is_page_url(std::string_view url) {
  const std::string prefix = std::string(page_origin) + "/";
  return url.substr(0, prefix.size()) == prefix;
}

}  // namespace kivo_desktop::window
