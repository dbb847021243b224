#pragma once
// One set of real daemons per test suite: started once before the suite's first test and
// stopped after its last. A test skips when a program the daemons need is missing (or, running
// as root, the user a daemon must run as), and fails when the daemons did not come up.

#include "irc/session/session_config.hpp"

#include "testing/daemon.hpp"

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers_test {

template <class Peers>
class PeerSuite : public ::testing::Test {
 protected:
  // Makes the daemons and runs `start` on them, which answers what went wrong (empty on success).
  static void start_suite(std::initializer_list<const char*> programs, std::initializer_list<const char*> users,
                          const std::function<std::string(Peers&)>& start) {
    for (const char* program : programs)
      if (!kivo_testing::find_program(program)) {
        skip_ = std::string(program) + " is not installed; these tests need it";
        return;
      }
    if (kivo_testing::running_as_root())
      for (const char* user : users)
        if (::getpwnam(user) == nullptr) {
          skip_ = std::string("there is no \"") + user + "\" user to run a daemon that refuses root as";
          return;
        }
    try {
      peers_ = std::make_unique<Peers>();
      failure_ = start(*peers_);
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }
  static void TearDownTestSuite() { peers_.reset(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  static inline std::unique_ptr<Peers> peers_;
  static inline std::string skip_;
  static inline std::string failure_;
};

// Starts `program` on a free port, in the run folder's `folder` (made here) with its output in
// stdout.log there, and stores it in `daemon`. `prepare` writes its files for the port into the
// folder and answers the arguments after the program's path. With a `user`, the folder is
// handed to that user and the daemon runs as it (when the tests run as root). Answers what went
// wrong (empty on success).
inline std::string start_peer(
    const kivo_testing::RunFolder& run, const std::string& folder, const std::string& program,
    const std::optional<std::string>& user,
    const std::function<std::vector<std::string>(const std::filesystem::path& dir, std::uint16_t port)>& prepare,
    std::unique_ptr<kivo_testing::Daemon>& daemon) {
  const auto dir = run.folder(folder);
  auto started = kivo_testing::Daemon::start_on_free_port([&](std::uint16_t port) {
    std::vector<std::string> argv = {*kivo_testing::find_program(program)};
    for (auto& argument : prepare(dir, port)) argv.push_back(std::move(argument));
    if (user) run.hand_to(folder, *user);
    return kivo_testing::Daemon::Options{program, std::move(argv), dir, dir / "stdout.log", user};
  });
  if (!started) return program + " did not start:\n" + started.error();
  daemon = std::move(started.daemon);
  return {};
}

// A plain session to 127.0.0.1:`port`.
inline kivo_core::irc::ConnectionConfig plain_config(std::uint16_t port, const std::string& nickname) {
  kivo_core::irc::ConnectionConfig c;
  c.host = "127.0.0.1";
  c.port = port;
  c.nickname = nickname;
  c.username = "kivo";
  c.realname = "Kivo";
  return c;
}

// The same over TLS, the server's self-signed certificate pinned by its fingerprint.
inline kivo_core::irc::ConnectionConfig pinned_config(std::uint16_t port, const std::string& nickname,
                                                       const std::string& fingerprint) {
  auto c = plain_config(port, nickname);
  c.tls = true;
  c.pinned = {fingerprint};
  return c;
}

}  // namespace peers_test
