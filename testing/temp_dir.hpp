#pragma once
// A fresh private folder under the system's temporary folder, removed with everything in it when
// the object goes. Header-only, so benchmarks built without the test fixtures can use it too.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kivo_testing {

class TempDir {
 public:
  // The folder is named `prefix` followed by six random characters.
  explicit TempDir(std::string_view prefix = "kivo-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kivo_testing
