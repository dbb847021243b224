#pragma once
// An InspIRCd for channel and message tests: one plain loopback listener, the IRCv3 modules of
// the Debian package, ban, exception and invitation-exception lists and the mute extban, with
// the case mapping it announces chosen by the test.

#include "peer_suite.hpp"

#include "testing/daemon.hpp"

#include "irc/session_config.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace peers_test {

struct InspircdPeer {
  kivo_testing::RunFolder run;
  std::uint16_t port = 0;
  std::unique_ptr<kivo_testing::Daemon> daemon;

  // Starts it and waits until it listens; empty on success, else what went wrong.
  std::string start(const std::string& casemapping) {
    using namespace std::chrono_literals;
    const auto dir = run.folder("inspircd");
    run.write("inspircd/motd.txt", "Welcome to the test server\n");
    auto started = kivo_testing::Daemon::start_on_free_port([&](std::uint16_t port) {
      kivo_testing::render_file(kivo_testing::template_folder() / "inspircd-channels.conf.in", dir / "inspircd.conf",
                                {{"DIR", dir.string()}, {"PLAIN_PORT", std::to_string(port)}, {"CASEMAPPING", casemapping}});
      std::vector<std::string> argv = {*kivo_testing::find_program("inspircd"), "--config",
                                       (dir / "inspircd.conf").string(), "--nofork"};
      if (kivo_testing::running_as_root()) argv.push_back("--runasroot");  // it refuses root without this
      return kivo_testing::Daemon::Options{"inspircd", argv, dir, dir / "stdout.log"};
    });
    if (!started) return "inspircd did not start:\n" + started.error();
    daemon = std::move(started.daemon);
    port = daemon->port();
    return {};
  }

  // A plain session to it; typing notifications are sent.
  kivo_core::irc::ConnectionConfig config(const std::string& nickname) const {
    auto c = plain_config(port, nickname);
    kivo_core::GeneralSettings settings;
    settings.sendTyping = true;
    c.settings = kivo_core::SharedGeneral(settings);
    return c;
  }
};

}  // namespace peers_test
