#pragma once
// Watches every self-erasing allocation as it is released, to prove that secrets are erased
// rather than assume it. Releases on any thread are recorded (blocking tasks release theirs on
// the pool's threads). One watch at a time.

#include "base/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivo_core::testing {

struct Released {
  const char* address;
  std::string bytes;  // the whole allocation as it was at release
};

class ReleaseWatch {
 public:
  ReleaseWatch() {
    std::lock_guard lock(mutex());
    current() = &released_;
    SecretBuffer::set_release_hook(&record);
  }
  ~ReleaseWatch() {
    SecretBuffer::set_release_hook(nullptr);
    std::lock_guard lock(mutex());
    current() = nullptr;
  }
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  // True when every allocation released so far held only zero bytes.
  [[nodiscard]] bool all_zero() const {
    std::lock_guard lock(mutex());
    for (const Released& r : released_)
      if (r.bytes.find_first_not_of('\0') != std::string::npos) return false;
    return true;
  }
  // True when the allocation at `address` was released, `size` bytes long and all zero.
  [[nodiscard]] bool erased(const char* address, std::size_t size) const {
    std::lock_guard lock(mutex());
    for (const Released& r : released_)
      if (r.address == address && r.bytes.size() == size &&
          r.bytes.find_first_not_of('\0') == std::string::npos)
        return true;
    return false;
  }
  // A copy of what was released so far.
  [[nodiscard]] std::vector<Released> released() const {
    std::lock_guard lock(mutex());
    return released_;
  }

 private:
  static std::vector<Released>*& current() {
    static std::vector<Released>* list = nullptr;
    return list;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void record(const char* data, std::size_t capacity) {
    std::lock_guard lock(mutex());
    if (current() != nullptr) current()->push_back({data, std::string(data, capacity)});
  }

  std::vector<Released> released_;
};

class ErasureTest : public ::testing::Test {
 protected:
  void SetUp() override { watch_.emplace(); }
  void TearDown() override { watch_.reset(); }

  [[nodiscard]] bool all_zero() const { return watch_->all_zero(); }
  [[nodiscard]] bool erased(const char* address, std::size_t size) const { return watch_->erased(address, size); }
  [[nodiscard]] std::vector<Released> released() const { return watch_->released(); }

 private:
  std::optional<ReleaseWatch> watch_;
};

}  // namespace kivo_core::testing
