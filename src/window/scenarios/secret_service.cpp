#include "secret_service.hpp"

#include "webdriver_session.hpp"

#include "testing/session_bus.hpp"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

namespace kivo_scenarios {
namespace {

// What `secret-tool <action> username <account>` printed.
std::string secret_tool(const std::string& action, const std::string& account) {
  for (const char c : account)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '_'))
      throw ScenarioFailure("not an account name: " + account);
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
  const auto program = kivo_testing::find_program("dbus-daemon");
  if (!program) throw ScenarioFailure("dbus-daemon is not installed; this scenario needs it");
  const auto config = folder_.path() / "bus.conf";
  std::ofstream(config) << kivo_testing::bare_session_bus_config(folder_.path());
  daemon_ = kivo_testing::Daemon::start(
      {"dbus-daemon", {*program, "--config-file=" + config.string(), "--nofork", "--print-address"}, folder_.path(),
       folder_.file("bus.log")});
  if (!daemon_->wait_for_log(",guid=")) throw ScenarioFailure("the bus did not start: " + daemon_->describe());
  const std::string log = daemon_->log();
  const auto start = log.find("unix:");
  address_ = log.substr(start, log.find('\n', start) - start);
}

}  // namespace kivo_scenarios
