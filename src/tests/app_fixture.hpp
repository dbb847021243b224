#pragma once
// A whole application without a window: a seeded profile in a temporary folder, the shared
// state, fake framework ports and the program's dispatcher. `call` answers like the page sees
// it, also for asynchronous commands and unknown names. Secrets go to an in-memory secret
// service, never to the desktop's.

#include "dispatch/dispatcher.hpp"
#include "fake_shell.hpp"
#include "profile/profile.hpp"
#include "state/app.hpp"
#include "testing/memory_secrets.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::testing {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = kivo_core::servers::ServerStore::open_seeded(database(), "tester");
    ASSERT_TRUE(opened) << opened.error();
    make_app(share_store(std::move(*opened)));
  }

  // Replaces the application with one whose slot holds `store` (none: an upgrade is pending).
  void make_app(std::optional<SharedStore> store) {
    dispatcher_.reset();
    app_ = std::make_unique<App>(AppInfo{"1.4.2", "xx.kivo.client", true}, shell_.ports(),
                                 std::make_unique<Profile>(database(), "xx.kivo.client", kivo_core::SharedGeneral(),
                                                           std::move(store)));
    app_->secrets = secrets_;
    dispatcher_ = std::make_unique<Dispatcher>(*app_, program_registry());
  }

  // The answer of one command as the page gets it: JSON text, or the error sentence.
  Answer call(std::string_view name, std::string_view arguments = "{}") { return call_with(*dispatcher_, name, arguments); }

  static Answer call_with(Dispatcher& dispatcher, std::string_view name, std::string_view arguments) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    const bool handled = dispatcher.dispatch(name, std::string(arguments),
                                             [&answer](Answer a) { answer.set_value(std::move(a)); });
    if (!handled) return failure(command_not_found(name));
    return future.get();
  }

  [[nodiscard]] std::filesystem::path database() const { return dir_.path() / "profile.db"; }
  App& app() { return *app_; }

  kivo_testing::TempDir dir_;
  FakeShell shell_;
  std::shared_ptr<kivo_testing::MemorySecrets> secrets_ = std::make_shared<kivo_testing::MemorySecrets>();
  std::unique_ptr<App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The error sentence of an answer, or a marker when it succeeded.
inline std::string error_of(const Answer& answer) { return answer ? "(success " + *answer + ")" : answer.error().text; }
inline std::string value_of(const Answer& answer) { return answer ? *answer : "(error " + answer.error().text + ")"; }

}  // namespace kivo_desktop::testing
