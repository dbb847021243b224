// Any bytes as a proxy's answer to the SOCKS5 and HTTP CONNECT handshakes: no crash, no
// sanitizer report, reads stay exact and bounded, and every failure is a sentence.
#include "proxy/http_connect.hpp"
#include "proxy/proxy.hpp"
#include "proxy/socks5.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kivo_core;
using namespace kivo_core::proxy;

namespace {

// Feeds `answer` as the driver would; answers the bytes taken.
template <class Handshake>
std::size_t drive(Handshake& h, std::string_view answer) {
  std::size_t taken = 0;
  for (;;) {
    const HandshakeStep step = h.next();
    switch (step.kind) {
      case HandshakeStep::Kind::send:
        h.sent();
        break;
      case HandshakeStep::Kind::receive: {
        if (step.count == 0 || step.count > 257) std::abort();
        if (answer.size() - taken < step.count) return taken;
        auto r = h.received(answer.substr(taken, step.count));
        taken += step.count;
        if (!r) {
          if (r.error().display().empty()) std::abort();
          if (h.next().kind != HandshakeStep::Kind::done) std::abort();
          return taken;
        }
        break;
      }
      case HandshakeStep::Kind::done:
        return taken;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] & 3;
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  static auto password = ProxyPassword::create(SecretBuffer("password"));
  if (!password) std::abort();
  const ProxyLogin login{"user", password->clone()};
  const ProxyLogin* offered = (mode & 1) != 0 ? &login : nullptr;
  if ((mode & 2) == 0) {
    auto h = Socks5Handshake::start(offered, "irc.example", 6697);
    if (!h) std::abort();
    if (drive(*h, answer) > answer.size()) std::abort();
  } else {
    auto h = HttpConnectHandshake::start(offered, "irc.example", 6697);
    if (drive(h, answer) > HttpConnectHandshake::max_reply) std::abort();
  }
  return 0;
}
