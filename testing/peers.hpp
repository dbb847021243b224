#pragma once
// Real IRC daemons for integration tests: a private run folder, free loopback ports, config
// templates with @KEY@ placeholders, and a daemon started as a direct child of the test,
// polled for readiness and stopped with SIGTERM and waitpid.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_testing::peers {

using Values = std::map<std::string, std::string>;

// The config templates kept beside this file (testing/peers/).
[[nodiscard]] std::filesystem::path template_folder();

// `text` with every @KEY@ of `values` replaced by its value. Throws std::runtime_error naming the
// first placeholder (@ followed by upper-case letters, digits or '_', then @) left unfilled.
[[nodiscard]] std::string render(std::string_view text, const Values& values);
// Reads `template_file`, renders it and writes `output` (mode 0644).
void render_file(const std::filesystem::path& template_file, const std::filesystem::path& output,
                 const Values& values);

// The full path of an executable found on PATH or in /usr/sbin, /sbin; none when missing.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

// `count` distinct loopback ports that were free a moment ago: all are bound to port 0 at once,
// read back and released.
[[nodiscard]] std::vector<std::uint16_t> free_ports(std::size_t count);

// Whether 127.0.0.1:`port` accepts a TCP connection now.
[[nodiscard]] bool port_open(std::uint16_t port);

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

struct DaemonOptions {
  std::string name;                       // for messages
  std::vector<std::string> argv;          // argv[0] is the program's full path
  std::filesystem::path folder;           // working folder
  std::filesystem::path log;              // standard output and error go here
  std::optional<std::string> user;        // when running as root, run as this user instead
};

// One daemon, the direct child of the test. Core dumps are off in the child, its inherited file
// descriptors beyond 0-2 are closed, and it gets SIGTERM should the test process die first.
class Daemon {
 public:
  using duration = std::chrono::steady_clock::duration;

  // Forks and executes. Throws std::runtime_error when the log cannot be opened, the user does
  // not exist or fork fails; a failed exec shows as exit status 127 with a line in the log.
  [[nodiscard]] static std::unique_ptr<Daemon> start(DaemonOptions options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& name() const { return options_.name; }
  // Polls every 100 ms until the log holds `needle`; false when the daemon exits or `limit`
  // passes first.
  [[nodiscard]] bool wait_for_log(std::string_view needle, duration limit);
  // Polls every 100 ms until 127.0.0.1:`port` accepts a connection; false when the daemon exits
  // or `limit` passes first.
  [[nodiscard]] bool wait_for_port(std::uint16_t port, duration limit);
  // True while the child has not exited (reaps it when it has).
  [[nodiscard]] bool running();
  // SIGTERM, then up to `grace` for the child to exit, then SIGKILL; always reaps it. Further
  // calls do nothing.
  void stop(duration grace = std::chrono::seconds(5));
  // The wait status once reaped.
  [[nodiscard]] std::optional<int> status() const { return status_; }
  // The log's contents now.
  [[nodiscard]] std::string log() const;

 private:
  explicit Daemon(DaemonOptions options) : options_(std::move(options)) {}
  template <class Ready>
  bool poll(Ready ready, duration limit);

  DaemonOptions options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A plain-TCP IRC client for setting up a peer (registering an account, say): blocking, one line
// at a time, answering PING by itself.
class LineClient {
 public:
  using duration = std::chrono::steady_clock::duration;

  // Connects to 127.0.0.1:`port`; throws when that fails.
  explicit LineClient(std::uint16_t port);
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Writes `line` and CR LF; false when the write fails.
  bool send(std::string_view line);
  // Reads lines until one contains `needle`; false when the connection ends or `limit` passes.
  [[nodiscard]] bool read_until(std::string_view needle, duration limit);
  // Every line read so far.
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

}  // namespace kivo_testing::peers
