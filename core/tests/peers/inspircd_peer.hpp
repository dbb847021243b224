#pragma once
// An InspIRCd for channel and message tests: one plain loopback listener, the IRCv3 modules of
// the Debian package, ban, exception and invitation-exception lists and the mute extban, with
// the case mapping it announces chosen by the test; a second listener turns every client away at
// once, as a ban or a throttle does.

#include "peer_suite.hpp"

#include "testing/daemon.hpp"

#include "irc/session/session_config.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace peers_test {

struct InspircdPeer {
  kivo_testing::RunFolder run;
  std::uint16_t port = 0;
  std::uint16_t refusing_port = 0;
  std::unique_ptr<kivo_testing::Daemon> daemon;

  // Starts it and waits until it listens; empty on success, else what went wrong.
  std::string start(const std::string& casemapping) {
    run.folder("inspircd");
    run.write("inspircd/motd.txt", "Welcome to the test server\n");
    auto failure = start_peer(run, "inspircd", "inspircd", std::nullopt, [&](const auto& dir, std::uint16_t port) {
      kivo_testing::render_file(kivo_testing::template_folder() / "inspircd-channels.conf.in", dir / "inspircd.conf",
                                {{"DIR", dir.string()}, {"PLAIN_PORT", std::to_string(port)}, {"CASEMAPPING", casemapping}});
      do refusing_port = kivo_testing::free_port();
      while (refusing_port == port);
      add_refusing_listener(dir / "inspircd.conf");
      std::vector<std::string> arguments = {"--config", (dir / "inspircd.conf").string(), "--nofork"};
      if (kivo_testing::running_as_root()) arguments.push_back("--runasroot");  // it refuses root without this
      return arguments;
    }, daemon);
    if (!failure.empty()) return failure;
    port = daemon->port();
    return {};
  }

  // The server's reason for turning a client away on the refusing port.
  static constexpr std::string_view refusal = "Too many connections from your address.";

  // A plain session to it; typing notifications are sent.
  kivo_core::irc::ConnectionConfig config(const std::string& nickname) const {
    auto c = plain_config(port, nickname);
    kivo_core::GeneralSettings settings;
    settings.sendTyping = true;
    c.settings = kivo_core::SharedGeneral(settings);
    return c;
  }

 private:
  // The refusing listener and its deny class, ahead of the class that admits everyone: the first
  // class that matches a client decides.
  void add_refusing_listener(const std::filesystem::path& conf) const {
    std::string text = kivo_testing::read_file(conf);
    const std::string port_text = std::to_string(refusing_port);
    const auto at = text.find("<connect name=\"main\"");
    if (at == std::string::npos) throw std::runtime_error("no main connect class in " + conf.string());
    text.insert(at, "<bind address=\"127.0.0.1\" port=\"" + port_text + "\" type=\"clients\">\n<connect deny=\"*\" port=\"" +
                        port_text + "\" reason=\"" + std::string(refusal) + "\">\n");
    std::ofstream(conf, std::ios::binary | std::ios::trunc) << text;
  }
};

}  // namespace peers_test
