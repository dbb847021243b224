/*
 * Speaks the client side of HTTP CONNECT as a state machine. start writes the whole request up
 * front, next offers it and then asks for the reply byte by byte, and received collects the bytes
 * until a blank line, where judge reads the status. The state ends in done or failed, and next
 * reports both as finished, so a driver must stop on the error from received and not rely on next.
 * The request may hold the login, so it is cleared once sent or on failure.
 */
#include "proxy/http_connect.hpp"

#include "base/base64.hpp"
#include "proxy/address.hpp"
#include "proxy/proxy.hpp"

#include <openssl/crypto.h>

namespace kivo_core::proxy {

namespace {

constexpr std::string_view connect_word = "CONNECT ";
// Ends the request line and begins the Host header, so the target is appended once before it and
// once after it.
constexpr std::string_view host_header = " HTTP/1.1\r\nHost: ";
constexpr std::string_view line_end = "\r\n";
constexpr std::string_view login_header = "Proxy-Authorization: Basic ";

// Appends the Base64 form of `bytes` three bytes at a time, so no encoded copy of a secret is
// left outside `out`.
void append_base64(SecretBuffer& out, std::string_view bytes) {
  char chunk[4];
  // Three bytes make exactly four characters, so encoding group by group gives the same text as
  // encoding all at once. Only the last group can be shorter and need padding: 5 bytes go as 3 and
  // 2 and give 8 characters.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::string_view part = bytes.substr(i, 3);
    base64::encode_to(part, chunk);
    out.append({chunk, sizeof chunk});
  }
  OPENSSL_cleanse(chunk, sizeof chunk);
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

HttpConnectHandshake HttpConnectHandshake::start(const ProxyLogin* login, std::string_view host, std::uint16_t port) {
  HttpConnectHandshake h;
  const std::string target = authority(host, port);
  // The target counts twice, and the two line ends close the Host line and the header block. For
  // "a.b:6667" that is 8 + 8 + 17 + 8 + 4 = 45 bytes.
  std::size_t size = connect_word.size() + target.size() + host_header.size() + target.size() + 2 * line_end.size();
  SecretBuffer credentials;
  if (login != nullptr) {
    h.with_login_ = true;
    credentials.reserve(login->username.size() + 1 + login->password.secret().size());
    credentials.append(login->username);
    // Basic login splits at the first colon, so a username must not contain one; valid_username
    // refuses it for HTTP proxies.
    credentials.push_back(':');
    credentials.append(login->password.secret());
    size += login_header.size() + base64::encoded_size(credentials.size()) + line_end.size();
  }
  h.request_.reserve(size);
  h.request_.append(connect_word);
  h.request_.append(target);
  h.request_.append(host_header);
  h.request_.append(target);
  h.request_.append(line_end);
  if (login != nullptr) {
    h.request_.append(login_header);
    append_base64(h.request_, credentials.view());
    h.request_.append(line_end);
  }
  h.request_.append(line_end);
  return h;
}

HandshakeStep HttpConnectHandshake::next() const {
  switch (state_) {
    case State::send_request:
      return HandshakeStep::send(request_.view());
    case State::read_reply:
      // The length of the reply is not known beforehand, and a larger read could take bytes of the
      // IRC server that follow the blank line.
      return HandshakeStep::receive(1);
    case State::done:
    case State::failed:
      break;
  }
  return HandshakeStep::finished();
}

void HttpConnectHandshake::sent() {
  if (state_ != State::send_request) return;
  request_.clear();
  state_ = State::read_reply;
}

Result<void, ProxyError> HttpConnectHandshake::fail(ProxyError error) {
  state_ = State::failed;
  request_.clear();
  return error;
}

Result<void, ProxyError> HttpConnectHandshake::received(std::string_view bytes) {
  if (state_ != State::read_reply || bytes.size() != 1) return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
  if (reply_.empty()) reply_.reserve(256);
  reply_.append(bytes);
  // Bare line feeds are accepted as line ends too. This test precedes the size limit, so a block
  // that ends exactly at byte 8192 is still judged.
  if (ends_with(reply_, "\r\n\r\n") || ends_with(reply_, "\n\n")) return judge();
  if (reply_.size() >= max_reply) return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
  return {};
}

Result<void, ProxyError> HttpConnectHandshake::judge() {
  // "HTTP/1.x NNN": the minor version is not checked, nor anything after the status.
  const std::string_view block = reply_;
  // Twelve bytes reach to the end of the status: "HTTP/1." at 0 to 6, the minor version at 7, a
  // space at 8, the digits at 9 to 11. The size is tested first so that block[8] exists.
  if (block.size() < 12 || block.substr(0, 7) != "HTTP/1." || block[8] != ' ')
    return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
  int status = 0;
  for (char c : block.substr(9, 3)) {
    if (c < '0' || c > '9') return fail(ProxyError::of(ProxyError::Kind::InvalidReply));
    status = status * 10 + (c - '0');
  }
  if (status >= 200 && status <= 299) {
    state_ = State::done;
    reply_.clear();
    reply_.shrink_to_fit();
    return {};
  }
  // The same status means a wrong login when one was offered and a missing login when none was.
  if (status == 407)
    return fail(ProxyError::of(with_login_ ? ProxyError::Kind::LoginRejected : ProxyError::Kind::LoginRequired));
  // 403 and 405 count as final; another status, such as 502, leaves the connection open to a
  // retry.
  return fail(ProxyError::refused("HTTP status " + std::to_string(status), status == 403 || status == 405));
}

}  // namespace kivo_core::proxy
