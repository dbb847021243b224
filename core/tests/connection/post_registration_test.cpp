// The set-up after each registration: notices once, NickServ identification, rejoins and the
// on-connect commands with their status lines, and its early ends when the session closes.
#include "connection/post_registration.hpp"

#include "connection_rig.hpp"

#include "testing/daemon.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace connection_test {
namespace {

using namespace kivo_testing;
using kivo_core::ServerPassword;
using kivo_core::connection::Identify;
using session_harness::kNoFailures;
using session_harness::registered;

// The first three tests run a whole connection against a scripted fake server. The script checks
// which lines the client sends and in what order, while the drained recorder gives the events,
// split into status lines and the rest. A scripted stall keeps a session open, so a callback on
// some event has to disconnect for the drain to end. The last test has no such connection: it runs
// post_registration directly on a session that has already closed.
const std::string kGone = "disconnected: Disconnected.";

// The result of create is dereferenced unchecked, so the fixed password must be one it accepts.
// The scripts below spell the same password out in the lines they expect.
Identify identify(std::string account, bool regain) {
  return Identify{std::move(account), *ServerPassword::create(kivo_core::SecretBuffer("s3cretpw")), regain};
}

TEST(PostRegistration, NoticesOnceThenIdentifyRejoinAndCommandsAfterEveryRegistration) {
  // These two bracket the length limit: "+" and 399 letters make 400 characters, which are sent as
  // a MODE line, while one letter more is refused with a status line.
  const std::string modes_400 = "+" + std::string(399, 'i');
  const std::string modes_401 = "+" + std::string(400, 'i');
  // The order matters: REGAIN comes before IDENTIFY, both before the rejoin, and the commands
  // last. The refused commands leave no line here, so PRIVMSG directly follows MODE.
  const std::vector<Step> setup_lines = {expect("NICKSERV REGAIN alice s3cretpw"), expect("NICKSERV IDENTIFY alice s3cretpw"),
                                         expect("JOIN #a"), expect("MODE kivo " + modes_400), expect("PRIVMSG bob :hi")};
  FakeIrcServer server;
  // This session closes without echoing the JOIN, so "joined: #a" can only come from the second
  // session.
  server.add_connection(registered("", session_harness::with(setup_lines, {close()})));
  server.add_connection(registered("", session_harness::with(setup_lines, {send(":kivo!k@h JOIN #a"), stall()})));
  Rig rig;
  auto options = Rig::standard();
  options.notices = std::vector<std::string>{"Signed in with the saved password.", "Second notice"};
  options.identify = identify("alice", true);
  options.autojoin = {"#a"};
  options.on_connect = {"/delay 2", "/mode " + modes_400, "/mode " + modes_401, "hello", "/msg bob hi"};
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
  const auto seen = rig.drain(recorder, [c = connection](const std::string& line) {
    // The server echoes the JOIN only after it has read the PRIVMSG, the last set-up line, so
    // disconnecting here cannot cut the second set-up short.
    if (line == "joined: #a") c.disconnect();
  });
  EXPECT_EQ(without_status(seen), (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s", "connected",
                                                            "joined: #a", kGone}));
  // The notices appear once, but the two refusals appear once per registration, in command order:
  // first the 401-character modes, then "hello" without its slash.
  EXPECT_EQ(status_only(seen), (std::vector<std::string>{
                                   "On connect: Signed in with the saved password.",
                                   "On connect: Second notice",
                                   "On connect: Enter the modes to set, such as +i.",
                                   "On connect: Start each command with /.",
                                   "On connect: Enter the modes to set, such as +i.",
                                   "On connect: Start each command with /.",
                               }));
  // The first 2 s is the /delay of the first session, 1 s the back-off before attempt 1, and the
  // last 2 s the /delay again after the second registration.
  EXPECT_EQ(rig.slept(), (std::vector<std::chrono::steady_clock::duration>{2s, 1s, 2s}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(PostRegistration, NickServIdentification) {
  struct Case {
    const char* name;
    std::optional<Identify> identify;
    std::vector<std::string> lines;  // before the rejoin
    std::vector<std::string> status;
  };
  // An empty list of lines means that nothing goes to NickServ, not even REGAIN. "KIVO" matches
  // the current nickname kivo apart from case, so there is nothing to regain. The long password
  // would make a line of 24 + 504 = 528 bytes, more than the 510 an IRC line holds before its CR
  // LF.
  Case cases[] = {
      {"regain a nickname in use", identify("alice", true),
       {"NICKSERV REGAIN alice s3cretpw", "NICKSERV IDENTIFY alice s3cretpw"}, {}},
      {"regain when the nickname already folds equal", identify("KIVO", true), {"NICKSERV IDENTIFY KIVO s3cretpw"}, {}},
      {"identify only", identify("alice", false), {"NICKSERV IDENTIFY alice s3cretpw"}, {}},
      {"an account with a space is refused before sending", identify("al ice", true), {},
       {"On connect: NickServ identification was not sent: Enter a valid NickServ account."}},
      {"too long for one line", Identify{"alice", *ServerPassword::create(kivo_core::SecretBuffer(std::string(504, 'p'))), false},
       {}, {"On connect: NickServ identification was not sent: The NickServ password is too long."}},
      {"no identification", std::nullopt, {}, {}},
  };
  for (auto& c : cases) {
    std::vector<Step> script;
    for (const auto& line : c.lines) script.push_back(expect(line));
    // The rejoin is expected in every case, so a refused identification must not stop the rest of
    // the set-up.
    script.push_back(expect("JOIN #a"));
    script.push_back(send(":kivo!k@h JOIN #a"));
    script.push_back(stall());
    FakeIrcServer server;
    server.add_connection(registered("", script));
    Rig rig;
    Connection::Options options;
    // This empties the table's entry, which is why the table is not const; only the other fields
    // of the row are used afterwards.
    options.identify = std::move(c.identify);
    options.autojoin = {"#a"};
    auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
    // Inside the lambda, c is the connection and hides the table row of the same name.
    const auto seen = rig.drain(recorder, [c = connection](const std::string& line) {
      if (line == "joined: #a") c.disconnect();
    });
    EXPECT_EQ(without_status(seen), (std::vector<std::string>{"connected", "joined: #a", kGone})) << c.name;
    EXPECT_EQ(status_only(seen), c.status) << c.name;
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

TEST(PostRegistration, ALongDelayEndsWhenTheSessionCloses) {
  // The 60 s pauses never pass by themselves: only the sessions' ends cut them short, the
  // first by the server, the second by the user. The recorder queue ends only when both set-up
  // tasks have ended, and the command after the pause is never sent.
  FakeIrcServer server;
  server.add_connection(registered("", {close()}));
  server.add_connection(registered("", {stall()}));
  Rig rig;
  // The predicate picks out the 60 s pauses as those that never finish; the 1 s back-off must
  // still pass, or the second session would never start.
  rig.timing.sleep = recording_sleep(rig.sleeps, [](auto d) { return d == 60s; });
  auto options = Rig::standard();
  options.on_connect = {"/delay 60", "/msg bob late"};
  auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), std::move(options));
  int connected = 0;
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "connected" && ++connected == 2) c.disconnect();
  });
  // The events are compared unfiltered, so this also shows that a pause cut short adds no status
  // line.
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "reconnecting: attempt 1, 1 s", "connected", kGone}));
  EXPECT_EQ(server.finish(), kNoFailures);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto lines = server.received(i);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PRIVMSG bob :late"), 0) << i;
  }
}

TEST(PostRegistration, OnAClosedSessionOnlyTheNoticesShow) {
  // Identification and rejoin fail silently; the first command is tried and its refusal is not
  // reported, since the session is found closed after it.
  Rig rig;
  auto started = rig.setup(Rig::config(kivo_testing::free_port()))({});
  ASSERT_TRUE(started);
  auto [session, session_events] = std::move(*started);
  // Nothing reads this channel until the run below is over, so the status lines have to fit its 16
  // places.
  auto [status, statuses] = kivo_core::runtime::channel<kivo_core::irc::Event>(rig.context.get_executor(), 16);
  kivo_testing::run_async(rig.context, [&, &session = session, &status = status](auto) -> asio::awaitable<void> {
    // Waiting here makes sure that the set-up finds the session closed from its very first step.
    co_await session.closed();
    std::vector<kivo_core::connection::RejoinPair> rejoin;
    rejoin.push_back({"#a", kivo_core::SecretBuffer("key")});
    // The account with a space would give a status line on an open session, so its absence below
    // shows the silence. Moving the status sender into the work lets the channel end with it,
    // which the later drain needs.
    kivo_core::connection::SetupWork work{session,           std::move(rejoin),        {"hello", "/msg bob hi"},
                                          std::move(status), identify("al ice", true), {"Notice"}};
    co_await kivo_core::connection::post_registration(std::move(work), rig.timing.sleep);
  });
  EXPECT_EQ(rig.drain(statuses), (std::vector<std::string>{"message: * * On connect: Notice"}));
}

}  // namespace
}  // namespace connection_test
