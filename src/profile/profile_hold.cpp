#include "profile/profile_hold.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kivo_desktop {

ProfileHold ProfileHold::take(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / profile_lock_name;
  int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock file that is there but not ours to write still takes a lock: the lock asks only that
  // the file be open.
  if (descriptor < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (descriptor < 0) return ProfileHold(Outcome::unavailable, -1);
  int locked = 0;
  do {
    locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return ProfileHold(Outcome::taken, descriptor);
  const Outcome outcome = errno == EWOULDBLOCK ? Outcome::held : Outcome::unavailable;
  ::close(descriptor);
  return ProfileHold(outcome, -1);
}

ProfileHold::ProfileHold(ProfileHold&& other) noexcept
    : outcome_(std::exchange(other.outcome_, Outcome::unavailable)), descriptor_(std::exchange(other.descriptor_, -1)) {}

ProfileHold& ProfileHold::operator=(ProfileHold&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    outcome_ = std::exchange(other.outcome_, Outcome::unavailable);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

ProfileHold::~ProfileHold() {
  // Closing the only descriptor of the lock file lets the lock go.
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace kivo_desktop
