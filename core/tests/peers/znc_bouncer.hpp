#pragma once
// ZNC in front of an IRC server on loopback, from testing/peers/znc.conf.in: one TLS listener on
// a free port, one user with two networks on the server: one keeps #znctest joined, and a client
// signs in to it with the server password `login`; the other, "bare", keeps no channel and is on
// the server as `bare_nickname` (server password `bare_login`). ZNC runs as its own "_znc" user
// (it refuses root).

#include "peer_suite.hpp"

#include "testing/daemon.hpp"
#include "testing/test_ca.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace peers_test {

struct ZncBouncer {
  // "user/network:password"
  static constexpr const char* login = "zuser/testnet:zncpass";
  static constexpr const char* nickname = "zuser";
  static constexpr const char* channel = "#znctest";
  static constexpr const char* bare_login = "zuser/bare:zncpass";
  static constexpr const char* bare_nickname = "zbare";

  kivo_testing::RunFolder run;
  kivo_testing::TestCa ca;
  // Replace it before start() to show another certificate (one signed by `ca`, say).
  kivo_testing::Minted server = ca.self_signed("127.0.0.1");
  std::uint16_t port = 0;
  std::unique_ptr<kivo_testing::Daemon> znc;

  // Starts it on the server at 127.0.0.1:`irc_port`; empty on success, else what went wrong.
  std::string start(std::uint16_t irc_port) {
    // sha256 of "zncpass" followed by the salt, as ZNC keeps it.
    constexpr const char* salt = "abcdefgh12345678";
    constexpr const char* hash = "17839629d4ddbc87674c37533530771be2fc7c5c57bf2c0ae70aa81b9a1511bb";
    run.folder("znc/configs");
    run.write("znc/znc.pem", server.key_pem + server.certificate_pem);
    // It rewrites its config and makes its user folders: all of it must be its own.
    auto failure = start_peer(run, "znc", "znc", "_znc", [&](const std::filesystem::path& dir, std::uint16_t listen) {
      kivo_testing::render_file(kivo_testing::template_folder() / "znc.conf.in", dir / "configs" / "znc.conf",
                                {{"ZNC_PORT", std::to_string(listen)},
                                 {"ZNC_PEM", (dir / "znc.pem").string()},
                                 {"PASS_HASH", hash},
                                 {"PASS_SALT", salt},
                                 {"IRC_PORT", std::to_string(irc_port)}});
      return std::vector<std::string>{"--foreground", "--no-color", "--datadir", dir.string()};
    }, znc);
    if (!failure.empty()) return failure;
    port = znc->port();
    return {};
  }
};

}  // namespace peers_test
