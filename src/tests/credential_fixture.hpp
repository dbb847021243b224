#pragma once
// The application with a runtime for the asynchronous credential and certificate commands, over
// a seeded profile with a TLS server, a plain-text server and a bouncer with one network.

#include "conversation_fixture.hpp"
#include "irc/protocol/records.hpp"
#include "tasks/runtime.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace kivo_desktop::testing {

class CredentialTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    app().runtime = runtime_.get();
    secure_ = add({"Secure", "irc.secure.test", 6697, "me", true, false});
    plain_ = add({"Plain", "irc.plain.test", 6667, "me", false, false});
    bouncer_ = add({"Bouncer", "bnc.test", 6697, "me", true, false});
    network_ = with_db([&](ServerStore& store) {
      kivo_core::irc::BouncerNetwork net{"n1", {{"name", "Libera"}}};
      if (!store.update_network(bouncer_, net)) std::abort();
      for (const auto& s : *store.list())
        if (s.parent_id == bouncer_) return s.id;
      std::abort();
    });
  }

  // The application again, with its slot empty: an upgrade is pending.
  void pending_upgrade() {
    make_app(std::nullopt);
    app().runtime = runtime_.get();
  }

  std::int64_t add(const kivo_core::servers::NewServer& server) {
    return with_db([&](ServerStore& store) { return *store.add(server); });
  }
  kivo_core::servers::Server row(std::int64_t id) {
    return with_db([&](ServerStore& store) {
      for (auto& s : *store.list())
        if (s.id == id) return s;
      std::abort();
    });
  }

  std::optional<std::string> stored(std::string_view account) const {
    return secrets_->value("xx.kivo.client", account);
  }
  static std::string account(std::int64_t id, std::string_view kind) {
    return "server:" + std::to_string(id) + ":" + std::string(kind);
  }
  // `{"id":<id>,<rest>}`.
  static std::string on(std::int64_t id, std::string_view rest = "") {
    return "{\"id\":" + std::to_string(id) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
  }

  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(2, 2);
  std::int64_t secure_ = 0;
  std::int64_t plain_ = 0;
  std::int64_t bouncer_ = 0;
  std::int64_t network_ = 0;
};

}  // namespace kivo_desktop::testing
