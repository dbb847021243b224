/*
 * Runs secret-tool to search the keyring for an account and looks for the matching username
 * attribute in what it prints.
 */
#include "secret_service.hpp"

#include "webdriver_session.hpp"

#include <cctype>
#include <cstdio>
#include <memory>

namespace kivo_scenarios {

bool keyring_holds(const std::string& account) {
  // The name is put into a shell command, so a quote or a space throws, while "server:3:sasl"
  // passes.
  for (const char c : account)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_'))
      throw ScenarioFailure("not an account name: " + account);
  // Both output streams are joined, so the attribute is found on either.
  const std::string command = "secret-tool search --all username '" + account + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw ScenarioFailure("secret-tool could not be started");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out.find("attribute.username = " + account) != std::string::npos;
}

}  // namespace kivo_scenarios
