// Many connections to one loopback server, each dropped and restored again and again: every
// connection registers each time, nothing is left running or open at the end, and the memory in
// use comes back to where it stood once the connections first settled.
#include "connection_rig.hpp"
#include "testing/sanitizer_heap.hpp"
#include "testing/thread_sanitizer.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace connection_test {
namespace {

using namespace kivo_testing;
using session_harness::kNoFailures;
using session_harness::registered;

// Resident memory; under AddressSanitizer, whose quarantine keeps freed memory resident, the
// bytes the program holds allocated instead.
std::size_t memory_in_use() {
#ifdef KIVO_HEAP_FROM_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  std::size_t pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// The process's open descriptors, each with what it stands for ("socket:[1234]", a path...).
std::set<std::string> open_descriptors() {
  std::set<std::string> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(::dirfd(dir))) continue;  // the listing's own
      char target[256] = {};
      const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      open.insert(name + " -> " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
    }
    ::closedir(dir);
  }
  return open;
}

TEST(ConnectionSoak, FiftyConnectionsDroppedTwentyTimesEach) {
  constexpr int kConnections = 50;
  constexpr int kDrops = 20;
  constexpr int kSettled = 3;  // registrations per connection before the first measure
  // Every session answers the client's first line after registering by closing: "DROP" asks for
  // a drop, and the final "QUIT" gets the same answer.
  FakeIrcServer server;
  for (int i = 0; i < kConnections * (kDrops + 1); ++i) server.add_connection(registered("", {expect_match("*"), close()}));
  Rig rig;

  {
    asio::steady_timer first(rig.context);  // the context opens its reactor's descriptors for good
  }
  start_thread_sanitizer_symbolizer();
  const std::set<std::string> descriptors_before = open_descriptors();
  struct Track {
    std::optional<Connection> connection;
    std::vector<std::string> seen;
    int registrations = 0;
  };
  std::vector<Track> tracks(kConnections);
  std::vector<kivo_core::runtime::Receiver<kivo_core::irc::Event>> recorders;
  for (auto& t : tracks) {
    auto [connection, recorder] = rig.start(rig.setup(Rig::config(server.port())), {});  // no back-off delay
    t.connection = std::move(connection);
    recorders.push_back(std::move(recorder));
  }

  int registrations = 0;
  std::size_t settled = 0;
  for (int i = 0; i < kConnections; ++i) {
    asio::co_spawn(rig.context, [&, i]() -> asio::awaitable<void> {
      Track& t = tracks[i];
      for (;;) {
        auto e = co_await recorders[i].receive();
        if (!e) break;
        t.seen.push_back(describe(*e));
        if (t.seen.back() != "connected") continue;
        if (++registrations == kConnections * kSettled) settled = memory_in_use();
        if (++t.registrations <= kDrops) {
          auto session = t.connection->session();
          if (session) rig.spawn([s = *session]() mutable -> asio::awaitable<void> { (void)co_await s.raw("DROP"); });
        } else {
          rig.spawn(t.connection->quit(""));
        }
      }
    }, asio::detached);
  }
  // The context runs dry only when every connection, session and set-up task has ended.
  rig.context.run_for(60s);
  EXPECT_TRUE(rig.context.stopped()) << "work was left after 60 s";

  std::vector<std::string> expected;
  for (int round = 0; round < kDrops; ++round) {
    expected.push_back("connected");
    expected.push_back("reconnecting: attempt 1, 0 s");
  }
  expected.push_back("connected");
  expected.push_back("disconnected: Disconnected.");
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(tracks[i].seen, expected) << "connection " << i;
  EXPECT_EQ(rig.setups.load(), kConnections * (kDrops + 1));
  EXPECT_EQ(server.finish(), kNoFailures);

  tracks.clear();
  recorders.clear();
  rig.context.restart();
  rig.context.poll();
  // Nothing the connections opened is left open. (A descriptor of the test's own machinery that
  // was open before may have closed meanwhile; that is no leak.)
  std::vector<std::string> left;
  for (const auto& open : open_descriptors()) {
    if (!descriptors_before.contains(open)) left.push_back(open);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  const std::size_t after = memory_in_use();
  ASSERT_GT(settled, 0u);
  EXPECT_LE(after, settled + settled / 10) << "settled at " << settled << " bytes, " << after << " at the end";
}

}  // namespace
}  // namespace connection_test
