#pragma once
// Records every self-erasing allocation as it is released, to show that secrets are erased
// rather than assume it.

#include "base/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::proxy::testing {

class ReleaseWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    released().clear();
    SecretBuffer::set_release_hook([](const char* data, std::size_t capacity) {
      released().emplace_back(data, capacity);
    });
  }
  void TearDown() override { SecretBuffer::set_release_hook(nullptr); }

  static std::vector<std::string>& released() {
    static std::vector<std::string> list;
    return list;
  }
  static bool all_released_zero() {
    for (const std::string& r : released())
      if (r.find_first_not_of('\0') != std::string::npos) return false;
    return true;
  }
};

}  // namespace kivo_core::proxy::testing
