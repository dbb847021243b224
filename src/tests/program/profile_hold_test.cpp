#include "profile/profile_hold.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>

extern char** environ;

namespace kivo_desktop::testing {
namespace {

using Outcome = ProfileHold::Outcome;

TEST(ProfileHold, OneHolderAtATimeAndTheHoldGoesWithItsHolder) {
  kivo_testing::TempDir folder;
  std::optional<ProfileHold> first(ProfileHold::take(folder.path()));
  ASSERT_EQ(first->outcome(), Outcome::taken);
  struct stat st {};
  ASSERT_EQ(::stat((folder.path() / profile_lock_name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // Another try, here or in another process, finds it held, again and again.
  EXPECT_EQ(ProfileHold::take(folder.path()).outcome(), Outcome::held);
  EXPECT_EQ(ProfileHold::take(folder.path()).outcome(), Outcome::held);

  // Moved, it is still held; gone, the next try takes it.
  ProfileHold moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(moved.taken());
  EXPECT_EQ(ProfileHold::take(folder.path()).outcome(), Outcome::held);
  { ProfileHold gone = std::move(moved); }
  EXPECT_EQ(ProfileHold::take(folder.path()).outcome(), Outcome::taken);
}

TEST(ProfileHold, AProgramStartedByTheHolderDoesNotKeepTheProfileHeld) {
  // kivo starts other programs (a browser for a link); one that outlives the hold must not keep
  // the next start out.
  kivo_testing::TempDir folder;
  std::optional<ProfileHold> hold(ProfileHold::take(folder.path()));
  ASSERT_TRUE(hold->taken());
  pid_t child = -1;
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_program, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_program, nullptr, nullptr, argv, environ), 0);
  hold.reset();
  EXPECT_EQ(ProfileHold::take(folder.path()).outcome(), Outcome::taken);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(ProfileHold, AFolderThatCannotHoldTheLockIsUnavailable) {
  kivo_testing::TempDir folder;
  EXPECT_EQ(ProfileHold::take(folder.path() / "missing").outcome(), Outcome::unavailable);
  // The lock file's name taken by a folder.
  std::filesystem::create_directory(folder.path() / profile_lock_name);
  EXPECT_EQ(ProfileHold::take(folder.path()).outcome(), Outcome::unavailable);
}

}  // namespace
}  // namespace kivo_desktop::testing
