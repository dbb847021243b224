// The window comes up on its page with the product's name; its About dialog, from the window's
// menu, shows the version the back end reports.

#include "../harness/scenario_test.hpp"

namespace kivo_scenarios {
namespace {

TEST_F(PageScenario, TheWindowShowsTheProductAndItsVersion) {
  const json::value about = window().invoke("about");
  const std::string version(about.at("version").as_string());
  ASSERT_FALSE(version.empty());

  page().wait_for(heading("kivo"));
  page().click(button("Menu"));
  page().click(role("menuitem", "About kivo"));
  const Locator dialog = role("dialog", "About kivo");
  page().wait_for(text(version).inside(dialog));

  // A picture of it, as a person would see it.
  const auto picture = page().screenshot("smoke-window");
  ASSERT_TRUE(std::filesystem::exists(picture));
  EXPECT_GT(std::filesystem::file_size(picture), 2000U);
  page().press("Escape");
  page().wait_gone(dialog);
}

}  // namespace
}  // namespace kivo_scenarios
