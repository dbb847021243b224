/*
 * Drives the client side of a SOCKS5 negotiation as a state machine that does no network I/O
 * itself. start() builds the greeting, the optional login and the connect request; the caller then
 * repeats next(), performs the step it names and reports back through sent() or received(), which
 * move the state on. Without a login the two login states are skipped. The final reply is read in
 * pieces, because its length depends on the address type it carries.
 */
#include "proxy/socks5.hpp"

#include "proxy/address.hpp"
#include "proxy/proxy.hpp"

#include <array>

namespace kivo_core::proxy {

namespace {

constexpr unsigned char version = 0x05;
constexpr unsigned char command_connect = 0x01;
constexpr unsigned char address_ipv4 = 0x01;
constexpr unsigned char address_name = 0x03;
constexpr unsigned char address_ipv6 = 0x04;
constexpr unsigned char method_none = 0x00;
constexpr unsigned char method_login = 0x02;
constexpr unsigned char method_refused = 0xFF;
constexpr unsigned char login_version = 0x01;
constexpr std::size_t max_login_field = 255;

// Plain char may be signed: without the cast a 0xFF byte could become -1 and never equal
// method_refused.
unsigned char byte(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Turns the nonzero status of a connect reply into an error; codes without a case of their own,
// 0x01 included, become "general failure".
ProxyError refusal(unsigned char code) {
  switch (code) {
    case 0x02:
      return ProxyError::refused("not allowed by the proxy", true);
    case 0x03:
      return ProxyError::refused("network unreachable", false);
    case 0x04:
      return ProxyError::refused("host unreachable", false);
    case 0x05:
      return ProxyError::refused("connection refused", false);
    case 0x06:
      return ProxyError::refused("timed out", false);
    case 0x07:
    case 0x08:
      return ProxyError::refused("request not supported by the proxy", true);
    default:
      return ProxyError::refused("general failure", false);
  }
}

template <std::size_t N>
void append_bytes(std::string& out, const std::array<std::uint8_t, N>& bytes) {
  for (std::uint8_t b : bytes) out.push_back(static_cast<char>(b));
}

}  // namespace

Result<Socks5Handshake, ProxyError> Socks5Handshake::start(const ProxyLogin* login, std::string_view host,
                                                           std::uint16_t port) {
  Socks5Handshake h;
  std::string& r = h.request_;
  // Three header bytes, the address type, a name's length byte and two port bytes make 7. This is
  // exact for names only: "::1" reserves 10 but takes 22, so the string may still grow.
  r.reserve(7 + host.size());
  r.push_back(static_cast<char>(version));
  r.push_back(static_cast<char>(command_connect));
  r.push_back('\0');
  // Literal addresses are tried first and travel as raw bytes; whatever parses as neither is sent
  // as a name.
  if (auto v4 = parse_ipv4(host)) {
    r.push_back(static_cast<char>(address_ipv4));
    append_bytes(r, *v4);
  } else if (auto v6 = parse_ipv6(host)) {
    r.push_back(static_cast<char>(address_ipv6));
    append_bytes(r, *v6);
  } else {
    // The length travels in one byte, so 256 would wrap to 0 and garble the request.
    if (host.size() > max_host) return ProxyError::of(ProxyError::Kind::HostTooLong);
    r.push_back(static_cast<char>(address_name));
    r.push_back(static_cast<char>(host.size()));
    r.append(host);
  }
  // High byte first: port 8080 is 0x1F90 and goes out as 0x1F, 0x90.
  r.push_back(static_cast<char>(port >> 8));
  r.push_back(static_cast<char>(port & 0xFF));

  // Kept so that received() can compare the proxy's choice with the only method offered.
  h.method_ = login != nullptr ? method_login : method_none;
  if (login != nullptr) {
    const std::string_view user = login->username;
    const std::string_view password = login->password.secret();
    // A login built by Proxy::create always fits; one that does not cannot be offered.
    if (user.size() > max_login_field || password.size() > max_login_field)
      return ProxyError::of(ProxyError::Kind::LoginRejected);
    // The 3 covers the version byte and the two length bytes.
    h.login_.reserve(3 + user.size() + password.size());
    h.login_.push_back(static_cast<char>(login_version));
    h.login_.push_back(static_cast<char>(user.size()));
    h.login_.append(user);
    h.login_.push_back(static_cast<char>(password.size()));
    h.login_.append(password);
  }
  h.greeting_[0] = static_cast<char>(version);
  h.greeting_[1] = 1;  // one method offered
  h.greeting_[2] = static_cast<char>(h.method_);
  return h;
}

// Changes nothing, so asking again gives the same step. Both done and failed answer finished; only
// the result of received() tells them apart.
HandshakeStep Socks5Handshake::next() const {
  switch (state_) {
    case State::send_greeting:
      return HandshakeStep::send({greeting_, sizeof greeting_});
    case State::read_method:
    case State::read_login:
      return HandshakeStep::receive(2);
    case State::send_login:
      return HandshakeStep::send(login_.view());
    case State::send_request:
      return HandshakeStep::send(request_);
    case State::read_reply:
      return HandshakeStep::receive(4);
    case State::read_name_length:
      return HandshakeStep::receive(1);
    case State::read_bound_address:
      return HandshakeStep::receive(to_read_);
    case State::done:
    case State::failed:
      break;
  }
  return HandshakeStep::finished();
}

// Outside the three send states this does nothing.
void Socks5Handshake::sent() {
  switch (state_) {
    case State::send_greeting:
      state_ = State::read_method;
      break;
    case State::send_login:
      login_.clear();
      state_ = State::read_login;
      break;
    case State::send_request:
      state_ = State::read_reply;
      break;
    default:
      break;
  }
}

Result<void, ProxyError> Socks5Handshake::fail(ProxyError error) {
  state_ = State::failed;
  login_.clear();
  return error;
}

Result<void, ProxyError> Socks5Handshake::received(std::string_view bytes) {
  // The expected count comes from next(), so a wrong length, or a call while a send is due or
  // after the end, fails the handshake.
  const HandshakeStep step = next();
  if (step.kind != HandshakeStep::Kind::receive || bytes.size() != step.count)
    return fail(ProxyError::of(ProxyError::Kind::InvalidReply));

  switch (state_) {
    case State::read_method: {
      if (byte(bytes, 0) != version) return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
      const unsigned char chosen = byte(bytes, 1);
      // Tested before the general mismatch below, which would otherwise hide the login-related
      // reason.
      if (chosen == method_refused)
        return fail(ProxyError::of(method_ == method_login ? ProxyError::Kind::LoginUnsupported
                                                           : ProxyError::Kind::LoginRequired));
      if (chosen != method_) return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
      state_ = method_ == method_login ? State::send_login : State::send_request;
      return {};
    }
    case State::read_login:
      if (byte(bytes, 0) != login_version) return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
      if (byte(bytes, 1) != 0x00) return fail(ProxyError::of(ProxyError::Kind::LoginRejected));
      state_ = State::send_request;
      return {};
    case State::read_reply:
      if (byte(bytes, 0) != version) return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
      // Checked before the address type, so a refusal is reported without reading the rest of the
      // reply.
      if (byte(bytes, 1) != 0x00) return fail(refusal(byte(bytes, 1)));
      switch (byte(bytes, 3)) {
        case address_ipv4:
          // The address plus two port bytes, so 6 here and 18 for IPv6.
          to_read_ = 4 + 2;
          state_ = State::read_bound_address;
          return {};
        case address_ipv6:
          to_read_ = 16 + 2;
          state_ = State::read_bound_address;
          return {};
        case address_name:
          state_ = State::read_name_length;
          return {};
        default:
          return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
      }
    case State::read_name_length:
      // A name of 9 bytes leaves 11 to read, port included; a length of 0 still leaves the port's
      // 2.
      to_read_ = std::size_t{byte(bytes, 0)} + 2;
      state_ = State::read_bound_address;
      return {};
    case State::read_bound_address:
      // The bound address is not used, but it must be taken off the stream, or its bytes would
      // appear ahead of the tunnelled data.
      state_ = State::done;
      return {};
    default:
      break;
  }
  return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
}

}  // namespace kivo_core::proxy
