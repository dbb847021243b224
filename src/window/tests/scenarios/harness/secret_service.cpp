/*
 * Runs secret-tool through a shell and judges the keyring by the text it prints. A lookup searches
 * that text for the account's attribute, and a removal clears the entry and then looks it up
 * again, because the tool's exit status is not read.
 */
#include "secret_service.hpp"

#include "webdriver_session.hpp"

#include <cctype>
#include <cstdio>
#include <memory>

namespace kivo_scenarios {
namespace {

// What `secret-tool <action> username <account>` printed.
std::string secret_tool(const std::string& action, const std::string& account) {
  // The account lands between single quotes in a shell command, so a quote or a space throws
  // before anything runs, while "server:3:sasl" passes.
  for (const char c : account)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_'))
      throw ScenarioFailure("not an account name: " + account);
  // popen reads standard output alone; 2>&1 adds what the tool writes to standard error.
  const std::string command = "secret-tool " + action + " username '" + account + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw ScenarioFailure("secret-tool could not be started");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

}  // namespace

bool keyring_holds(const std::string& account) {
  return secret_tool("search --all", account).find("attribute.username = " + account) != std::string::npos;
}

void keyring_forget(const std::string& account) {
  static_cast<void>(secret_tool("clear", account));
  if (keyring_holds(account)) throw ScenarioFailure("secret-tool could not clear " + account);
}

BusWithoutKeyring::BusWithoutKeyring() {
  try {
    bus_ = std::make_unique<kivo_testing::PrivateSessionBus>();
  } catch (const std::exception& failure) {
    throw ScenarioFailure(std::string("this scenario needs a bus of its own: ") + failure.what());
  }
}

}  // namespace kivo_scenarios
