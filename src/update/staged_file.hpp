#pragma once
// A new version of a file, written beside the one it will replace: created empty and private in
// the same folder, so the final rename stays on one file system and replaces the old file in
// one step. Until then the old file is untouched; a staged file that never replaces its target
// is removed.

#include "base/result.hpp"

#include <filesystem>

namespace kivo_desktop::update {

class StagedFile {
 public:
  // A new empty file named after `target` with a random suffix, readable by its owner only.
  [[nodiscard]] static kivo_core::Result<StagedFile, kivo_core::TextError> beside(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();  // removes the file unless it replaced its target

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Gives the file the target's permission bits (0755 when there is no target), writes it to
  // disk, renames it over `target` and writes the folder to disk.
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> replace(const std::filesystem::path& target);

 private:
  explicit StagedFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool done_ = false;
};

}  // namespace kivo_desktop::update
