// The General page's "Start kivo when you log in" switch writes the desktop's start-up entry for
// this program, the page shows it on when it opens again, and turning it off removes the entry.

#include "../harness/scenario_test.hpp"
#include "settings_steps.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kivo_scenarios {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(PageScenario, TheLogInSwitchWritesAndRemovesTheStartUpEntry) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const auto entry = std::filesystem::path(config) / "autostart" / "kivo.desktop";
  std::filesystem::remove(entry);

  open_settings_page(page(), "General");
  const Locator at_log_in = role("switch", "Start kivo when you log in");
  page().wait_checked(at_log_in, false);
  page().click(at_log_in);
  page().wait_checked(at_log_in, true);
  ASSERT_TRUE(std::filesystem::exists(entry));
  const std::string text = contents(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0U) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  // It starts this very program, plainly: no automation flag of this session.
  const auto program = std::filesystem::canonical(KIVO_EXECUTABLE).string();
  EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("--automation"), std::string::npos) << text;

  // Opened again, the page reads the entry back.
  close_settings(page());
  open_settings_page(page(), "General");
  page().wait_checked(at_log_in, true);

  page().click(at_log_in);
  page().wait_checked(at_log_in, false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(std::filesystem::is_empty(entry.parent_path())) << "something was left beside the entry";
  close_settings(page());
}

}  // namespace
}  // namespace kivo_scenarios
