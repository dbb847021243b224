/*
 * Exercises a temporary file that is created beside a target, filled through its path and then
 * moved over that target. The tests look at file modes, contents and the number of folder entries
 * before and after, both when the replace works and when it fails or is not attempted.
 */
#include "update/staged_file.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kivo_desktop::update {
namespace {

namespace fs = std::filesystem;

// The count includes hidden files, so a leftover staged file shows whatever its name.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(StagedFile, ReplacesTheTargetKeepingItsPermissions) {
  kivo_testing::TempDir dir;
  const fs::path target = dir.path() / "kivo.AppImage";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0750));

  auto staged = StagedFile::beside(target);
  ASSERT_TRUE(staged) << staged.error().text;
  // Sharing the target's folder keeps both files on one file system, which a rename needs.
  EXPECT_EQ(staged->path().parent_path(), dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(staged->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // private until it is in place
  // The unnamed stream closes at the end of the statement, so the text is on file before the
  // replace.
  std::ofstream(staged->path()) << "new";

  ASSERT_TRUE(staged->replace(target));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The staged name must be gone: a copy instead of a move would leave two entries.
  EXPECT_EQ(entries(dir.path()), 1u);

  // With no file to replace, the new one is made executable.
  const fs::path fresh = dir.path() / "fresh";
  auto other = StagedFile::beside(fresh);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->replace(fresh));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(StagedFile, AFailedReplaceLeavesTheTargetAndNoTrace) {
  kivo_testing::TempDir dir;
  const fs::path target = dir.path() / "kivo.AppImage";
  fs::create_directory(target);  // a rename over a non-empty folder fails
  std::ofstream(target / "inside") << "kept";
  {
    auto staged = StagedFile::beside(target);
    ASSERT_TRUE(staged);
    const auto replaced = staged->replace(target);
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().text.starts_with("Could not replace " + target.string() + ": "))
        << replaced.error().text;
  }
  EXPECT_TRUE(fs::exists(target / "inside"));
  // Counted after the inner block, because the staged file is cleaned up when its owner goes out
  // of scope.
  EXPECT_EQ(entries(dir.path()), 1u);

  // Abandoned without a replace: removed.
  { ASSERT_TRUE(StagedFile::beside(dir.path() / "other")); }
  EXPECT_EQ(entries(dir.path()), 1u);

  // The parent folder does not exist, so creation itself fails and there is nothing to clean up.
  const auto nowhere = StagedFile::beside(dir.path() / "missing" / "kivo.AppImage");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().text.starts_with("Could not create a file in ")) << nowhere.error().text;
}

}  // namespace
}  // namespace kivo_desktop::update
