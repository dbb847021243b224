#include "ngircd_server.hpp"

#include "webdriver_session.hpp"

#include <chrono>
#include <string>

namespace kivo_scenarios {

using namespace std::chrono_literals;

NgircdServer::NgircdServer() {
  if (!kivo_testing::find_program("ngircd")) throw ScenarioFailure("ngircd is not installed; this scenario needs it");
  // The config also opens a TLS port, which the scenarios leave alone.
  const auto ports = kivo_testing::free_ports(2);
  port_ = ports[0];
  const kivo_testing::Minted certificate = ca_.self_signed("127.0.0.1");
  const auto dir = run_.folder("ngircd");
  run_.write("ngircd/server.crt", certificate.certificate_pem);
  run_.write("ngircd/server.key", certificate.key_pem);
  kivo_testing::render_file(kivo_testing::template_folder() / "ngircd.conf.in", dir / "ngircd.conf",
                            {{"DIR", dir.string()},
                             {"PLAIN_PORT", std::to_string(ports[0])},
                             {"TLS_PORT", std::to_string(ports[1])},
                             {"CERT", (dir / "server.crt").string()},
                             {"KEY", (dir / "server.key").string()},
                             {"SERVER_PASSWORD", ""}});
  // Started as root it drops to the "irc" user of its config, which then writes its PID file.
  run_.hand_to("ngircd", "irc");
  daemon_ = kivo_testing::Daemon::start(
      {"ngircd",
       {*kivo_testing::find_program("ngircd"), "--nodaemon", "--config", (dir / "ngircd.conf").string()},
       dir,
       dir / "stdout.log",
       std::nullopt,
       port_});
  if (!daemon_->wait_for_log("\"ngircd.test\"", 10s) || !daemon_->wait_for_port(port_, 5s))
    throw ScenarioFailure("ngircd did not start:\n" + daemon_->describe());
}

}  // namespace kivo_scenarios
