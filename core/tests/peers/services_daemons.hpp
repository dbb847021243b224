#pragma once
// InspIRCd with Atheme linked as its services, on free loopback ports: a plain and a TLS
// listener (the TLS one with a certificate from a test authority), NickServ and SASL.

#include "testing/daemon.hpp"
#include "testing/line_client.hpp"
#include "testing/test_ca.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peers_test {

// The sha256 fingerprint as the services write it: lower-case hex without separators.
inline std::string services_fingerprint(const std::string& colon_form) {
  std::string out;
  for (const char c : colon_form)
    if (c != ':') out += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return out;
}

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

  // Registers `account` through NickServ over a raw plain connection (NickServ answers with
  // notices) and adds the certificate with `fingerprint` (colon form) to it. Empty on success.
  std::string register_account(const std::string& account, const std::string& password,
                               const std::string& fingerprint) const {
    using namespace std::chrono_literals;
    kivo_testing::LineClient irc(plain_port);
    auto failed = [&](const std::string& what) {
      std::string out = what + ":";
      for (const auto& line : irc.lines()) out += "\n  " + line;
      return out;
    };
    irc.send("NICK " + account);
    irc.send("USER kivo 0 * :Kivo");
    if (!irc.read_until(" 376 ", 10s)) return failed("no welcome on the plain port");
    irc.send("PRIVMSG NickServ :REGISTER " + password + " " + account + "@example.com");
    if (!irc.read_until("is now registered", 10s)) return failed("NickServ did not register the account");
    irc.send("PRIVMSG NickServ :CERT ADD " + services_fingerprint(fingerprint));
    if (!irc.read_until("Added fingerprint", 10s)) return failed("NickServ did not add the fingerprint");
    irc.send("QUIT");
    return {};
  }
};

}  // namespace peers_test
