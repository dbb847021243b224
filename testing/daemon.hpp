#pragma once
// Real servers for integration tests (IRC daemons, services, bouncers, proxies): each runs as a
// direct child of the test, on free loopback ports, in a private run folder, from a config
// template with @KEY@ placeholders; it is polled for readiness and stopped with SIGTERM and
// waitpid at the end.
//
//   auto program = find_program("microsocks");
//   if (!program) GTEST_SKIP() << "microsocks is not installed";
//   RunFolder run;
//   auto daemon = Daemon::start_on_free_port([&](std::uint16_t port) {
//     return Daemon::Options{"microsocks", {*program, "-i", "127.0.0.1", "-p", std::to_string(port)},
//                            run.path(), run.file("microsocks.log")};
//   });
//   ASSERT_TRUE(daemon) << daemon.error();
//   ... connect to 127.0.0.1:daemon->port() ...
//
// Every wait has a time limit. The child's stdout and stderr go to a log file, which failures
// quote.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_testing {

using TemplateValues = std::map<std::string, std::string>;

// The config templates kept beside this file (testing/peers/).
[[nodiscard]] std::filesystem::path template_folder();

// `text` with every @KEY@ of `values` replaced by its value. Throws std::runtime_error naming the
// first placeholder (@ followed by upper-case letters, digits or '_', then @) left unfilled.
[[nodiscard]] std::string render(std::string_view text, const TemplateValues& values);
// Reads `template_file`, renders it and writes `output` (mode 0644).
void render_file(const std::filesystem::path& template_file, const std::filesystem::path& output,
                 const TemplateValues& values);

// Reads a whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// The full path of an installed program, searched in PATH and then in /usr/local/sbin, /usr/sbin
// and /sbin (daemons live there and PATH may lack them); nothing when it is not installed.
[[nodiscard]] std::optional<std::string> find_program(std::string_view name);

// A loopback TCP port nothing listens on right now (bound to port 0 and released); 0 when none.
[[nodiscard]] std::uint16_t free_port();
// `count` distinct loopback ports that were free a moment ago: all are bound to port 0 at once,
// read back and released. Throws when there are not enough.
[[nodiscard]] std::vector<std::uint16_t> free_ports(std::size_t count);

// True while something accepts TCP connections on 127.0.0.1:port.
[[nodiscard]] bool port_accepts(std::uint16_t port);

// Ends the child `pid`: SIGTERM, up to `grace` for it to exit, then SIGKILL. Returns its wait
// status. A child that ignores SIGTERM can not hold the caller forever.
int end_process(pid_t pid, std::chrono::milliseconds grace);

// True when the test runs as root (daemons that refuse root need a flag or another user).
[[nodiscard]] bool running_as_root();

// A fresh folder under the temp folder with mode 0755, so that a daemon running as another user
// can get in. Removed with everything in it when the object goes.
class RunFolder {
 public:
  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // path()/relative, as a string.
  [[nodiscard]] std::string file(std::string_view relative) const;
  // Creates `relative` (mode 0755) and answers its path.
  std::filesystem::path folder(const std::string& relative) const;
  // Writes `contents` to `relative` (mode 0644) and answers its path.
  std::filesystem::path write(const std::string& relative, std::string_view contents) const;
  // Gives `relative` and everything below it to `user`, when running as root; does nothing
  // otherwise. Throws when the user does not exist.
  void hand_to(const std::string& relative, const std::string& user) const;

 private:
  std::filesystem::path path_;
};

// One daemon, the direct child of the test. Core dumps are off in the child, its inherited file
// descriptors beyond 0-2 are closed, and it gets SIGTERM should the test process die first.
class Daemon {
 public:
  using duration = std::chrono::steady_clock::duration;

  struct Options {
    std::string name;                       // for messages
    std::vector<std::string> argv;          // argv[0] is the program's full path
    std::filesystem::path folder;           // working folder
    std::filesystem::path log;              // standard output and error go here
    std::optional<std::string> user = {};   // when running as root, run as this user instead
    std::uint16_t port = 0;                 // the port it listens on, when known
  };

  // What start_on_free_port() answers: the daemon, or why it did not come up.
  struct Started {
    std::unique_ptr<Daemon> daemon;
    std::string failure;
    explicit operator bool() const { return daemon != nullptr; }
    Daemon* operator->() const { return daemon.get(); }
    [[nodiscard]] const std::string& error() const { return failure; }
  };

  // Forks and executes. Throws std::runtime_error when the log cannot be opened, the user does
  // not exist or fork fails; a failed exec shows as exit status 127 with a line in the log.
  [[nodiscard]] static std::unique_ptr<Daemon> start(Options options);
  // Starts the daemon that `make` describes for a free port and waits until it accepts
  // connections there, at most `limit`. When it does not come up (another test may have taken
  // the port meanwhile) it is stopped and tried again on another port, three times in all; the
  // failure quotes the end of each attempt's log.
  [[nodiscard]] static Started start_on_free_port(const std::function<Options(std::uint16_t port)>& make,
                                                  duration limit = std::chrono::seconds(10));
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& name() const { return options_.name; }
  [[nodiscard]] std::uint16_t port() const { return options_.port; }
  // Polls every 100 ms until the log holds `needle`; false when the daemon exits or `limit`
  // passes first.
  [[nodiscard]] bool wait_for_log(std::string_view needle, duration limit = std::chrono::seconds(10));
  // Polls every 100 ms until 127.0.0.1:`port` accepts a connection; false when the daemon exits
  // or `limit` passes first.
  [[nodiscard]] bool wait_for_port(std::uint16_t port, duration limit = std::chrono::seconds(10));
  // True while the child has not exited (reaps it when it has).
  [[nodiscard]] bool running();
  // SIGTERM, then up to `grace` for the child to exit, then SIGKILL; always reaps it. Further
  // calls do nothing.
  void stop(duration grace = std::chrono::seconds(5));
  // The wait status once reaped.
  [[nodiscard]] std::optional<int> status() const { return status_; }
  // The log's contents now.
  [[nodiscard]] std::string log() const;
  // The last 2000 bytes of the log and how the daemon ended, for failure messages.
  [[nodiscard]] std::string describe();

 private:
  explicit Daemon(Options options) : options_(std::move(options)) {}
  template <class Ready>
  bool poll(Ready ready, duration limit);

  Options options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kivo_testing
