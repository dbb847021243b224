#pragma once
// Watches every self-erasing allocation as it is released, to prove that secrets are erased
// rather than assume it.

#include "base/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kivo_core::testing {

struct Released {
  const char* address;
  std::string bytes;  // the whole allocation as it was at release
};

class ErasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current() = &released_;
    SecretBuffer::set_release_hook(&record);
  }
  void TearDown() override {
    SecretBuffer::set_release_hook(nullptr);
    current() = nullptr;
  }

  // True when every allocation released so far held only zero bytes.
  [[nodiscard]] bool all_zero() const {
    for (const Released& r : released_)
      if (r.bytes.find_first_not_of('\0') != std::string::npos) return false;
    return true;
  }
  // True when the allocation at `address` was released, `size` bytes long and all zero.
  [[nodiscard]] bool erased(const char* address, std::size_t size) const {
    for (const Released& r : released_)
      if (r.address == address && r.bytes.size() == size &&
          r.bytes.find_first_not_of('\0') == std::string::npos)
        return true;
    return false;
  }

  std::vector<Released> released_;

 private:
  static std::vector<Released>*& current() {
    static std::vector<Released>* list = nullptr;
    return list;
  }
  static void record(const char* data, std::size_t capacity) {
    if (current() != nullptr) current()->push_back({data, std::string(data, capacity)});
  }
};

}  // namespace kivo_core::testing
