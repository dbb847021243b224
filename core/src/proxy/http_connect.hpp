#pragma once
// The HTTP CONNECT client handshake with an optional Basic login. The reply's header block is
// read one byte at a time, at most 8192 bytes, and only its status line is judged.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "proxy/handshake.hpp"
#include "proxy/proxy_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo_core::proxy {

struct ProxyLogin;

class HttpConnectHandshake {
 public:
  static constexpr std::size_t max_reply = 8192;

  // Builds the request in a self-erasing buffer; `login` (may be null) is copied into it.
  [[nodiscard]] static HttpConnectHandshake start(const ProxyLogin* login, std::string_view host, std::uint16_t port);

  [[nodiscard]] HandshakeStep next() const;
  // The request is written; it is erased here.
  void sent();
  // One byte of the reply (the driver reads exactly what next() asks for).
  [[nodiscard]] Result<void, ProxyError> received(std::string_view bytes);

 private:
  enum class State : std::uint8_t { send_request, read_reply, done, failed };

  HttpConnectHandshake() = default;
  Result<void, ProxyError> fail(ProxyError error);
  Result<void, ProxyError> judge();

  State state_ = State::send_request;
  bool with_login_ = false;
  SecretBuffer request_;
  std::string reply_;
};

}  // namespace kivo_core::proxy
