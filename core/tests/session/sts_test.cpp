// Strict transport security in a whole session: the upgrade of a plain link to a verified TLS
// link on the port the server names, and the policy callback during and after the session.
#include "testing/session_harness.hpp"

#include <chrono>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;
using namespace std::chrono_literals;

namespace {

// Settings for a verified TLS link to `port` that reports its policies to `sts`.
ConnectionConfig verified_link(std::uint16_t port, StsCalls& sts) {
  ConnectionConfig config = Harness::config(port);
  config.tls = true;
  config.extra_roots = test_root();
  config.sts_callback = sts.callback();
  return config;
}

std::string upgrade_line(std::uint16_t port) {
  return "message: * The server requires a secure connection. Reconnecting securely on port " + std::to_string(port) +
         ".";
}

}  // namespace

TEST(Sts, APlainLinkUpgradesToTheNamedPortAndThePolicyIsStoredDuringAndAfterTheSession) {
  FakeIrcServer secure(FakeIrcServer::Options{.tls = identity_of(shared_ca().leaf("127.0.0.1"))});
  FakeIrcServer plain;
  plain.add_connection(with(opening(), {send(":irc.test CAP * LS :multi-prefix sts=port=" +
                                             std::to_string(secure.port()) + ",duration=600"),
                                        expect_closed()}));
  secure.add_connection(with(opening(), {send(":irc.test CAP * LS :sts=duration=300 multi-prefix"),
                                         expect("CAP REQ :multi-prefix"), send(":irc.test CAP kivo ACK :multi-prefix"),
                                         expect("CAP END"), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"), send("ERROR :bye"),
                                         expect_closed()}));
  StsCalls sts;
  Harness h;
  ConnectionConfig config = h.config(plain.port());
  config.extra_roots = test_root();
  config.sts_callback = sts.callback();
  auto [session, events] = h.start(std::move(config));

  std::vector<std::size_t> calls_seen;  // the number of callback calls as each event arrived
  const auto seen = h.drain(events, [&](const std::string&) { calls_seen.push_back(sts.count()); });
  EXPECT_EQ(seen, (std::vector<std::string>{upgrade_line(secure.port()), "connected",
                                            kLost + "The server closed the connection: bye"}));
  // The secure link's own listing gives the duration; the port is the one in use.
  const StsCalls::Call expected{secure.port(), 300};
  EXPECT_EQ(sts.all(), (std::vector<StsCalls::Call>{expected, expected}));
  // Once before the session ran, once after it ended and before the final event.
  EXPECT_EQ(calls_seen, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(plain.finish(), kNoFailures);
  EXPECT_EQ(secure.finish(), kNoFailures);
  EXPECT_EQ(plain.connections(), 1u);
  EXPECT_EQ(secure.connections(), 1u);
}

TEST(Sts, TheUpgradedLinkIsStrictPinsDoNotApply) {
  const Minted self_signed = shared_ca().self_signed("127.0.0.1");
  FakeIrcServer secure(FakeIrcServer::Options{.tls = identity_of(self_signed)});
  FakeIrcServer plain;
  plain.add_connection(
      with(opening(), {send(":irc.test CAP * LS :sts=duration=60,port=" + std::to_string(secure.port())),
                       expect_closed()}));
  secure.add_connection({handshake_fails()});
  StsCalls sts;
  Harness h;
  ConnectionConfig config = h.config(plain.port());
  config.pinned = {self_signed.fingerprint};
  config.sts_callback = sts.callback();
  auto [session, events] = h.start(std::move(config));
  // No "untrustedCertificate": in strict mode there is nothing for the user to review.
  EXPECT_EQ(h.drain(events), (std::vector<std::string>{upgrade_line(secure.port()),
                                                        kGone +
                                                            "This server requires a verified secure connection (STS), "
                                                            "and its certificate could not be verified."}));
  EXPECT_EQ(sts.count(), 0u);
  EXPECT_EQ(plain.finish(), kNoFailures);
  EXPECT_EQ(secure.finish(), kNoFailures);
  EXPECT_EQ(plain.connections(), 1u);  // final: no further attempt
}

TEST(Sts, ConfiguredStrictModeAlsoIgnoresPins) {
  const Minted self_signed = shared_ca().self_signed("127.0.0.1");
  FakeIrcServer secure(FakeIrcServer::Options{.tls = identity_of(self_signed)});
  secure.add_connection({handshake_fails()});
  Harness h;
  ConnectionConfig config = h.config(secure.port());
  config.tls = true;
  config.strict = true;
  config.pinned = {self_signed.fingerprint};
  auto [session, events] = h.start(std::move(config));
  EXPECT_EQ(h.drain(events),
            (std::vector<std::string>{kGone + "This server requires a verified secure connection (STS), and its "
                                              "certificate could not be verified."}));
  EXPECT_EQ(secure.finish(), kNoFailures);
}

TEST(Sts, WhatAVerifiedLinkListsDecidesTheCalls) {
  struct Case {
    const char* listing;
    std::vector<std::uint64_t> durations;  // of the calls, during and after the session
  };
  const std::vector<Case> cases = {
      {"sts=duration=300", {300, 300}},
      {"sts=port=6697,duration=86400", {86400, 86400}},  // the port in use, not the listed one
      {"sts=duration=0", {0}},                            // passed on once, never kept for later
      {"sts=duration=+0", {0}},
      {"sts=port=6697", {}},                              // no duration
      {"sts=duration=ten", {}},
      {"sts", {}},
      {"example.org/other", {}},
  };
  for (const Case& c : cases) {
    FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(shared_ca().leaf("127.0.0.1"))});
    server.add_connection(registered(c.listing, {send("ERROR :bye"), expect_closed()}));
    StsCalls sts;
    Harness h;
    auto [session, events] = h.start(verified_link(server.port(), sts));
    EXPECT_EQ(h.drain(events), (std::vector<std::string>{"connected", kLost + "The server closed the connection: bye"}))
        << c.listing;
    std::vector<StsCalls::Call> expected;
    for (const auto d : c.durations) expected.push_back({server.port(), d});
    EXPECT_EQ(sts.all(), expected) << c.listing;
    EXPECT_EQ(server.finish(), kNoFailures) << c.listing;
  }
}

TEST(Sts, APinnedCertificateIsNotVerifiedSoNoPolicyIsStored) {
  const Minted self_signed = shared_ca().self_signed("127.0.0.1");
  FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(self_signed)});
  server.add_connection(registered("sts=port=6697,duration=300", {expect_closed()}));
  StsCalls sts;
  Harness h;
  ConnectionConfig config = h.config(server.port());
  config.tls = true;
  config.pinned = {self_signed.fingerprint};
  config.sts_callback = sts.callback();
  auto started = h.start(std::move(config));
  Session& session = started.first;
  auto& events = started.second;
  // A stop while running: no QUIT or other line, the link just closes.
  EXPECT_EQ(h.drain(events, [&](const std::string& e) { if (e == "connected") session.disconnect(); }),
            (std::vector<std::string>{"connected", kGone + "Disconnected."}));
  EXPECT_EQ(sts.count(), 0u);
  EXPECT_EQ(server.finish(), kNoFailures);
  EXPECT_EQ(server.received(0).size(), 5u);  // the opening block, CAP END and the WHO of the own nickname
}

TEST(Sts, AFailingCallbackEndsTheSessionOnlyWhileItRuns) {
  // During the session its failure ends the attempt (not final); after it, nothing changes.
  struct Case {
    int fail_call;
    std::vector<std::string> expected;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {1, {failed("background task failed")}, 1},
      {2, {"connected", kLost + "The server closed the connection: bye"}, 2},
  };
  for (const Case& c : cases) {
    FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(shared_ca().leaf("127.0.0.1"))});
    if (c.fail_call == 1)
      server.add_connection(with(opening(), {send(":irc.test CAP * LS :sts=duration=300"), expect("CAP END"),
                                             expect_closed()}));
    else
      server.add_connection(registered("sts=duration=300", {send("ERROR :bye"), expect_closed()}));
    StsCalls sts;
    sts.fail_call = c.fail_call;
    Harness h;
    auto [session, events] = h.start(verified_link(server.port(), sts));
    EXPECT_EQ(h.drain(events), c.expected) << c.fail_call;
    EXPECT_EQ(sts.count(), c.calls) << c.fail_call;
    EXPECT_EQ(server.finish(), kNoFailures) << c.fail_call;
  }
}
