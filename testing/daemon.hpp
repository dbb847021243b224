#pragma once
// Real servers for integration tests (proxies, IRC daemons): each runs as a direct child of the
// test, on a free loopback port, in a private directory, and is stopped with SIGTERM and reaped
// at the end.
//
//   auto program = find_program("microsocks");
//   if (!program) GTEST_SKIP() << "microsocks is not installed";
//   TempDir dir;
//   auto daemon = Daemon::start_on_free_port([&](std::uint16_t port) {
//     return Daemon::Options{{*program, "-i", "127.0.0.1", "-p", std::to_string(port)}, dir.file("ms.log")};
//   });
//   ASSERT_TRUE(daemon) << daemon.error();
//   ... connect to 127.0.0.1:daemon->port() ...
//
// Every wait has a time limit. The child's stdout and stderr go to a log file, which failures
// quote.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kivo_testing {

// The full path of an installed program, searched in PATH and then in /usr/sbin and /sbin
// (daemons live there and PATH may lack them); nothing when it is not installed.
[[nodiscard]] std::optional<std::string> find_program(std::string_view name);

// A loopback TCP port nothing listens on right now (bound to port 0 and released).
[[nodiscard]] std::uint16_t free_port();

// True while something accepts TCP connections on 127.0.0.1:port.
[[nodiscard]] bool port_accepts(std::uint16_t port);

// A private directory, mode 0755 so daemons that drop their privileges can enter it; removed
// with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // path()/name
  [[nodiscard]] std::string file(std::string_view name) const;
  // Writes `content` to path()/name and answers that path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);

// Replaces every "@KEY@" of `text` with its value.
[[nodiscard]] std::string render(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

class Daemon {
 public:
  struct Options {
    std::vector<std::string> argv;   // argv[0] is the program's full path
    std::string log;                 // stdout and stderr go here (appended)
    std::string working_directory;   // empty: the test's own
  };

  // What start() answers: the daemon, or why it did not come up (with the end of its log).
  class Started;

  // Starts the daemon and waits until it accepts connections on `port` (polled every 100 ms),
  // at most `limit`. A daemon that exits before that, or does not become ready in time, is a
  // failure (it is stopped first).
  [[nodiscard]] static Started start(Options options, std::uint16_t port,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The same on a free port: `make` builds the options for a port; when the daemon fails to
  // come up (another test may have taken the port meanwhile) it is tried again on another
  // port, three times in all.
  [[nodiscard]] static Started start_on_free_port(const std::function<Options(std::uint16_t port)>& make,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(10));

  Daemon(Daemon&& other) noexcept;
  Daemon& operator=(Daemon&& other) noexcept;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& log() const { return log_; }
  // The log's text so far.
  [[nodiscard]] std::string log_text() const;
  // True until the child has exited (and then reaps it).
  [[nodiscard]] bool running();
  // Waits until the log holds `text`, polled every 100 ms, at most `limit`; false when it never
  // appeared or the daemon exited.
  [[nodiscard]] bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // SIGTERM, then waits for the child (SIGKILL after `grace`). Answers the wait status, or
  // nothing when the child was already reaped. Called by the destructor.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  Daemon(pid_t pid, std::uint16_t port, std::string log) : pid_(pid), port_(port), log_(std::move(log)) {}
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string log_;
  std::optional<int> status_;  // the wait status once reaped
};

class Daemon::Started {
 public:
  Started(Daemon daemon) : value_(std::move(daemon)) {}        // NOLINT: implicit on purpose
  Started(std::string failure) : value_(std::move(failure)) {}  // NOLINT
  explicit operator bool() const { return std::holds_alternative<Daemon>(value_); }
  Daemon& operator*() { return std::get<Daemon>(value_); }
  Daemon* operator->() { return &std::get<Daemon>(value_); }
  // Why it failed; empty on success.
  [[nodiscard]] std::string error() const {
    const auto* s = std::get_if<std::string>(&value_);
    return s != nullptr ? *s : std::string();
  }

 private:
  std::variant<Daemon, std::string> value_;
};

}  // namespace kivo_testing
