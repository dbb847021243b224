/*
 * Decides where pictures of the window go and saves one when a check of a test first fails. The
 * path is worked out when the test starts; the failure handler later asks the current window's
 * driver for a PNG and writes it there.
 */
#include "scenario_output.hpp"

#include "scenario_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kivo_scenarios {

std::filesystem::path output_folder() {
  const char* chosen = std::getenv("KIVO_SCENARIO_OUTPUT");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : std::filesystem::path(KIVO_SCENARIO_OUTPUT_DIR);
}

std::filesystem::path failure_picture(const ::testing::TestInfo& test) {
  std::string name = std::string(test.test_suite_name()) + "." + test.name();
  // Names of parameterised tests hold slashes: "All/Log.Opens/0" becomes "All_Log.Opens_0", one
  // file rather than a path through subfolders.
  for (char& c : name)
    if (c == '/') c = '_';
  return output_folder() / (name + ".png");
}

void FailurePictures::OnTestStart(const ::testing::TestInfo& test) {
  picture_ = failure_picture(test);
  taken_ = false;
}

void FailurePictures::OnTestPartResult(const ::testing::TestPartResult& result) {
  if (!result.failed() || taken_) return;
  // Set before the attempt, so a picture that fails is not tried again at the test's next failure.
  taken_ = true;
  ScenarioWindow* window = ScenarioWindow::current();
  if (window == nullptr) return;
  try {
    const std::string png = window->driver().screenshot_png();
    std::filesystem::create_directories(output_folder());
    std::ofstream(picture_, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the window's picture could not be taken: %s\n", e.what());
  }
}

}  // namespace kivo_scenarios
