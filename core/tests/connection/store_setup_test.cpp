// The connect command's setup over the profile store: a remembered strict-transport-security
// policy moves the session to TLS on the policy's port; the store's lock and errors answer
// their sentences.
#include "connection/store_setup.hpp"

#include "servers/store/database.hpp"

#include "connection_rig.hpp"

#include "testing/daemon.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace connection_test {
namespace {

using namespace kivo_testing;
using kivo_core::Guarded;
using kivo_core::connection::StoreSetupInputs;
using kivo_core::servers::ServerStore;
using session_harness::kNoFailures;
using session_harness::registered;

// Each store test first prepares the shared store, with a remembered policy or by poisoning it,
// and then starts a connection whose setup reads it. The clock given to the setup stands still at
// this moment, in milliseconds since the epoch, so whether a policy has expired does not depend on
// the day of the run. The port rule is tested apart, by calling apply_sts_policy on a bare
// configuration.
constexpr std::int64_t kNow = 1'800'000'000'000;

struct StoreRig : Rig {
  // Members are destroyed in reverse order, so the rig lets go of the store before the directory
  // holding its file is removed.
  TempDir dir;
  std::shared_ptr<Guarded<ServerStore>> store;

  StoreRig() {
    auto opened = ServerStore::open(dir.path() / "profile.db");
    // ASSERT macros cannot be used in a constructor, so a store that fails to open throws its
    // diagnostic and fails the test.
    if (!opened) throw std::runtime_error(opened.error().diagnostic());
    store = std::make_shared<Guarded<ServerStore>>(std::in_place, std::move(*opened));
  }

  kivo_core::connection::Setup setup_over_store(kivo_core::irc::ConnectionConfig config) {
    StoreSetupInputs in;
    in.runtime = {context.get_executor(), &pool, limits};
    in.config = std::move(config);
    in.server_id = 1;
    in.store = store;
    in.clock = std::make_shared<const kivo_core::connection::WallClock>(
        [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)); });
    return kivo_core::connection::store_setup(std::move(in));
  }
};

TEST(StoreSetup, RememberedPolicyConnectsWithTlsOnItsPort) {
  FakeIrcServer server(FakeIrcServer::Options{.tls = session_harness::identity_of(shared_ca().leaf("127.0.0.1"))});
  server.add_connection(registered("", {stall()}));
  StoreRig rig;
  {
    // The inner block releases the lock before the connection's setup needs the same store.
    auto store = rig.store->lock();
    // The policy is stored by host name and dated 1000 ms before the fixed clock, well within its
    // duration of 3600, so it still applies.
    ASSERT_TRUE((*store)->set_sts_policy("127.0.0.1", server.port(), 3600, kNow - 1000));
  }
  // Configured as plain, on a port where nothing listens.
  auto config = Rig::config(free_port());
  // The server's certificate comes from the test's own authority, which the client has to be given
  // as a root to accept it.
  config.extra_roots = session_harness::test_root();
  auto [connection, recorder] = rig.start(rig.setup_over_store(std::move(config)));
  EXPECT_TRUE(connection.session()->tls());
  const auto seen = rig.drain(recorder, [c = connection](const std::string& line) {
    if (line == "connected") c.disconnect();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "disconnected: Disconnected."}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(StoreSetup, PolicyPortUnlessWebSocket) {
  struct Case {
    const char* name;
    std::optional<std::string> websocket_path;
    std::uint16_t port;
  };
  // Both links are moved to TLS and made strict, but the WebSocket link keeps its configured port
  // 8080 while the plain one takes the policy's 6697.
  const Case cases[] = {{"plain link", std::nullopt, 6697}, {"WebSocket link", "/irc", 8080}};
  for (const auto& c : cases) {
    auto config = Rig::config(8080);
    config.websocket_path = c.websocket_path;
    kivo_core::connection::apply_sts_policy(config, 6697);
    EXPECT_TRUE(config.tls) << c.name;
    EXPECT_TRUE(config.strict) << c.name;
    EXPECT_EQ(config.port, c.port) << c.name;
  }
}

TEST(StoreSetup, PoisonedStoreAnswersItsSentence) {
  StoreRig rig;
  rig.store->poison_for_test();
  // The refusal is the return value of the start itself, so there is no connection and no recorder
  // to drain.
  auto refused = Connection::start_with_setup(rig.context.get_executor(), rig.setup_over_store(Rig::config(1)), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The local profile is unavailable.");
}

}  // namespace
}  // namespace connection_test
