#pragma once
// Whole sessions against the scripted server: a runtime to start them on, the events they send
// written as one line each, and a recorder for the strict-transport-security callback. Shared
// by every test that runs a session from its start to its final event, whatever the transport.

#include "irc/session/session.hpp"
#include "runtime/resolve.hpp"
#include "tls/client_identity.hpp"
#include "tls/extra_roots.hpp"

#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/test_ca.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace session_harness {

using kivo_testing::shared_ca;

// What a fake server's finish() answers when its script ran as written.
inline const std::vector<std::string> kNoFailures;

namespace asio = boost::asio;
using kivo_testing::Step;

// One event as a line: its type, then what tells it apart.
inline std::string describe(const kivo_core::irc::Event& e) {
  using namespace kivo_core::irc;
  std::string out(type_tag(e));
  if (const auto* m = std::get_if<events::Message>(&e.kind)) out += ": " + m->target + " " + m->text;
  if (const auto* d = std::get_if<events::Disconnected>(&e.kind)) out += ": " + d->reason;
  if (const auto* l = std::get_if<events::ConnectionLost>(&e.kind)) out += ": " + l->reason;
  if (const auto* u = std::get_if<events::UntrustedCertificate>(&e.kind)) out += ": " + u->fingerprint + " " + u->reason;
  if (const auto* n = std::get_if<events::NicknameChanged>(&e.kind)) out += ": " + n->nickname;
  return out;
}

inline std::vector<Step> opening() {
  using namespace kivo_testing;
  return {expect("CAP LS 302"), expect("NICK kivo"), expect("USER kivo 0 * :Kivo")};
}

inline std::vector<Step> with(std::vector<Step> head, const std::vector<Step>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Registration with the capability listing `listing` (nothing requested from it), the welcome and
// the session's question for its own address after it (left unanswered), then `tail`.
inline std::vector<Step> registered(const std::string& listing, const std::vector<Step>& tail) {
  using namespace kivo_testing;
  return with(with(opening(), {send(":irc.test CAP * LS :" + listing), expect("CAP END"), send(":irc.test 001 kivo :Hi"),
                               expect("WHO kivo")}),
              tail);
}

inline kivo_testing::TlsIdentity identity_of(const kivo_testing::Minted& m) { return {m.certificate_pem, m.key_pem}; }

// The test authority's root, for sessions that verify the scripted server's certificate.
inline kivo_core::tls::ExtraRoots test_root() { return kivo_core::tls::ExtraRoots{{shared_ca().root().der}}; }

// A client certificate from the test authority, as a session presents it.
inline std::shared_ptr<const kivo_core::tls::ClientIdentity> client_identity() {
  const kivo_testing::Minted m =
      shared_ca().client("kivo-client", kivo_testing::KeyType::ec_p256, kivo_testing::KeyFormat::pkcs8);
  auto identity = kivo_core::tls::ClientIdentity::from_pem(m.certificate_pem, m.key_pem);
  if (!identity) throw std::runtime_error(identity.error().text);
  return std::make_shared<const kivo_core::tls::ClientIdentity>(std::move(*identity));
}

// Every call of a strict-transport-security callback, in order; a call may be made to fail.
struct StsCalls {
  struct Call {
    std::uint16_t port = 0;
    std::uint64_t duration = 0;
    friend bool operator==(const Call&, const Call&) = default;
  };

  mutable std::mutex mutex;
  std::vector<Call> calls;
  int fail_call = 0;  // the call (counted from 1) that throws; 0 for none

  std::shared_ptr<const kivo_core::irc::StsCallback> callback() {
    return std::make_shared<const kivo_core::irc::StsCallback>([this](std::uint16_t port, std::uint64_t duration) {
      std::lock_guard lock(mutex);
      calls.push_back({port, duration});
      if (static_cast<int>(calls.size()) == fail_call) throw std::runtime_error("the store is gone");
    });
  }
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::vector<Call> all() const {
    std::lock_guard lock(mutex);
    return calls;
  }
};

inline void PrintTo(const StsCalls::Call& c, std::ostream* out) { *out << "(" << c.port << ", " << c.duration << ")"; }

struct Harness {
  asio::io_context context;
  asio::thread_pool pool{1};
  kivo_core::irc::SessionLimits limits;
  std::shared_ptr<const kivo_core::runtime::Lookup> lookup;  // none: the system resolver

  static kivo_core::irc::ConnectionConfig config(std::uint16_t port, std::string host = "127.0.0.1") {
    kivo_core::irc::ConnectionConfig c;
    c.host = std::move(host);
    c.port = port;
    c.nickname = "kivo";
    c.username = "kivo";
    c.realname = "Kivo";
    return c;
  }

  kivo_core::irc::Started start(kivo_core::irc::ConnectionConfig c,
                                std::optional<kivo_core::ServerPassword> password = std::nullopt,
                                std::optional<kivo_core::irc::SaslAuth> sasl = std::nullopt) {
    using kivo_core::irc::Session;
    auto started = Session::start_with_auth(Session::Runtime{context.get_executor(), &pool, limits, lookup}, std::move(c),
                                            std::move(password), std::move(sasl));
    if (!started) throw std::runtime_error(started.error().text);
    return std::move(*started);
  }

  // Reads every event to the end of the queue, each written as a line by `show`; `on_event` sees
  // each event and its line as it arrives.
  std::vector<std::string> drain_shown(
      kivo_core::runtime::Receiver<kivo_core::irc::Event>& events,
      const std::function<std::string(const kivo_core::irc::Event&)>& show,
      std::function<void(const kivo_core::irc::Event&, const std::string& line)> on_event = {}) {
    return kivo_testing::run_async(context, [&](asio::any_io_executor) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> seen;
      for (;;) {
        auto e = co_await events.receive();
        if (!e) break;
        seen.push_back(show(*e));
        if (on_event) on_event(*e, seen.back());
      }
      co_return seen;
    });
  }

  // The same with each event written by `describe`; `on_event` sees each line as it arrives.
  std::vector<std::string> drain(kivo_core::runtime::Receiver<kivo_core::irc::Event>& events,
                                 std::function<void(const std::string& event)> on_event = {}) {
    return drain_shown(events, describe, [&](const kivo_core::irc::Event&, const std::string& line) {
      if (on_event) on_event(line);
    });
  }

  // Starts a session on `c` without a password or SASL and reads all its events; the session's
  // handle lives until the queue ends.
  std::vector<std::string> run(kivo_core::irc::ConnectionConfig c) {
    auto [session, events] = start(std::move(c));
    return drain(events);
  }
};

inline const std::string kLost = "connectionLost: ";
inline const std::string kGone = "disconnected: ";

inline std::string failed(const std::string& text) {
  return kLost + "Connection failed or closed (" + text + "). Check the server settings and try again.";
}

}  // namespace session_harness
