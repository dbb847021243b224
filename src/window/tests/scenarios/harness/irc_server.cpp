/*
 * Runs one inspircd process and hands it out through a slot that `shared` fills on first use and
 * `end_shared` empties, which stops sharing it. The constructor writes the server's files, starts
 * the daemon and keeps it, or throws with the reason.
 */
#include "irc_server.hpp"

#include "webdriver_session.hpp"

namespace kivo_scenarios {
namespace {

std::unique_ptr<IrcServer>& shared_slot() {
  static std::unique_ptr<IrcServer> server;
  return server;
}

}  // namespace

bool IrcServer::available() { return kivo_testing::find_program("inspircd").has_value(); }

IrcServer& IrcServer::shared() {
  auto& slot = shared_slot();
  if (!slot) slot = std::make_unique<IrcServer>();
  return *slot;
}

// A later call of `shared` starts a new server, perhaps on another port.
void IrcServer::end_shared() { shared_slot().reset(); }

IrcServer::IrcServer() {
  const auto dir = run_.folder("inspircd");
  run_.write("inspircd/motd.txt", "Welcome to the scenario server\n");
  // The config is rendered in here because it must name the port being tried.
  auto started = kivo_testing::Daemon::start_on_free_port([&](std::uint16_t port) {
    kivo_testing::render_file(kivo_testing::template_folder() / "inspircd-channels.conf.in", dir / "inspircd.conf",
                              {{"DIR", dir.string()}, {"PLAIN_PORT", std::to_string(port)}, {"CASEMAPPING", "rfc1459"}});
    std::vector<std::string> argv = {*kivo_testing::find_program("inspircd"), "--config", (dir / "inspircd.conf").string(),
                                     "--nofork"};
    if (kivo_testing::running_as_root()) argv.push_back("--runasroot");  // it refuses root without this
    return kivo_testing::Daemon::Options{"inspircd", std::move(argv), dir, dir / "stdout.log", std::nullopt, port};
  });
  if (!started) throw ScenarioFailure("inspircd did not start:\n" + started.error());
  daemon_ = std::move(started.daemon);
}

}  // namespace kivo_scenarios
