#pragma once
// The fixture of every page scenario: the window the binary shares, the loopback IRC server, and
// the note in each failure message naming the picture of the window taken at the first failure.
//
//   TEST_F(PageScenario, SomethingAPersonDoes) {
//     const auto id = window().connect({"Story", irc().port(), "reader", {"#story"}});
//     page().reload();
//     page().click(button("#story"));
//     ...
//   }

#include "chat_client.hpp"
#include "irc_server.hpp"
#include "page_driver.hpp"
#include "scenario_output.hpp"
#include "scenario_window.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_scenarios {

// A suffix new to each call in this process, for nicknames and server names: the shared window
// keeps the connections of earlier runs (under --gtest_repeat, of the same scenario).
inline std::string fresh_suffix() {
  static int runs = 0;
  return std::to_string(++runs);
}

class PageScenario : public ::testing::Test {
 protected:
  PageScenario()
      : trace_(__FILE__, __LINE__, "the window at the first failure: " +
                   failure_picture(*::testing::UnitTest::GetInstance()->current_test_info()).string()) {}

  void SetUp() override {
    if (!kivo_testing::find_program("WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed";
  }

  // A scenario that failed may leave the shared window mid-step (a dialog open, a field half
  // typed): the next one starts from the page loaded afresh, not from that.
  void TearDown() override {
    if (!HasFailure() || !ScenarioWindow::shared_started()) return;
    try {
      page().reload();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the shared window could not load the page again: " << e.what();
    }
  }

  ScenarioWindow& window() { return ScenarioWindow::shared(); }
  PageDriver& page() { return window().page(); }
  // The loopback server, started on first use; the scenario fails when InspIRCd is missing.
  IrcServer& irc() {
    if (!IrcServer::available()) throw ScenarioFailure("inspircd is not installed; this scenario needs it");
    return IrcServer::shared();
  }

  // Connects `entry` through the bridge (there is no connect form yet) and starts the page again,
  // so that it follows the connection from its snapshot; waits until the sidebar shows the server
  // connected, as a person waits before typing a command: the server may still be registering
  // (InspIRCd takes about a second) when a quick page has started again, and a command typed
  // then is refused. The server's group opens in the sidebar when it connects.
  std::int64_t connect_and_follow(const ServerEntry& entry) {
    const std::int64_t id = window().connect(entry);
    page().reload();
    page().wait_for(button(entry.name).inside(role("navigation")));
    page().wait_for(button("Collapse " + entry.name).inside(role("navigation")));
    return id;
  }

  // Each stored line is shown by exactly one row, and the rows keep the stored order.
  static void expect_each_once_in_order(const std::vector<StoredLine>& stored, const std::vector<LogRow>& rows) {
    std::size_t previous = 0;
    for (const auto& line : stored) {
      std::size_t found = 0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text.find(line.text) != std::string::npos) ++found, at = i;
      EXPECT_EQ(found, 1U) << "\"" << line.text << "\" is shown " << found << " times";
      EXPECT_GE(at, previous) << "\"" << line.text << "\" is out of order";
      previous = at;
    }
  }

 private:
  ::testing::ScopedTrace trace_;
};

}  // namespace kivo_scenarios
