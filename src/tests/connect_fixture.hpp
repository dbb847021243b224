#pragma once
// The application with an in-memory secret service and scripted servers to connect to: rows
// pointing at a scripted server, the argument object of "connect_server", and waiting for a
// connection's journal to reach a status without sleeping.

#include "server_fixture.hpp"

#include "credentials/sasl_plain.hpp"
#include "credentials/server_password.hpp"
#include "connection/connection.hpp"
#include "journal/core.hpp"
#include "state/app.hpp"

#include "testing/fake_irc_server.hpp"
#include "testing/memory_secrets.hpp"
#include "testing/session_harness.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo_desktop::testing {

using kivo_core::journal::ConnectionStatus;
using kivo_testing::FakeIrcServer;
using namespace kivo_testing;  // script steps
using session_harness::kNoFailures;
using session_harness::opening;
using session_harness::registered;
using session_harness::with;

class ConnectAppTest : public ServerAppTest {
 protected:
  void SetUp() override {
    ServerAppTest::SetUp();
    app().secrets = secrets_;
  }

  // Every connection still in `Sessions` is stopped, and every journal the test saw is followed
  // to its end, so that no connection or recorder is still running when the runtime goes.
  void TearDown() override {
    if (auto map = app().sessions.lock()) {
      for (auto& [id, entry] : **map) {
        if (!entry.connection) continue;
        entry.connection->disconnect();
        journals_.push_back(entry.journal);
      }
      (*map)->clear();
    }
    for (const auto& journal : journals_) {
      auto subscribed = journal->subscribe(1024);
      while (!subscribed.subscription.wait_batch(1024).is_closed()) {
      }
    }
    journals_.clear();
    ServerAppTest::TearDown();
  }

  // A server row that reaches `port` on 127.0.0.1 as "kivo" (user "kivo", real name "Kivo").
  std::int64_t add_scripted(std::uint16_t port, bool tls = false, kivo_core::servers::ServerDetails details = {}) {
    details.username = "kivo";
    details.realname = "Kivo";
    return add_row({"scripted", "127.0.0.1", port, "kivo", tls, false}, details);
  }

  // The argument object of "connect_server": `extra` ("," and keys), and every flag it does not
  // set off.
  static std::string connect_args(std::int64_t id, const std::string& extra = "") {
    std::string out = R"({"id":)" + std::to_string(id) + extra;
    for (const char* flag : {"useSaved", "useSavedServerPassword", "useClientCertificate"})
      if (extra.find('"' + std::string(flag) + '"') == std::string::npos) out += ",\"" + std::string(flag) + "\":false";
    return out + "}";
  }
  // Connects through the dispatcher; the new journal is followed to its end at tear-down.
  Answer connect(std::int64_t id, const std::string& extra = "") {
    auto answer = call("connect_server", connect_args(id, extra));
    if (answer) (void)journal_of(id);
    return answer;
  }

  std::shared_ptr<kivo_core::journal::Core> journal_of(std::int64_t id) {
    auto map = app().sessions.lock();
    const auto found = (*map)->find(id);
    if (found == (*map)->end() || !found->second.connection) return nullptr;
    std::lock_guard lock(journals_mutex_);
    journals_.push_back(found->second.journal);
    return found->second.journal;
  }
  bool has_entry(std::int64_t id) { return (*app().sessions.lock())->count(id) != 0; }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "\n  " + line;
    return out;
  }

  static ConnectionStatus status_of(kivo_core::journal::Core& journal) {
    return journal.read([](const kivo_core::journal::ConnectionState& s) { return s.status; });
  }

  // Follows the journal of `id` until it shows `status`; false when it closes first.
  bool wait_status(std::int64_t id, ConnectionStatus status) {
    auto journal = journal_of(id);
    if (!journal) return false;
    auto subscribed = journal->subscribe(1024);
    for (;;) {
      if (status_of(*journal) == status) return true;
      if (subscribed.subscription.wait_batch(256).is_closed()) return status_of(*journal) == status;
    }
  }

  // Follows server `id` through the page's feed ("subscribe_server", then "next_events") until
  // its status is connected: the snapshot shows it, or an event of type "connected" arrives.
  // False when the view ends first. Every answer read is appended to `seen`.
  bool feed_until_connected(std::int64_t id, std::vector<std::string>& seen) {
    const auto subscribed = call("subscribe_server", R"({"id":)" + std::to_string(id) + "}");
    seen.push_back(value_of(subscribed));
    if (!subscribed || *subscribed == "null") return false;
    if (subscribed->find(R"("status":"connected")") != std::string::npos) return true;
    const std::string key = R"("subscription":)";
    const auto at = subscribed->find(key);
    if (at == std::string::npos) return false;
    const std::string view = subscribed->substr(at + key.size(), subscribed->find_first_not_of("0123456789", at + key.size()) - at - key.size());
    for (;;) {
      const auto batch = call("next_events", R"({"subscription":)" + view + "}");
      seen.push_back(value_of(batch));
      if (!batch || batch->rfind(R"({"type":"events")", 0) != 0) return false;
      if (batch->find(R"("type":"connected")") != std::string::npos) return true;
    }
  }

  // Secrets saved the way the credential vault stores them.
  void save(std::string_view account, std::string_view value) { secrets_->plant(service, account, value); }
  void save_server_password(std::int64_t id, std::string_view password) {
    save("server:" + std::to_string(id) + ":pass", std::string(kivo_core::ServerPassword::header) + std::string(password));
  }
  void save_sasl(std::int64_t id, std::string_view user, std::string_view password) {
    save("server:" + std::to_string(id) + ":sasl",
         std::string(kivo_core::SaslPlain::header) + std::string(user) + '\0' + std::string(password));
  }
  void save_nickserv(std::int64_t id, std::string_view password) {
    save("server:" + std::to_string(id) + ":nickserv",
         std::string(kivo_core::ServerPassword::nickserv_header) + std::string(password));
  }

  static constexpr std::string_view service = "xx.kivo.client";
  std::mutex journals_mutex_;  // connects may run on several test threads
  std::vector<std::shared_ptr<kivo_core::journal::Core>> journals_;
  std::shared_ptr<kivo_testing::MemorySecrets> secrets_ = std::make_shared<kivo_testing::MemorySecrets>();
};

}  // namespace kivo_desktop::testing
