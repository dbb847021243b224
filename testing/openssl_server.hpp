#pragma once
// A real TLS peer for tests: `openssl s_server` on a free loopback port, stopped with the
// object.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kivo_testing {

class OpensslServer {
 public:
  // Starts `openssl s_server -accept 127.0.0.1:{port} -cert {certificate} -key {key} {args...}`
  // with its output in `folder`, and waits until the port accepts connections. Throws when it
  // does not start.
  OpensslServer(const std::filesystem::path& folder, const std::filesystem::path& certificate,
                const std::filesystem::path& key, const std::vector<std::string>& args = {});
  ~OpensslServer();  // SIGTERM, then waits for the process
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // What the server has written to standard output so far.
  [[nodiscard]] std::string output() const;
  // Waits until standard output holds `text` `count` times; false after `timeout`.
  [[nodiscard]] bool wait_for_output(std::string_view text, int count = 1,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  bool launch(const std::filesystem::path& certificate, const std::filesystem::path& key,
              const std::vector<std::string>& args);
  void stop();

  std::filesystem::path output_path_;
  std::filesystem::path error_path_;
  pid_t pid_ = -1;
  int stdin_ = -1;  // held open: s_server stops serving when its input ends
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] std::uint16_t free_loopback_port();

}  // namespace kivo_testing
