#pragma once
// One set of real daemons per test suite: started once before the suite's first test and
// stopped after its last. A test skips when a program the daemons need is missing (or, running
// as root, the user a daemon must run as), and fails when the daemons did not come up.

#include "irc/session_config.hpp"

#include "testing/daemon.hpp"

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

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
