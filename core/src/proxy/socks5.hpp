#pragma once
// The SOCKS5 client handshake (RFC 1928, with the user name and password login of RFC 1929),
// asking the proxy to CONNECT to an IPv4 address, an IPv6 address or a host name it resolves.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "proxy/handshake.hpp"
#include "proxy/proxy_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo_core::proxy {

struct ProxyLogin;

class Socks5Handshake {
 public:
  static constexpr std::size_t max_host = 255;

  // Builds every request up front: a host name longer than 255 bytes is HostTooLong before any
  // byte is sent. `login` (may be null) is copied into a self-erasing buffer.
  [[nodiscard]] static Result<Socks5Handshake, ProxyError> start(const ProxyLogin* login, std::string_view host,
                                                                 std::uint16_t port);

  [[nodiscard]] HandshakeStep next() const;
  // The bytes of the last send step are written. The login message is erased here.
  void sent();
  // The bytes of the last receive step, exactly as many as asked. After an error the handshake
  // is over and its login erased.
  [[nodiscard]] Result<void, ProxyError> received(std::string_view bytes);

 private:
  enum class State : std::uint8_t {
    send_greeting,
    read_method,
    send_login,
    read_login,
    send_request,
    read_reply,
    read_name_length,
    read_bound_address,
    done,
    failed,
  };

  Socks5Handshake() = default;
  Result<void, ProxyError> fail(ProxyError error);

  State state_ = State::send_greeting;
  unsigned char method_ = 0;
  std::size_t to_read_ = 0;
  char greeting_[3] = {};
  std::string request_;
  SecretBuffer login_;
};

}  // namespace kivo_core::proxy
