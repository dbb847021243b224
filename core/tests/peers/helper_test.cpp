// The peer helper itself: template rendering and the child daemon's start, readiness and stop.
#include "testing/daemon.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <stdexcept>
#include <string>

using namespace kivo_testing;
using namespace std::chrono_literals;

TEST(PeerHelper, RenderFillsPlaceholdersAndRefusesMissingOnes) {
  EXPECT_EQ(render("port = @PORT@; dir=@DIR@/@DIR@", {{"PORT", "6697"}, {"DIR", "/tmp/a b"}, {"UNUSED", "x"}}),
            "port = 6697; dir=/tmp/a b//tmp/a b");
  // An address or a lone '@' is no placeholder; a value is never rendered again.
  EXPECT_EQ(render("admin@irc.test @ @@ @lower@ @A@", {{"A", "@B@"}}), "admin@irc.test @ @@ @lower@ @B@");
  try {
    (void)render("a @KEY_2@ b", {});
    FAIL() << "an unfilled placeholder passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("@KEY_2@"), std::string::npos) << e.what();
  }
}

TEST(PeerHelper, DaemonIsPolledAndStoppedAsADirectChild) {
  const auto sh = find_program("sh");
  ASSERT_TRUE(sh);
  RunFolder run;
  // Ready after a short delay; ignores nothing, so SIGTERM ends it.
  auto d = Daemon::start({"sleeper", {*sh, "-c", "sleep 0.2; echo ready; exec sleep 30"}, run.path(),
                          run.path() / "log", std::nullopt});
  EXPECT_TRUE(d->wait_for_log("ready", 5s)) << d->log();
  EXPECT_TRUE(d->running());
  d->stop();
  ASSERT_TRUE(d->status());
  EXPECT_TRUE(WIFSIGNALED(*d->status()) && WTERMSIG(*d->status()) == SIGTERM);

  // A child that ignores SIGTERM is killed after the grace time.
  auto stubborn = Daemon::start({"stubborn", {*sh, "-c", "trap '' TERM; echo up; while :; do sleep 0.05; done"},
                                 run.path(), run.path() / "log2", std::nullopt});
  EXPECT_TRUE(stubborn->wait_for_log("up", 5s));
  stubborn->stop(200ms);
  ASSERT_TRUE(stubborn->status());
  EXPECT_TRUE(WIFSIGNALED(*stubborn->status()) && WTERMSIG(*stubborn->status()) == SIGKILL);

  // A program that cannot be executed exits with 127 and says so; waiting for it stops early.
  auto missing = Daemon::start({"missing", {(run.path() / "no-such-program").string()}, run.path(),
                                run.path() / "log3", std::nullopt});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(missing->wait_for_port(free_ports(1)[0], 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_TRUE(missing->status());
  EXPECT_EQ(WEXITSTATUS(*missing->status()), 127);
  EXPECT_NE(missing->log().find("cannot execute"), std::string::npos) << missing->log();
}

TEST(PeerHelper, DaemonThatNeverListensIsRetriedAndReported) {
  const auto sh = find_program("sh");
  ASSERT_TRUE(sh);
  RunFolder run;
  int attempts = 0;
  const auto started = Daemon::start_on_free_port([&](std::uint16_t port) {
    ++attempts;
    return Daemon::Options{"quitter", {*sh, "-c", "echo cannot bind " + std::to_string(port) + "; exit 3"}, run.path(),
                           run.file("quitter.log")};
  });
  EXPECT_FALSE(started);
  EXPECT_EQ(attempts, 3);
  EXPECT_NE(started.error().find("exited with status 3"), std::string::npos) << started.error();
  EXPECT_NE(started.error().find("cannot bind"), std::string::npos) << started.error();
}
