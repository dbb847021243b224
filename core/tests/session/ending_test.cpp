// How a whole session ends: for each way out, whether the last event is final ("disconnected")
// or allows another attempt ("connectionLost"), and its sentence.
#include "testing/session_harness.hpp"

#include <chrono>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;
using namespace std::chrono_literals;

namespace {

// Gives the fixed credentials of the PLAIN cases. Their encoded form is spelled out in the "SASL
// refused" script as base64 of a NUL, the name, a NUL and the password, so changing either value
// here means changing that line too.
SaslAuth plain_sasl() { return SaslPlainAuth{*SaslPlain::create("kivo", SecretBuffer("secret"))}; }

// The SASL exchange up to the server's go-ahead for `mechanism`.
std::vector<Step> sasl_until_go_ahead(const std::string& mechanism) {
  // Stops right after the client names its mechanism, so each case appends its own server reply:
  // "+" to go on, "*" for an unexpected answer, or an ERROR.
  return with(opening(), {send(":irc.test CAP * LS :sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP kivo ACK :sasl"),
                          expect("AUTHENTICATE " + mechanism)});
}

// What the client side does once connected. With `nothing`, the script or the configuration brings
// the session to its end.
enum class During { nothing, disconnect, drop_handles };

// The text has a colon, spaces and brackets of its own, so a reason cut at a later colon or at a
// space would fail the comparison.
const std::string kRefusal =
    "Closing link: (kivo@127.0.0.1) [Z-lined: Your IP range has been attempting to connect too many times]";
const std::string kRefused = "The server closed the connection: " + kRefusal;

}  // namespace

// Runs a table of cases, each a server script with the exact events the client must report. Every
// case gets its own server and harness, so no state passes from one to the next.
TEST(SessionEnding, EachWayOutGivesItsFinalEvent) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::vector<std::string> expected;
    // The members from here on have defaults, but the cases fill them by position: one that sets
    // `during` must also write out `tls`, `sasl` and `tune`. Every case that signs in with SASL
    // sets this to true.
    bool tls = false;
    // A function instead of a value, because the table copies its cases out of an initializer
    // list; the credentials are made only when the case runs.
    std::function<std::optional<SaslAuth>()> sasl = [] { return std::nullopt; };
    std::function<void(ConnectionConfig&)> tune = [](ConnectionConfig&) {};
    During during = During::nothing;  // done when "connected" arrives
  };
  // Shared by two cases: a 904 reply to PLAIN, and a NAK of the capability itself. The second is
  // configured for EXTERNAL and still ends with this general sentence, not the one about the
  // client certificate.
  const std::string sasl_failed = kGone + "SASL sign-in failed. Check your credentials.";
  // The nickname cases depend on `registered_before`. With 433 for every name, a first connection
  // ends for good, while a reconnection may be tried again. An erroneous nickname (432) is final
  // even at a reconnection.
  const std::vector<Case> cases = {
      {"stop while running", registered("", {expect_closed()}), {"connected", kGone + "Disconnected."}, false,
       [] { return std::nullopt; }, [](ConnectionConfig&) {}, During::disconnect},
      {"every handle dropped while running", registered("", {expect_closed()}), {"connected", kGone + "Disconnected."},
       false, [] { return std::nullopt; }, [](ConnectionConfig&) {}, During::drop_handles},
      {"SASL mechanism not offered", with(opening(), {send(":irc.test CAP * LS :sasl=EXTERNAL"), expect_closed()}),
       {kGone + "The server does not offer SASL PLAIN."}, true, plain_sasl},
      {"SASL refused", with(sasl_until_go_ahead("PLAIN"), {send("AUTHENTICATE +"), expect("AUTHENTICATE AGtpdm8Ac2VjcmV0"),
                                                           send(":irc.test 904 kivo :SASL authentication failed"),
                                                           expect_closed()}),
       {sasl_failed}, true, plain_sasl},
      {"SASL capability refused", with(opening(), {send(":irc.test CAP * LS :sasl"), expect("CAP REQ :sasl"),
                                                   send(":irc.test CAP kivo NAK :sasl"), expect_closed()}),
       {sasl_failed}, true, [] { return std::optional<SaslAuth>(SaslExternalAuth{client_identity()}); }},
      {"SASL EXTERNAL refused", with(sasl_until_go_ahead("EXTERNAL"),
                                     {send("AUTHENTICATE +"), expect("AUTHENTICATE +"),
                                      send(":irc.test 904 kivo :SASL authentication failed"), expect_closed()}),
       {kGone + "SASL EXTERNAL sign-in failed. Check that your client certificate is registered with your account."}, true,
       [] { return std::optional<SaslAuth>(SaslExternalAuth{client_identity()}); }},
      {"unexpected SASL reply", with(sasl_until_go_ahead("PLAIN"), {send("AUTHENTICATE *"), expect_closed()}),
       {kGone + "The server sent an unexpected SASL response."}, true, plain_sasl},
      {"every nickname refused",
       with(opening(), {send(":irc.test 433 * kivo :in use"), expect("NICK kivo_"),
                        send(":irc.test 433 * kivo_ :in use"), expect_closed()}),
       {kGone + "The server rejected your nickname. Change the saved nickname and reconnect."}, false,
       [] { return std::nullopt; }, [](ConnectionConfig& c) { c.backup_nicknames = {"kivo_"}; }},
      {"every nickname in use at a reconnection",
       with(opening(), {send(":irc.test 433 * kivo :in use"), expect("NICK kivo_"),
                        send(":irc.test 436 * kivo_ :collision"), expect_closed()}),
       {kLost + "The nickname kivo is still in use on the server."}, false, [] { return std::nullopt; },
       [](ConnectionConfig& c) {
         // One backup means two refusals use up the list. The expected sentence still names the
         // configured nickname, kivo, not the backup tried last.
         c.backup_nicknames = {"kivo_"};
         c.registered_before = true;
       }},
      {"the nickname in use after capability negotiation, at a reconnection",
       with(opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), send(":irc.test 433 * kivo :in use"), expect_closed()}),
       {kLost + "The nickname kivo is still in use on the server."}, false, [] { return std::nullopt; },
       [](ConnectionConfig& c) { c.registered_before = true; }},
      {"an erroneous nickname at a reconnection",
       with(opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), send(":irc.test 432 * kivo :erroneous"),
                        expect_closed()}),
       {"nicknameFailed", kGone + "The server rejected your nickname. Change the saved nickname and reconnect."}, false,
       [] { return std::nullopt; }, [](ConnectionConfig& c) { c.registered_before = true; }},
      {"bouncer networks not offered", with(opening(), {send(":irc.test CAP * LS :batch"), expect("CAP REQ :batch"),
                                                        send(":irc.test CAP kivo ACK :batch"), expect_closed()}),
       {kGone + "This server no longer offers bouncer networks."}, false, [] { return std::nullopt; },
       [](ConnectionConfig& c) { c.bouncer_netid = "7"; }},
      {"connection reset", registered("", {drop()}), {"connected", failed("Connection reset by peer")}},
      {"end of stream during registration", with(opening(), {close()}),
       {kLost + "The server closed the connection."}},
      // A server's ERROR at each step of registration, and before the welcome, gives its reason.
      {"server ERROR before the capability listing", with(opening(), {send("ERROR :" + kRefusal), close()}),
       {kLost + kRefused}},
      {"server ERROR during SASL",
       with(sasl_until_go_ahead("PLAIN"), {send("ERROR :" + kRefusal), close()}), {kLost + kRefused}, true, plain_sasl},
      {"server ERROR during the capability request",
       with(opening(), {send(":irc.test CAP * LS :batch"), expect("CAP REQ :batch"), send("ERROR :" + kRefusal), close()}),
       {kLost + kRefused}},
      {"server ERROR after CAP END, before the welcome",
       with(opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), send("ERROR :" + kRefusal), close()}),
       {kLost + kRefused}},
      {"nickname too long", {expect_closed()}, {failed("nickname too long")}, false, [] { return std::nullopt; },
       [](ConnectionConfig& c) { c.nickname = std::string(600, 'k'); }},
  };
  for (const Case& c : cases) {
    // Optional because the server is built in place in one of two ways, with or without a
    // certificate.
    std::optional<FakeIrcServer> server;
    if (c.tls)
      server.emplace(FakeIrcServer::Options{.tls = identity_of(shared_ca().leaf("127.0.0.1"))});
    else
      server.emplace();
    // Queued before the client starts, so the script is ready when the connection arrives.
    server->add_connection(c.script);
    Harness h;
    ConnectionConfig config = h.config(server->port());
    config.tls = c.tls;
    config.extra_roots = test_root();
    // Applied after the common settings, so a case can override any of them, and before the
    // configuration is moved into the session.
    c.tune(config);
    // Held in an optional so that the drop_handles case can destroy the session handle in the
    // middle of the run.
    std::optional<Started> started = h.start(std::move(config), std::nullopt, c.sasl());
    // Moved out first: resetting `started` destroys everything still in it, and the drain below
    // must go on reading events to see how the session ends.
    auto events = std::move(started->second);
    const auto seen = h.drain(events, [&](const std::string& e) {
      if (e != "connected") return;
      if (c.during == During::disconnect) started->first.disconnect();
      if (c.during == During::drop_handles) started.reset();
    });
    // Compares the whole list, so an extra, missing or reordered event fails too. The case name
    // tells which row failed, as the loop carries on after a failure.
    EXPECT_EQ(seen, c.expected) << c.name;
    EXPECT_EQ(server->finish(), kNoFailures) << c.name;
    // Exactly one connection, even where the last event allows another attempt: the session
    // reports the loss and does not reconnect by itself. The nickname that is too long also gets
    // as far as connecting, but its script expects a close with nothing sent before it.
    EXPECT_EQ(server->connections(), 1u) << c.name;
  }
}
