#pragma once
// An InspIRCd for channel and message tests: one plain loopback listener, the IRCv3 modules of
// the Debian package, ban, exception and invitation-exception lists and the mute extban, with
// the case mapping it announces chosen by the test.

#include "peer_suite.hpp"

#include "testing/daemon.hpp"

#include "irc/session/session_config.hpp"

#include <memory>
#include <string>

namespace peers_test {

struct InspircdPeer {
  kivo_testing::RunFolder run;
  std::uint16_t port = 0;
  std::unique_ptr<kivo_testing::Daemon> daemon;

  // Starts it and waits until it listens; empty on success, else what went wrong.
  std::string start(const std::string& casemapping) {
    run.folder("inspircd");
    run.write("inspircd/motd.txt", "Welcome to the test server\n");
    auto failure = start_peer(run, "inspircd", "inspircd", std::nullopt, [&](const auto& dir, std::uint16_t port) {
      kivo_testing::render_file(kivo_testing::template_folder() / "inspircd-channels.conf.in", dir / "inspircd.conf",
                                {{"DIR", dir.string()}, {"PLAIN_PORT", std::to_string(port)}, {"CASEMAPPING", casemapping}});
      std::vector<std::string> arguments = {"--config", (dir / "inspircd.conf").string(), "--nofork"};
      if (kivo_testing::running_as_root()) arguments.push_back("--runasroot");  // it refuses root without this
      return arguments;
    }, daemon);
    if (!failure.empty()) return failure;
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
