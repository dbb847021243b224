// Connections against the scripted server: registration, remembered channels and their keys
// across reconnections, the back-off's attempt count and its resets, the ways a connection
// ends, and resume detection in both phases.
#include "connection_rig.hpp"

#include "testing/daemon.hpp"

#include <gtest/gtest.h>

namespace connection_test {
namespace {

using namespace kivo_testing;
using session_harness::kNoFailures;
using session_harness::registered;
using session_harness::opening;
using session_harness::with;
using kivo_testing::Step;

const std::string kGone = "disconnected: Disconnected.";

TEST(Connection, RejoinsRememberedChannelsWithTheirKeysAndResetsAttemptsOnRegistration) {
  FakeIrcServer server;
  // First registration: the autojoin list ("#Auto" folds equal to "#auto"); the key of "#key"
  // is refused, the user joins with it, and then the link drops.
  server.add_connection(registered("", {expect("JOIN #auto"), expect("JOIN #key"), send(":kivo!k@h JOIN #auto"),
                                        expect("WHO #auto"), send(":irc.test 475 kivo #key :Cannot join channel (+k)"),
                                        expect("JOIN #key sekrit"), send(":kivo!k@h JOIN #KEY"), close()}));
  // The remembered channels in their order, as the server named them, with the confirmed key;
  // the autojoin "#key" adds nothing. Dropped again.
  server.add_connection(registered("", {expect("JOIN #auto"), expect("JOIN #KEY sekrit"), send(":kivo!k@h JOIN #auto"),
                                        expect("WHO #auto"), send(":kivo!k@h JOIN #key"), close()}));
  server.add_connection(registered("", {expect("JOIN #auto"), expect("JOIN #KEY sekrit"), send(":kivo!k@h JOIN #auto"),
                                        expect("WHO #auto"), stall()}));
  Rig rig;
  auto options = Rig::standard();
  options.autojoin = {"#auto", "#Auto", "#key"};
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
  int joined_auto = 0;
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "joinFailed: #key The channel key is incorrect or missing.")
      rig.spawn([c]() -> asio::awaitable<void> {
        std::string channel = "#key";  // locals: GCC 12 destroys temporaries of an awaited call twice
        kivo_core::SecretBuffer key("sekrit");
        auto joined = co_await c.join(std::move(channel), std::move(key));
        EXPECT_TRUE(joined) << joined.error().text;
      });
    if (line == "joined: #auto" && ++joined_auto == 3) c.disconnect();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "connected", "joined: #auto", "joinFailed: #key The channel key is incorrect or missing.",
                      "joined: #KEY", "reconnecting: attempt 1, 1 s",
                      "connected", "joined: #auto", "joined: #key", "reconnecting: attempt 1, 1 s",
                      "connected", "joined: #auto", kGone}));
  EXPECT_EQ(server.finish(), kNoFailures);
  EXPECT_EQ(rig.setups.load(), 3);
  EXPECT_EQ(rig.slept(), (std::vector<std::chrono::steady_clock::duration>{1s, 1s}));
  EXPECT_EQ(connection.confirmed_keys_for_test(), (std::vector<std::string>{"#key=sekrit"}));
  EXPECT_FALSE(connection.session());
}

TEST(Connection, LossesWithoutRegistrationInBetweenCountUp) {
  FakeIrcServer server;
  server.add_connection(registered("", {close()}));
  server.add_connection(with(opening(), {close()}));  // lost before registering: still retried
  server.add_connection(with(opening(), {close()}));
  server.add_connection(registered("", {stall()}));
  Rig rig;
  auto options = Rig::standard();
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
  int connected = 0;
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "connected" && ++connected == 2) c.disconnect();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s", "reconnecting: attempt 2, 2 s",
                                            "reconnecting: attempt 3, 4 s", "connected", kGone}));
  EXPECT_EQ(rig.slept(), (std::vector<std::chrono::steady_clock::duration>{1s, 2s, 4s}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, EachRegistrationAnnouncesTheNicknameItWasWelcomedUnder) {
  // Every session starts with the saved nickname "kivo". What the recorder is told must end at
  // the nickname each welcome names, whatever the session before ended with.
  const auto welcomed_as = [](const std::string& nickname, const std::vector<Step>& tail) {
    return with(with(opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), send(":irc.test 001 " + nickname + " :Hi")}),
                tail);
  };
  // A server that takes no part in capability negotiation: the welcome comes during registration.
  const auto taken_then_welcomed_as_backup = [](const std::vector<Step>& tail) {
    return with(with(opening(), {send(":irc.test 433 * kivo :Nickname is already in use"), expect("NICK kivo_"),
                                 send(":irc.test 001 kivo_ :Hi")}),
                tail);
  };
  const auto renamed = [](const std::string& to) { return send(":kivo!k@h NICK :" + to); };
  // After the second welcome: the test stops the connection once this has come through.
  const auto ready = [] { return send(":bob!b@h PRIVMSG #c :ready"); };
  struct Case {
    const char* name;
    std::vector<std::vector<Step>> connections;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"renamed, then welcomed under the saved nickname",
       {welcomed_as("kivo", {renamed("kivox"), close()}), welcomed_as("kivo", {ready(), stall()})},
       {"connected", "nicknameChanged: kivox", "reconnecting: attempt 1, 1 s", "connected", "nicknameChanged: kivo"}},
      {"renamed, then welcomed under a backup",
       {welcomed_as("kivo", {renamed("kivox"), close()}), taken_then_welcomed_as_backup({ready(), stall()})},
       {"connected", "nicknameChanged: kivox", "reconnecting: attempt 1, 1 s", "connected", "nicknameChanged: kivo_"}},
      {"welcomed under a backup, then under the saved nickname",
       {taken_then_welcomed_as_backup({close()}), welcomed_as("kivo", {ready(), stall()})},
       {"connected", "nicknameChanged: kivo_", "reconnecting: attempt 1, 1 s", "connected", "nicknameChanged: kivo"}},
      {"renamed back before the loss: nothing to announce",
       {welcomed_as("kivo", {renamed("kivox"), send(":kivox!k@h NICK :kivo"), close()}), welcomed_as("kivo", {ready(), stall()})},
       {"connected", "nicknameChanged: kivox", "nicknameChanged: kivo", "reconnecting: attempt 1, 1 s", "connected"}},
      {"the same nickname all along", {welcomed_as("kivo", {close()}), welcomed_as("kivo", {ready(), stall()})},
       {"connected", "reconnecting: attempt 1, 1 s", "connected"}},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    for (const auto& script : c.connections) server.add_connection(script);
    Rig rig;
    auto config = Rig::config(server.port());
    config.backup_nicknames = {"kivo_"};
    auto [connection, recorder] = rig.start(rig.setup(config));
    const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
      if (line == "message: bob #c ready") c.disconnect();
    });
    auto expected = c.expected;
    expected.insert(expected.end(), {"message: bob #c ready", kGone});
    EXPECT_EQ(seen, expected) << c.name;
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

TEST(Connection, ANicknameStillInUseIsRetriedOnlyAfterARegistration) {
  // The server still holds the nickname "kivo" (the link it had went silent, and it lets it go
  // only at its own time-out): at a reconnection that is a loss like any other, retried with the
  // same back-off until the nickname is free, and then the channels are joined again. A first
  // connection, and a nickname the server rejects as erroneous, end for good.
  const std::string in_use = "The nickname kivo is still in use on the server.";
  const std::string rejected = "The server rejected your nickname. Change the saved nickname and reconnect.";
  // Refused during capability negotiation, or after it and before the welcome.
  const auto taken = [] { return with(opening(), {send(":irc.test 433 * kivo :Nickname is already in use"), expect_closed()}); };
  const auto taken_late = [] {
    return with(opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), send(":irc.test 436 * kivo :Nickname collision"),
                            expect_closed()});
  };
  const auto erroneous = [] { return with(opening(), {send(":irc.test 432 * kivo :Erroneous nickname"), expect_closed()}); };
  const auto joined_then_silent = [] { return registered("", {send(":kivo!k@h JOIN #c"), expect("WHO #c"), close()}); };
  const auto rejoins = [] { return registered("", {expect("JOIN #c"), send(":kivo!k@h JOIN #c"), expect("WHO #c"), stall()}); };
  struct Case {
    const char* name;
    std::vector<std::vector<Step>> connections;
    std::vector<std::string> backups;
    std::vector<std::string> expected;  // the last "disconnected" is the test's own stop, when it stops
  };
  const std::vector<Case> cases = {
      {"a first connection refused: final", {taken()}, {}, {"disconnected: " + rejected}},
      {"a first connection refused after every backup: final",
       {with(opening(), {send(":irc.test 433 * kivo :In use"), expect("NICK kivo_"), send(":irc.test 433 * kivo_ :In use"),
                         expect_closed()})},
       {"kivo_"},
       {"disconnected: " + rejected}},
      {"a reconnection refused until the nickname is free",
       {joined_then_silent(), taken(), taken_late(), rejoins()},
       {},
       {"connected", "joined: #c", "reconnecting: attempt 1, 1 s (The server closed the connection.)",
        "reconnecting: attempt 2, 2 s (" + in_use + ")", "reconnecting: attempt 3, 4 s (" + in_use + ")", "connected",
        "joined: #c", kGone}},
      {"a reconnection refused after every backup",
       {joined_then_silent(),
        with(opening(), {send(":irc.test 433 * kivo :In use"), expect("NICK kivo_"), send(":irc.test 433 * kivo_ :In use"),
                         expect_closed()}),
        rejoins()},
       {"kivo_"},
       {"connected", "joined: #c", "reconnecting: attempt 1, 1 s (The server closed the connection.)",
        "reconnecting: attempt 2, 2 s (" + in_use + ")", "connected", "joined: #c", kGone}},
      {"a reconnection with an erroneous nickname: final",
       {joined_then_silent(), erroneous()},
       {},
       {"connected", "joined: #c", "reconnecting: attempt 1, 1 s (The server closed the connection.)", "disconnected: " + rejected}},
      {"disconnected while retrying",
       {joined_then_silent(), taken()},
       {},
       {"connected", "joined: #c", "reconnecting: attempt 1, 1 s (The server closed the connection.)",
        "reconnecting: attempt 2, 2 s (" + in_use + ")", kGone}},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    for (const auto& script : c.connections) server.add_connection(script);
    Rig rig;
    auto config = Rig::config(server.port());
    config.backup_nicknames = c.backups;
    // Stopped during the wait after the refusal, which waits on a real timer.
    const bool stop_while_waiting = std::string_view(c.name) == "disconnected while retrying";
    if (stop_while_waiting) rig.timing.sleep = recording_sleep(rig.sleeps, [](auto d) { return d == 2s; });
    auto started = rig.start(rig.setup(config));
    auto& recorder = started.second;
    // Every event as the rig shows it, with the reason of each "reconnecting"; the test stops the
    // connection once it is back in the channel, or once it waits after a refusal.
    int joins = 0;
    const auto seen = kivo_testing::run_async(rig.context, [&, conn = started.first](asio::any_io_executor) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> lines;
      for (;;) {
        auto e = co_await recorder.receive();
        if (!e) break;
        lines.push_back(describe(*e));
        if (const auto* r = e->get_if<events::Reconnecting>()) {
          lines.back() += " (" + r->reason + ")";
          if (stop_while_waiting && r->attempt == 2) conn.disconnect();
        }
        if (lines.back() == "joined: #c" && ++joins == 2) conn.disconnect();
      }
      co_return lines;
    });
    EXPECT_EQ(seen, c.expected) << c.name;
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

TEST(Connection, EndsWithoutRetryBeforeAFirstRegistration) {
  // The session's loss reason is the connection's last word.
  FakeIrcServer server;
  server.add_connection(with(opening(), {send("ERROR :Closing link: banned"), close()}));
  Rig rig;
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())));
  EXPECT_EQ(rig.drain(recorder),
            (std::vector<std::string>{"disconnected: The server closed the connection: Closing link: banned"}));
  EXPECT_EQ(rig.setups.load(), 1);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, AReconnectionTurnedAwayByTheServerIsRetriedWithItsReason) {
  // Throttled or banned during registration: the wait before the next attempt says why.
  const std::string refusal = "Closing link: (kivo@127.0.0.1) [Z-lined: Your IP range has been attempting to connect too many times]";
  FakeIrcServer server;
  server.add_connection(registered("", {close()}));
  server.add_connection(with(opening(), {send("ERROR :" + refusal), close()}));
  server.add_connection(registered("", {stall()}));
  Rig rig;
  auto started = rig.start(rig.setup(Rig::config(server.port())));
  auto& recorder = started.second;
  std::vector<std::string> reasons;
  const auto seen = kivo_testing::run_async(rig.context, [&, c = started.first](asio::any_io_executor) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> lines;
    for (;;) {
      auto e = co_await recorder.receive();
      if (!e) break;
      lines.push_back(describe(*e));
      if (const auto* r = e->get_if<events::Reconnecting>()) reasons.push_back(r->reason);
      if (lines.back() == "connected" && reasons.size() == 2) c.disconnect();
    }
    co_return lines;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s", "reconnecting: attempt 2, 2 s",
                                            "connected", kGone}));
  EXPECT_EQ(reasons, (std::vector<std::string>{"The server closed the connection.",
                                               "The server closed the connection: " + refusal}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, AQueueEndingWithoutAFinalEventIsALoss) {
  // The setup answers a session (to a port where nothing listens) with an event queue whose
  // sender is already gone.
  Rig rig;
  auto inner = rig.setup(Rig::config(kivo_testing::free_port()));
  auto [connection, recorder] = rig.start([&](const kivo_core::connection::Earlier& earlier) -> kivo_core::Result<kivo_core::irc::Started, kivo_core::TextError> {
    auto s = inner(earlier);
    if (!s) return s.error();
    auto [dead_sender, receiver] = kivo_core::runtime::channel<kivo_core::irc::Event>(rig.context.get_executor(), 1);
    return kivo_core::irc::Started{std::move(s->first), std::move(receiver)};
  });
  EXPECT_EQ(rig.drain(recorder), (std::vector<std::string>{"disconnected: The connection ended."}));
}

TEST(Connection, SetupSentences) {
  Rig rig;
  // The first setup's sentence goes back to the caller, and nothing runs.
  auto refused = Connection::start_with_setup(
      rig.context.get_executor(), [](const kivo_core::connection::Earlier&) { return kivo_core::Result<kivo_core::irc::Started, kivo_core::TextError>(
                                           kivo_core::TextError::of("The local profile is unavailable.")); },
      {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The local profile is unavailable.");
  EXPECT_EQ(rig.context.poll(), 0u);

  // A later one ends the connection with its sentence, without another attempt.
  FakeIrcServer server;
  server.add_connection(registered("", {close()}));
  auto inner = rig.setup(Rig::config(server.port()));
  int calls = 0;
  auto [connection, recorder] = rig.start([&](const kivo_core::connection::Earlier& earlier) -> kivo_core::Result<kivo_core::irc::Started, kivo_core::TextError> {
    if (++calls == 2) return kivo_core::TextError::of("Could not access the local database");
    return inner(earlier);
  });
  EXPECT_EQ(rig.drain(recorder), (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s",
                                                           "disconnected: Could not access the local database"}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, QuitEndsWithDisconnectedInsteadOfReconnecting) {
  FakeIrcServer server;
  server.add_connection(registered("", {expect("QUIT :see you"), close()}));
  Rig rig;
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())));
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "connected") rig.spawn(c.quit("see you"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", kGone}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, StopWhileWaitingEndsAtOnce) {
  FakeIrcServer server;
  server.add_connection(registered("", {close()}));
  Rig rig;
  rig.timing.sleep = recording_sleep(rig.sleeps, [](auto) { return true; });  // the back-off never ends by itself
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())));
  const auto seen = rig.drain(recorder, [c = connection](const std::string& line) {
    if (line.rfind("reconnecting", 0) == 0) c.disconnect();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s", kGone}));
  EXPECT_EQ(rig.setups.load(), 1);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, DroppingTheLastHandleStops) {
  FakeIrcServer server;
  server.add_connection(registered("", {stall()}));
  Rig rig;
  auto started = rig.start(rig.setup(Rig::config(server.port())));
  std::optional<Connection> handle = std::move(started.first);
  std::optional<Connection> command_copy = handle;  // a command still holding a copy
  const auto seen = rig.drain(started.second, [&](const std::string& line) {
    if (line != "connected") return;
    handle.reset();  // removed from the map: the command's copy still keeps it running
    rig.spawn([&]() -> asio::awaitable<void> {
      EXPECT_TRUE(command_copy->session());
      command_copy.reset();
      co_return;
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", kGone}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

// A wall clock the test can set forward, as a resume from suspend does.
struct MovableWall {
  std::shared_ptr<std::atomic<std::int64_t>> ahead_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<const kivo_core::connection::WallClock> clock() const {
    return std::make_shared<const kivo_core::connection::WallClock>(
        [a = ahead_ms] { return std::chrono::system_clock::now() + std::chrono::milliseconds(a->load()); });
  }
  void resume() const { *ahead_ms += 31'000; }
};

TEST(Connection, ResumeWhileWaitingReconnectsAtOnceAndResetsTheAttempts) {
  FakeIrcServer server;
  server.add_connection(registered("", {close()}));
  server.add_connection(with(opening(), {close()}));  // the early attempt fails before registering
  Rig rig;
  rig.timing.sleep = recording_sleep(rig.sleeps, [](auto) { return true; });
  rig.timing.wake_interval = 1ms;
  MovableWall wall;
  auto options = Rig::standard();
  options.clock = wall.clock();
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
  int waits = 0;
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line.rfind("reconnecting", 0) != 0) return;
    if (++waits == 1)
      wall.resume();
    else
      c.disconnect();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s", "reconnecting: attempt 1, 1 s",
                                            kGone}));
  EXPECT_EQ(rig.setups.load(), 2);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, ResumeWhileLiveProbesTheLink) {
  FakeIrcServer server;
  server.add_connection(registered("", {expect_match("PING *"), send(":kivo!k@h JOIN #probed"), stall()}));
  Rig rig;
  rig.timing.wake_interval = 1ms;
  MovableWall wall;
  auto options = Rig::standard();
  options.clock = wall.clock();
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "connected") wall.resume();
    if (line == "joined: #probed") c.disconnect();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "joined: #probed", kGone}));
  EXPECT_EQ(rig.setups.load(), 1);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, KeyRefusalForgetsOnlyARememberedChannel) {
  // "#new" was never joined: its refusal drops the pending key alone. "#old" was joined with a
  // key: its refusal after a reconnection forgets channel and key, so it is not rejoined.
  FakeIrcServer server;
  server.add_connection(registered("", {expect("JOIN #old k1"), send(":kivo!k@h JOIN #old"), expect("WHO #old"),
                                        expect("JOIN #new k2"), send(":irc.test 475 kivo #new :Cannot join channel (+k)"),
                                        close()}));
  server.add_connection(registered("", {expect("JOIN #old k1"), send(":irc.test 475 kivo #OLD :Cannot join channel (+k)"),
                                        close()}));
  server.add_connection(registered("", {send(":kivo!k@h JOIN #elsewhere"), stall()}));
  Rig rig;
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())));
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "connected" && rig.setups.load() == 1)
      rig.spawn([c]() -> asio::awaitable<void> {
        std::string channel = "#old";  // locals: GCC 12 destroys temporaries of an awaited call twice
        kivo_core::SecretBuffer key("k1");
        (void)co_await c.join(std::move(channel), std::move(key));
      });
    if (line == "joined: #old")
      rig.spawn([c]() -> asio::awaitable<void> {
        std::string channel = "#new";  // locals: GCC 12 destroys temporaries of an awaited call twice
        kivo_core::SecretBuffer key("k2");
        (void)co_await c.join(std::move(channel), std::move(key));
      });
    if (line == "joined: #elsewhere") c.disconnect();
  });
  EXPECT_EQ(without_status(seen),
            (std::vector<std::string>{"connected", "joined: #old",
                                      "joinFailed: #new The channel key is incorrect or missing.",
                                      "reconnecting: attempt 1, 1 s", "connected",
                                      "joinFailed: #OLD The channel key is incorrect or missing.",
                                      "reconnecting: attempt 1, 1 s", "connected", "joined: #elsewhere", kGone}));
  EXPECT_EQ(connection.confirmed_keys_for_test(), std::vector<std::string>{});
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Connection, JoinAnswers) {
  FakeIrcServer server;
  server.add_connection(registered("", {stall()}));
  Rig rig;
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())));
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line != "connected") return;
    rig.spawn([c]() -> asio::awaitable<void> {
      // Locals: GCC 12 destroys temporaries of an awaited call twice.
      std::string spaced = "#a";
      kivo_core::SecretBuffer two_words("two words");
      auto bad = co_await c.join(std::move(spaced), std::move(two_words));
      EXPECT_EQ(bad.error().text, "Enter a channel key without spaces or commas.");
      std::string not_a_channel = "nochannel";
      kivo_core::SecretBuffer none;
      auto name = co_await c.join(std::move(not_a_channel), std::move(none));
      EXPECT_EQ(name.error().text, "Enter a valid channel name.");
      c.disconnect();
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", kGone}));
  // After the end there is no session to join on.
  const auto late = kivo_testing::run_async(rig.context, [c = connection](auto) { return c.join("#a", {}); });
  EXPECT_EQ(late.error().text, "Server is not connected.");
  EXPECT_EQ(server.finish(), kNoFailures);
}

}  // namespace
}  // namespace connection_test
