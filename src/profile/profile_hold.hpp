#pragma once
// One running kivo per profile: while a process holds its profile's hold, no other process takes
// it. The hold is an exclusive lock on the file "profile.lock" in the data folder, which the
// system lets go of when the process ends however it ends (a crash or `kill -9` included), so a
// stale hold never stops the next start. Its descriptor is closed across exec: a program that kivo
// starts (a browser for a link) never keeps the profile held, and a restart that replaces the
// process takes the hold anew.
//
// The lock lives in a file of its own, not on the database: the database's own locks are of
// another kind, and a lock of ours on it could conflict with them on network file systems.

#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo_desktop {

inline constexpr std::string_view profile_lock_name = "profile.lock";

class ProfileHold {
 public:
  // What a try to take the hold found.
  enum class Outcome {
    taken,       // this process holds the profile now
    held,        // another process holds it
    unavailable  // the lock file could not be opened at all (the folder is not ours to write,
                 // say); nothing is held, and the profile's own opening tells what is wrong
  };

  // Tries once, without waiting, to take the hold of the profile in `data_folder`.
  [[nodiscard]] static ProfileHold take(const std::filesystem::path& data_folder);

  ProfileHold(ProfileHold&& other) noexcept;
  ProfileHold& operator=(ProfileHold&& other) noexcept;
  ProfileHold(const ProfileHold&) = delete;
  ProfileHold& operator=(const ProfileHold&) = delete;
  // Lets the hold go.
  ~ProfileHold();

  [[nodiscard]] Outcome outcome() const { return outcome_; }
  [[nodiscard]] bool taken() const { return outcome_ == Outcome::taken; }

 private:
  ProfileHold(Outcome outcome, int descriptor) : outcome_(outcome), descriptor_(descriptor) {}

  Outcome outcome_;
  int descriptor_;
};

}  // namespace kivo_desktop
