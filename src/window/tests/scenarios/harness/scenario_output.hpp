#pragma once
// Where the scenarios leave what they save (pictures of the window), and the picture taken at a
// scenario's first failure: `<output>/<Suite>.<Test>.png`, named in every failure message of the
// test through the fixture's trace.
//
// The folder is $KIVO_SCENARIO_OUTPUT when set, else scenario_output/ beside the binary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kivo_scenarios {

[[nodiscard]] std::filesystem::path output_folder();
// The picture file of a test.
[[nodiscard]] std::filesystem::path failure_picture(const ::testing::TestInfo& test);

// Takes the window's picture at the first failure of each test.
class FailurePictures : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestPartResult(const ::testing::TestPartResult& result) override;

 private:
  // Set at the start: gtest holds its own lock while it reports a result.
  std::filesystem::path picture_;
  bool taken_ = false;
};

}  // namespace kivo_scenarios
