/*
 * Creates a uniquely named file next to a target and later moves it over that target. The caller
 * fills the file through its path between beside and replace, so no descriptor is kept open
 * meanwhile. The done_ flag carries ownership: while it is false, the destructor deletes the file.
 */
#include "update/staged_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace kivo_desktop::update {

namespace fs = std::filesystem;
using kivo_core::Result;
using kivo_core::TextError;

namespace {

TextError failure(const std::string& what, const fs::path& path, int error) {
  return TextError::of("Could not " + what + " " + path.string() + ": " + std::strerror(error) + ".");
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and answers close's error number (0 when fine).
  int close() {
    // Clearing fd_ even after a failed close keeps the destructor from closing the number a second
    // time, when it may already belong to another file.
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace

Result<StagedFile, TextError> StagedFile::beside(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());  // O_EXCL, mode 0600
  if (fd < 0) return failure("create a file in", folder, errno);
  ::close(fd);
  return StagedFile(fs::path(pattern));
}

// Ownership moves with the path: marking the source as done stops its destructor from deleting the
// file the new object now holds.
StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)), done_(other.done_) {
  other.done_ = true;
}

StagedFile::~StagedFile() {
  if (!done_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

Result<void, TextError> StagedFile::replace(const fs::path& target) {
  mode_t mode = 0755;
  struct stat old {};
  // The mask drops the file-type bits and keeps the set-id and sticky bits: 0100755 becomes 0755.
  // Only a missing target falls back to the default mode.
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
  else if (errno != ENOENT) return failure("read the permissions of", target, errno);

  Fd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return failure("open", path_, errno);
  if (::fchmod(file.get(), mode) != 0) return failure("set the permissions of", path_, errno);
  // Mode and contents must reach the disk before the rename. Otherwise a crash could leave the
  // target's name on an incomplete file.
  if (::fsync(file.get()) != 0) return failure("write", path_, errno);
  if (const int error = file.close(); error != 0) return failure("write", path_, error);

  if (::rename(path_.c_str(), target.c_str()) != 0) return failure("replace", target, errno);
  // From here path_ no longer names the staged file, so the destructor has nothing to remove.
  // Later trouble with the folder is not reported.
  done_ = true;

  // The rename itself reaches the disk with its folder; the new file is in place either way.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace kivo_desktop::update
