#pragma once
// A blocking plain-TCP IRC client for setting up a real peer (registering an account, say).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_testing {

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

}  // namespace kivo_testing
