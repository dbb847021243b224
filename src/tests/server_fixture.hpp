#pragma once
// A whole application on a fresh profile with a runtime for the asynchronous commands, and
// helpers that set up saved servers, bouncer networks and `Sessions` entries directly.

#include "app_fixture.hpp"
#include "irc/protocol/records.hpp"
#include "journal/core.hpp"
#include "profile/store_access.hpp"
#include "servers/database.hpp"
#include "tasks/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo_desktop::testing {

class ServerAppTest : public AppTest {
 protected:
  void SetUp() override {
    // An empty profile: no seeded entry, so ids start at 1.
    auto opened = kivo_core::servers::ServerStore::open(database());
    ASSERT_TRUE(opened) << opened.error();
    make_app(share_store(std::move(*opened)));
    runtime_ = std::make_unique<Runtime>(2, 2);
    app().runtime = runtime_.get();
  }
  void TearDown() override {
    // Connections and recorders end before the runtime that runs them.
    if (auto map = app().sessions.lock()) (*map)->clear();
    runtime_.reset();
  }

  template <class F>
  auto store_call(F&& call) {
    return with_store(*app().profile, std::forward<F>(call));
  }

  // A top-level server with these fields and details; its id.
  std::int64_t add_row(kivo_core::servers::NewServer server, const kivo_core::servers::ServerDetails& details = {}) {
    auto id = store_call([&](kivo_core::servers::ServerStore& s) { return s.add(server, details); });
    EXPECT_TRUE(id) << id.error().text;
    return id ? *id : -1;
  }
  std::int64_t add_row(std::string name = "net", std::uint16_t port = 6697, bool tls = true) {
    return add_row({std::move(name), "127.0.0.1", port, "kivo", tls, false});
  }

  // Network entries under `bouncer` as the bouncer reports them; their ids in order.
  std::vector<std::int64_t> add_networks(std::int64_t bouncer, const std::vector<std::string>& netids) {
    std::vector<kivo_core::irc::BouncerNetwork> networks;
    for (const auto& netid : netids) networks.push_back({netid, {}});
    EXPECT_TRUE(store_call([&](kivo_core::servers::ServerStore& s) { return s.set_networks(bouncer, networks); }));
    std::vector<std::int64_t> ids;
    for (const auto& row : rows())
      if (row.parent_id == bouncer) ids.push_back(row.id);
    return ids;
  }

  std::vector<kivo_core::servers::Server> rows(bool archived = false) {
    auto list = store_call([&](kivo_core::servers::ServerStore& s) { return archived ? s.archived() : s.list(); });
    EXPECT_TRUE(list);
    return list ? *list : std::vector<kivo_core::servers::Server>{};
  }

  // A `Sessions` entry without a connection whose journal shows `status`.
  void put_entry(std::int64_t id, kivo_core::journal::ConnectionStatus status) {
    kivo_core::journal::ConnectionState state;
    state.status = status;
    (*app().sessions.lock())->insert_or_assign(id, SessionEntry{nullptr, kivo_core::journal::Core::create(state)});
  }

  std::unique_ptr<Runtime> runtime_;
};

}  // namespace kivo_desktop::testing
