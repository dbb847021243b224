#pragma once
// InspIRCd with Atheme linked as its services, on free loopback ports: a plain and a TLS
// listener (the TLS one with a certificate from a test authority), NickServ and SASL.

#include "testing/daemon.hpp"
#include "testing/test_ca.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peers_test {

struct ServicesDaemons {
  kivo_testing::RunFolder run;
  kivo_testing::TestCa ca;
  // Self-signed; the DNS name lets a client send a server name, without which the server keeps
  // its strict-transport-security policy to itself.
  kivo_testing::Minted server = ca.issue({"irc-test", {"localhost", "127.0.0.1"}, -3600, 30 * 86400, true});
  std::uint16_t plain_port = 0;
  std::uint16_t tls_port = 0;
  std::unique_ptr<kivo_testing::Daemon> inspircd;  // stopped last
  std::unique_ptr<kivo_testing::Daemon> atheme;

  // Starts inspircd, then atheme, and waits until the services have linked. Empty on success.
  std::string start() {
    using namespace kivo_testing;
    using namespace std::chrono_literals;
    const auto ports = free_ports(4);
    plain_port = ports[0];
    tls_port = ports[1];
    const auto dir = run.folder("inspircd");
    run.write("inspircd/server.crt", server.certificate_pem);
    run.write("inspircd/server.key", server.key_pem);
    run.write("inspircd/motd.txt", "Welcome to the test server\n");
    render_file(template_folder() / "inspircd.conf.in", dir / "inspircd.conf",
                {{"DIR", dir.string()},
                 {"PLAIN_PORT", std::to_string(ports[0])},
                 {"TLS_PORT", std::to_string(ports[1])},
                 {"WS_PORT", std::to_string(ports[2])},
                 {"LINK_PORT", std::to_string(ports[3])},
                 {"CERT", (dir / "server.crt").string()},
                 {"KEY", (dir / "server.key").string()},
                 {"LINK_PASSWORD", "linkpass"}});
    std::vector<std::string> argv = {*find_program("inspircd"), "--config", (dir / "inspircd.conf").string(),
                                     "--nofork"};
    if (running_as_root()) argv.push_back("--runasroot");  // it refuses root without this
    inspircd = Daemon::start({"inspircd", argv, dir, dir / "stdout.log", std::nullopt});
    if (!inspircd->wait_for_log("InspIRCd is now running", 10s)) return "inspircd did not start:\n" + inspircd->log();

    const auto data = run.folder("atheme");
    render_file(template_folder() / "atheme.conf.in", data / "atheme.conf",
                {{"DIR", data.string()}, {"LINK_PORT", std::to_string(ports[3])}, {"LINK_PASSWORD", "linkpass"}});
    atheme = Daemon::start({"atheme",
                            {*find_program("atheme-services"), "-n", "-c", (data / "atheme.conf").string(), "-D",
                             data.string(), "-l", (data / "atheme.log").string(), "-p", (data / "atheme.pid").string()},
                            data,
                            data / "stdout.log",
                            std::nullopt});
    if (!atheme->wait_for_log("finished synching with uplink", 10s))
      return "atheme did not link:\n" + atheme->log() + "\ninspircd:\n" + inspircd->log();
    return {};
  }
};

}  // namespace peers_test
