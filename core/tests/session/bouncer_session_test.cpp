// Bouncer networks over a whole session against the scripted server: the listing at the end of
// the message of the day (complete and cut), a session bound through its user name or a
// configured network, and the network requests written to the bouncer.
#include "irc/protocol/bouncer_networks.hpp"
#include "irc/session/registration.hpp"

#include "testing/session_harness.hpp"

#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;

namespace {

const std::string kCap(bouncer_networks_cap);
const std::string kClosed = kLost + "The server closed the connection: done";

// Registration acknowledging "batch" and the bouncer-networks capability, the welcome, then `tail`.
// A session that names no network asks nothing about its own address after the welcome; one bound
// to a network asks with "WHO kivo" at the head of `tail`.
std::vector<Step> managing(const std::vector<Step>& tail, std::vector<Step> head = opening(),
                           const std::vector<Step>& before_end = {}) {
  head = with(std::move(head), {send(":irc.test CAP * LS :batch " + kCap), expect("CAP REQ :batch " + kCap),
                                send(":irc.test CAP * ACK :batch " + kCap)});
  head = with(std::move(head), before_end);
  return with(with(std::move(head), {expect("CAP END"), send(":irc.test 001 kivo :Hi")}), tail);
}

// A listing batch of `count` networks, as one write.
std::string listing(int count) {
  std::string text = "BATCH +nets " + kCap + "\r\n";
  for (int i = 1; i <= count; ++i)
    text += "@batch=nets :bnc BOUNCER NETWORK " + std::to_string(i) + " name=net\\s" + std::to_string(i) + ";tls=1\r\n";
  return text + "BATCH -nets\r\n";
}

// An event as one line: a listing by its size, everything else as JSON.
std::string shown(const Event& e) {
  if (const auto* list = std::get_if<events::BouncerNetworks>(&e.kind))
    return "bouncerNetworks of " + std::to_string(list->networks.size());
  if (const auto* lost = std::get_if<events::ConnectionLost>(&e.kind)) return kLost + lost->reason;
  std::ostringstream json;
  json << e;
  return json.str();
}

// Every event to the end of the queue; `on_event` sees each as it arrives.
std::vector<std::string> drain(Harness& h, runtime::Receiver<Event>& events,
                               std::function<void(const Event&)> on_event = {}) {
  return h.drain_shown(events, shown, [&](const Event& e, const std::string&) {
    if (on_event) on_event(e);
  });
}

const std::string kConnected = R"({"type":"connected"})";

NetworkSettings home() {
  NetworkSettings settings;
  settings.name = "Home";
  settings.host = "irc.example";
  return settings;
}

// Every event to the end of the queue; at "connected", `requests` starts on the session.
std::vector<std::string> drain_requesting(Harness& h, Started& started,
                                          std::function<asio::awaitable<void>(Session)> requests) {
  return drain(h, started.second, [&](const Event& e) {
    if (std::holds_alternative<events::Connected>(e.kind)) asio::co_spawn(h.context, requests(started.first), asio::detached);
  });
}

std::string answer(const Result<void, TextError>& r) { return r ? "ok" : r.error().text; }

}  // namespace

TEST(BouncerSession, ListingOfAThousandIsOneEvent) {
  FakeIrcServer server;
  server.add_connection(managing({send(":irc.test 376 kivo :End of MOTD"), expect("BOUNCER LISTNETWORKS"),
                                  send_raw(listing(1000)), send(":irc.test 376 kivo :End of MOTD"), send("ERROR :done"),
                                  expect_closed()}));
  Harness h;
  Started started = h.start(h.config(server.port()));
  std::optional<BouncerNetwork> last;
  const auto seen = drain(h, started.second, [&](const Event& e) {
    if (const auto* list = std::get_if<events::BouncerNetworks>(&e.kind)) last = list->networks.back();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{kConnected, "bouncerNetworks of 1000", kClosed}));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (BouncerNetwork{"1000", {{"name", "net 1000"}, {"tls", "1"}}}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(BouncerSession, ListingOverTheCapComesAsAThousandChanges) {
  FakeIrcServer server;
  server.add_connection(managing({send(":irc.test 422 kivo :No MOTD"), expect("BOUNCER LISTNETWORKS"),
                                  send_raw(listing(1500)), send("ERROR :done"), expect_closed()}));
  Harness h;
  Started started = h.start(h.config(server.port()));
  const auto seen = drain(h, started.second);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), kConnected);
  EXPECT_NE(seen[1].find(R"("type":"serverError")"), std::string::npos) << seen[1];  // 422 itself
  const auto changed = std::count_if(seen.begin(), seen.end(), [](const std::string& s) {
    return s.find(R"("type":"bouncerNetworkChanged")") != std::string::npos;
  });
  EXPECT_EQ(changed, 1000);
  EXPECT_EQ(seen[2], R"({"type":"bouncerNetworkChanged","network":{"netid":"1","attributes":{"name":"net 1","tls":"1"}}})");
  EXPECT_EQ(seen[seen.size() - 2],
            R"({"type":"bouncerNetworkChanged","network":{"netid":"1000","attributes":{"name":"net 1000","tls":"1"}}})");
  EXPECT_EQ(seen.size(), 1003u);
  EXPECT_EQ(seen.back(), kClosed);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(BouncerSession, UserNameNamesTheBoundNetwork) {
  FakeIrcServer server;
  // No listing request follows the end of the message of the day (the client's next act is
  // closing), and notifications are ignored. The start-up checks refuse "@" in a user name, so
  // the "user/network@client" form is not reachable here.
  server.add_connection(managing({expect("WHO kivo"), send(":irc.test 376 kivo :End of MOTD"), send(":bnc BOUNCER NETWORK 1 name=x"),
                                  send("ERROR :done"), expect_closed()},
                                 {expect("CAP LS 302"), expect("NICK kivo"), expect("USER kivo/net 0 * :Kivo")}));
  Harness h;
  ConnectionConfig config = h.config(server.port());
  config.username = "kivo/net";
  Started started = h.start(std::move(config));
  EXPECT_EQ(drain(h, started.second),
            (std::vector<std::string>{kConnected, R"({"type":"bouncerBound","netid":"net"})", kClosed}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(BouncerSession, ConfiguredNetworkBindsDuringRegistration) {
  FakeIrcServer server;
  server.add_connection(managing({expect("WHO kivo"), send(":irc.test 005 kivo BOUNCER_NETID=42 :are supported"),
                                  send(":irc.test 376 kivo :End of MOTD"), send("ERROR :done"), expect_closed()},
                                 opening(), {expect("BOUNCER BIND 42")}));
  Harness h;
  ConnectionConfig config = h.config(server.port());
  config.bouncer_netid = "42";
  Started started = h.start(std::move(config));
  EXPECT_EQ(drain(h, started.second), (std::vector<std::string>{kConnected, kClosed}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(BouncerSession, ServerNamesTheNetworkOfAManagingSession) {
  FakeIrcServer server;
  server.add_connection(managing({send(":irc.test 005 kivo BOUNCER_NETID=42 :are supported"),
                                  send(":irc.test 376 kivo :End of MOTD"), send(":bnc BOUNCER NETWORK 1 name=x"),
                                  send("ERROR :done"), expect_closed()}));
  Harness h;
  Started started = h.start(h.config(server.port()));
  EXPECT_EQ(drain(h, started.second),
            (std::vector<std::string>{kConnected, R"({"type":"bouncerBound","netid":"42"})", kClosed}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(BouncerSession, NetworkRequestsAreWrittenAndAnswered) {
  FakeIrcServer server;
  server.add_connection(managing({
      expect("BOUNCER ADDNETWORK name=Home;host=irc.example;port=6697;tls=1"),
      expect("BOUNCER CHANGENETWORK 7 name=Home;host=irc.example;tls=0;nickname=;username=;realname="),
      expect("BOUNCER DELNETWORK 7"),
      send(":bnc BOUNCER DELNETWORK 7"),
      send(":bnc FAIL BOUNCER UNKNOWN_NETWORK CHANGENETWORK 8 :No such network"),
      send("ERROR :done"),
      expect_closed(),
  }));
  Harness h;
  Started started = h.start(h.config(server.port()));
  std::vector<std::string> answers;
  const auto seen = drain_requesting(h, started, [&](Session s) -> asio::awaitable<void> {
    NetworkSettings secure = home();
    secure.port = 6697;
    secure.tls = true;
    answers.push_back(answer(co_await s.add_network(secure, std::nullopt)));
    // A password on a plain link and a bad netid are refused before anything is written.
    answers.push_back(answer(co_await s.add_network(home(), *ServerPassword::create(SecretBuffer("pw")))));
    answers.push_back(answer(co_await s.change_network(":7", home(), std::nullopt)));
    answers.push_back(answer(co_await s.change_network("7", home(), std::nullopt)));
    answers.push_back(answer(co_await s.send_network_request(SecretBuffer("BOUNCER DELNETWORK 7"))));
  });
  EXPECT_EQ(answers, (std::vector<std::string>{"ok", std::string(network_password_refusal), "Unknown bouncer network.",
                                               "ok", "ok"}));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      kConnected, R"({"type":"bouncerAnswer","request":"DELNETWORK","netid":"7","error":null})",
                      R"({"type":"bouncerAnswer","request":"CHANGENETWORK","netid":"8","error":"No such network"})",
                      kClosed}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(BouncerSession, RequestsNeedTheCapability) {
  FakeIrcServer server;
  server.add_connection(registered("foo", {pause(std::chrono::milliseconds(300)), send("ERROR :done"), expect_closed()}));
  Harness h;
  Started started = h.start(h.config(server.port()));
  Session& session = started.first;
  std::vector<std::string> answers;
  const auto seen = drain_requesting(h, started, [&](Session s) -> asio::awaitable<void> {
    answers.push_back(answer(co_await s.send_network_request(SecretBuffer("BOUNCER DELNETWORK 7"))));
    answers.push_back(answer(co_await s.add_network(home(), std::nullopt)));
  });
  EXPECT_EQ(answers, (std::vector<std::string>{std::string(networks_unsupported), std::string(networks_unsupported)}));
  EXPECT_EQ(seen, (std::vector<std::string>{kConnected, kClosed}));
  auto late = run_async(h.context, [&](asio::any_io_executor) {
    return session.send_network_request(SecretBuffer("BOUNCER DELNETWORK 7"));
  });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "The server is disconnected.");
  EXPECT_EQ(server.finish(), kNoFailures);
}
