#include "testing/daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kivo_testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto poll_interval = 100ms;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended (wait status " + std::to_string(status) + ")";
}

// The last lines of a log, for failure messages.
std::string log_tail(const std::string& path) {
  std::string text = read_file(path);
  constexpr std::size_t keep = 2000;
  if (text.size() > keep) text = "..." + text.substr(text.size() - keep);
  return text.empty() ? std::string("(empty log)") : text;
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (executable(path)) return path;
    return std::nullopt;
  }
  std::string dirs;
  if (const char* env = std::getenv("PATH")) dirs = env;
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) {
      std::string candidate = dirs.substr(start, end - start) + "/" + std::string(name);
      if (executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Loopback answers a connection at once, accepted or refused.
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

TempDir::TempDir() {
  std::string base = "/tmp";
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env != '\0') base = env;
  std::string pattern = base + "/kivo-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(errno_text("mkdtemp"));
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view content) const {
  std::string path = file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string render(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string marker = "@" + key + "@";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
      text.replace(at, marker.size(), value);
  }
  return text;
}

Daemon::Started Daemon::start(Options options, std::uint16_t port, std::chrono::milliseconds limit) {
  if (options.argv.empty()) return std::string("no program given");
  if (port == 0) return std::string("no port given");
  // Everything the child needs is made before the fork: after it, the child only calls
  // async-signal-safe functions until exec.
  std::vector<char*> args;
  for (auto& arg : options.argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int log_fd = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return errno_text(("cannot open " + options.log).c_str());
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    ::close(log_fd);
    return errno_text("cannot open /dev/null");
  }
  const char* directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log_fd);
    ::close(null_fd);
    return errno_text("fork");
  }
  if (pid == 0) {
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // The test's own sockets and files must not stay open in the daemon.
    if (::close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(log_fd);
  ::close(null_fd);

  Daemon daemon(pid, port, options.log);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::this_thread::sleep_for(poll_interval);
    // A daemon that could not bind its port exits at once; check it before and after the
    // probe so that another process on the same port is not taken for it.
    if (daemon.running() && port_accepts(port) && daemon.running()) return daemon;
    if (!daemon.running()) {
      return options.argv[0] + " " + (daemon.status_ ? describe_status(*daemon.status_) : std::string("ended")) + " before accepting connections on port " +
             std::to_string(port) + "; its log:\n" + log_tail(options.log);
    }
    if (Clock::now() >= deadline) {
      daemon.stop();
      return options.argv[0] + " did not accept connections on port " + std::to_string(port) + " within " +
             std::to_string(limit.count()) + " ms; its log:\n" + log_tail(options.log);
    }
  }
}

Daemon::Started Daemon::start_on_free_port(const std::function<Options(std::uint16_t)>& make,
                                           std::chrono::milliseconds limit) {
  std::string failures;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint16_t port = free_port();
    if (port == 0) return std::string("no free loopback port");
    Started started = start(make(port), port, limit);
    if (started) return started;
    failures += started.error() + "\n";
  }
  return failures;
}

Daemon::Daemon(Daemon&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      port_(other.port_),
      log_(std::move(other.log_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Daemon& Daemon::operator=(Daemon&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    port_ = other.port_;
    log_ = std::move(other.log_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Daemon::~Daemon() { stop(); }

std::string Daemon::log_text() const { return read_file(log_); }

bool Daemon::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return true;
  if (reaped == pid_) status_ = status;
  else pid_ = -1;  // not our child any more (should not happen)
  return false;
}

bool Daemon::wait_for_log(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (log_text().find(text) != std::string::npos) return true;
    if (!running() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

std::optional<int> Daemon::stop(std::chrono::milliseconds grace) {
  if (!running()) return std::nullopt;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ || reaped < 0) {
      status_ = status;
      return reaped == pid_ ? std::optional<int>(status) : std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) {
    status_ = status;
    return status;
  }
  status_ = status;
  return std::nullopt;
}

}  // namespace kivo_testing
