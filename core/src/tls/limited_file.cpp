#include "tls/limited_file.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo_core::tls {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<SecretBuffer> read_limited_file(std::string_view path, std::size_t limit) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string name(path);
  struct stat before {};
  if (::stat(name.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;

  // O_NONBLOCK: a FIFO swapped in after the check must not hang the open; it is refused below.
  const Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;

  SecretBuffer contents;
  const auto expected = static_cast<std::size_t>(opened.st_size);
  contents.reserve((expected < limit ? expected : limit) + 1);
  char chunk[16384];
  bool ok = true;
  while (ok) {
    // At most one byte beyond the limit is read: enough to know the file is too large.
    const std::size_t room = limit + 1 - contents.size();
    const ssize_t n = ::read(fd.get(), chunk, room < sizeof chunk ? room : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    contents.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    if (contents.size() > limit) ok = false;
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
  if (!ok) return std::nullopt;
  return contents;
}

}  // namespace kivo_core::tls
