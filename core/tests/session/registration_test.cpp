/*
 * Plays the opening of an IRC connection against a scripted server and checks how it ends:
 * success, an early welcome, or an error sentence. A test lists the lines the server expects and
 * sends, hands them to the fake server, and calls `register_with`, which opens a real link and
 * runs `negotiate_within` over it. The negotiation edits the identity it is given, so the outcome
 * carries that identity back along with the result. `finish()` comes after `register_with` has
 * returned and reports where the client strayed from the script. The capability splitter and the
 * STS reader are called directly, without a server.
 */
#include "irc/session/registration.hpp"

#include "base/base64.hpp"
#include "irc/protocol/message.hpp"
#include "runtime/timeout.hpp"
#include "session_fixture.hpp"
#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// `finish()` returns a list of script failures, so comparing it with this empty list makes a
// failed test print what went wrong instead of just a count.
const std::vector<std::string> kNoFailures;

// The result has two layers: outside, success or error; inside, a `Welcome` that is empty unless
// the 001 arrived during negotiation. That is why tests check `*out.result` as well as
// `out.result`.
struct Outcome {
  Result<Welcome, SessionError> result = Welcome();
  Identity identity;
};

// The user name and real name must stay in step with the USER line in `opening()`, and the default
// nickname with its NICK line; changing one side alone fails nearly every script here.
Identity identity_for(std::string nick = "kivo") {
  Identity id;
  id.nickname = std::move(nick);
  id.username = "kivo";
  id.realname = "Kivo User";
  return id;
}

// Runs registration against `server` and closes the link afterwards.
Outcome register_with(FakeIrcServer& server, Identity identity, std::optional<Sasl> sasl = std::nullopt,
                      std::optional<std::string> password = std::nullopt,
                      std::chrono::milliseconds limit = 5s) {
  return run_async([&](boost::asio::any_io_executor ex) -> boost::asio::awaitable<Outcome> {
    auto link = co_await session_test::open_link(ex, server.port());
    Outcome out;
    // The identity moves into the outcome before the negotiation starts, so that the acknowledged
    // capabilities and values written during the negotiation are still there for the test to read,
    // even when it fails.
    out.identity = std::move(identity);
    // Built even when there is no password, but then a null pointer is passed below. The
    // distinction matters: null means no password was given, while a pointer to an empty buffer
    // would mean an empty one was.
    SecretBuffer pass(password.value_or(""));
    auto r = co_await negotiate_within(limit, *link.lines, *link.writer, out.identity, sasl ? &*sasl : nullptr,
                                       password ? &pass : nullptr);
    out.result = std::move(r);
    co_return out;
  });
}

// The result of `create` is dereferenced unchecked, so the arguments must be a user name and
// password it accepts.
Sasl plain(std::string user, std::string password) {
  return Sasl{*SaslPlain::create(std::move(user), SecretBuffer(password))};
}

// "success" doubles as an expected value in the tables below, so one string comparison covers both
// good and bad endings.
std::string error_text(const Outcome& o) { return o.result ? std::string("success") : o.result.error().display(); }

// The client sends these three lines without waiting for an answer. CAP LS leads because it makes
// a server that knows capabilities hold registration open until CAP END.
std::vector<Step> opening() { return {expect("CAP LS 302"), expect("NICK kivo"), expect("USER kivo 0 * :Kivo User")}; }

// Both lists are taken by value, so a script can be reused. Calls nest: the full negotiation puts
// PASS in front of `opening()` and the server's replies behind it.
std::vector<Step> with(std::vector<Step> head, std::vector<Step> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// `cap_parts` returns whether more listing lines follow, then the capability list. With one
// parameter, that parameter is the list; with two, the second is. Only a "*" in front of a second
// parameter means more follows, so "x" and "c" give false and "c".
TEST(Registration, CapSplitterAndStsReader) {
  EXPECT_EQ(cap_parts(std::nullopt, std::nullopt), std::pair(false, std::string_view()));
  EXPECT_EQ(cap_parts(std::string_view("a b"), std::nullopt), std::pair(false, std::string_view("a b")));
  EXPECT_EQ(cap_parts(std::string_view("*"), std::string_view("c")), std::pair(true, std::string_view("c")));
  EXPECT_EQ(cap_parts(std::string_view("x"), std::string_view("c")), std::pair(false, std::string_view("c")));

  struct Case {
    const char* value;
    StsValue expected;
  };
  // An unusable value costs only its own key: port=0 is dropped while duration=1 stays. A repeated
  // key takes its last value even if that is unusable, so "port=6697,port=x" has no port at all. A
  // leading plus is accepted, a minus is not, 70000 is above the largest port, 65535, and the last
  // duration is the largest unsigned 64-bit number.
  const std::vector<Case> cases = {
      {"port=6697,duration=300", {6697, 300}},
      {"duration=300", {std::nullopt, 300}},
      {"port=0,duration=1", {std::nullopt, 1}},
      {"port=+6697", {6697, std::nullopt}},
      {"port=70000", {}},
      {"port=6697,port=x", {}},
      {"port=1,port=2", {2, std::nullopt}},
      {"duration=-1,preload", {}},
      {"duration=18446744073709551615", {std::nullopt, 18446744073709551615ull}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sts(c.value), c.expected) << c.value;
}

TEST(Registration, FullNegotiationWithPlainAndContinuedListing) {
  FakeIrcServer server;
  // SASL is requested alone and completed before the other capabilities are asked for. Mechanism
  // names match in any case ("plain"). The second request keeps the order of the listing, drops
  // the values, and leaves out sts and the unknown name. The PING between the two listing lines
  // must be answered at once, or a server could drop the client while it waits for the rest.
  server.add_connection(with(
      {expect("PASS :secret")},
      with(opening(),
           {send(":irc.test CAP * LS * :multi-prefix sts=port=6697,duration=60 sasl=EXTERNAL,plain"),
            send("PING :during-listing"), expect("PONG :during-listing"),
            send(":irc.test CAP * LS :server-time unknown-cap draft/multiline=max-bytes=4096 echo-message"),
            expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :sasl"), expect("AUTHENTICATE PLAIN"),
            send("AUTHENTICATE +"), expect("AUTHENTICATE AHVzZXIAcGFzcw=="), send(":irc.test 900 kivo :logged in"),
            send(":irc.test 903 kivo :SASL ok"),
            expect("CAP REQ :multi-prefix server-time draft/multiline echo-message"),
            send(":irc.test 372 kivo :ignored"), send(":irc.test CAP kivo ACK :multi-prefix echo-message"),
            expect("CAP END")})));
  auto out = register_with(server, identity_for(), plain("user", "pass"), "secret");
  ASSERT_TRUE(out.result) << error_text(out);
  EXPECT_FALSE(*out.result);  // no early welcome
  // Just the names in the second ACK count: two of the four requested, and not sasl, although that
  // was acknowledged earlier.
  EXPECT_EQ(out.identity.acknowledged, (std::vector<std::string>{"multi-prefix", "echo-message"}));
  // The value comes from the listing, so it is recorded even though this server did not
  // acknowledge draft/multiline.
  EXPECT_EQ(out.identity.multiline, "max-bytes=4096");
  EXPECT_EQ(out.identity.sts, "port=6697,duration=60");  // a plain TCP test link: not an upgrade
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(Registration, ServerWithoutCapabilities) {
  {
    // An early welcome before any listing is returned as it is.
    FakeIrcServer server;
    server.add_connection(with(opening(), {send(":irc.test 001 kivo :Welcome home"), expect_closed()}));
    auto out = register_with(server, identity_for());
    ASSERT_TRUE(out.result) << error_text(out);
    ASSERT_TRUE(*out.result);
    // The welcome holds the parameters of the 001, the nickname the server gave first. No CAP END
    // is expected, because registration is already over.
    EXPECT_EQ(**out.result, (std::vector<std::string>{"kivo", "Welcome home"}));
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {
    // 421 for CAP ends negotiation without "CAP END"; the 001 after it is the loop's.
    FakeIrcServer server;
    // The command name comes back in lower case here and in upper case in the next script; both
    // must be recognised as the refusal of CAP.
    server.add_connection(with(opening(), {send(":irc.test 421 kivo cap :Unknown command"),
                                           send(":irc.test 001 kivo :Welcome home"), expect_closed()}));
    auto out = register_with(server, identity_for());
    ASSERT_TRUE(out.result) << error_text(out);
    EXPECT_FALSE(*out.result);
    EXPECT_TRUE(out.identity.acknowledged.empty());
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {
    FakeIrcServer server;
    server.add_connection(with(opening(), {send(":irc.test 421 kivo CAP :Unknown command"),
                                           send(":irc.test 001 kivo :Welcome"), expect_closed()}));
    // With credentials configured, a server that does not know CAP is an error. Going on would
    // connect the user without the login they asked for.
    auto out = register_with(server, identity_for(), plain("u", "p"));
    EXPECT_EQ(error_text(out), "The server does not offer SASL PLAIN.");
    EXPECT_EQ(server.finish(), kNoFailures);
  }
}

TEST(Registration, AnEmptyUserNameOrRealNameIsSentAsTheNickname) {
  struct Case {
    const char* username;
    const char* realname;
    const char* user_line;
  };
  for (const Case& c : {Case{"", "Kivo User", "USER kivo 0 * :Kivo User"}, Case{"ident", "", "USER ident 0 * :kivo"},
                        Case{"", "", "USER kivo 0 * :kivo"}}) {
    SCOPED_TRACE(c.user_line);
    FakeIrcServer server;
    // The early 001 ends registration straight after the USER line, so the script needs no
    // capability exchange.
    server.add_connection({expect("CAP LS 302"), expect("NICK kivo"), expect(c.user_line),
                           send(":irc.test 001 kivo :Welcome home"), expect_closed()});
    Identity identity = identity_for();
    identity.username = c.username;
    identity.realname = c.realname;
    auto out = register_with(server, identity);
    ASSERT_TRUE(out.result) << error_text(out);
    EXPECT_EQ(server.finish(), kNoFailures);
  }
}

TEST(Registration, SaslOutcomes) {
  struct Case {
    const char* name;
    bool external;
    std::vector<Step> script;
    const char* text;
  };
  const auto listed = [](const char* caps) { return send(std::string(":irc.test CAP * LS :") + caps); };
  // A bare "sasl" names no mechanisms and is taken as offering the wanted one, while "sasl="
  // offers none. Every script ends with the client closing: a failed sign-in never falls back to
  // registering without an account. The certificate hint appears once EXTERNAL itself was refused
  // with 904; a NAK of the capability gives the general sentence even for EXTERNAL.
  const std::vector<Case> cases = {
      {"mechanism not listed", false, {listed("sasl=EXTERNAL"), expect_closed()}, "The server does not offer SASL PLAIN."},
      {"empty mechanism list", true, {listed("sasl="), expect_closed()}, "The server does not offer SASL EXTERNAL."},
      {"no sasl at all", true, {listed("batch"), expect_closed()}, "The server does not offer SASL EXTERNAL."},
      {"nak for external", true,
       {listed("sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP * NAK :sasl"), expect_closed()},
       "SASL sign-in failed. Check your credentials."},
      {"ack without sasl", false,
       {listed("sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :batch"), expect_closed()},
       "SASL sign-in failed. Check your credentials."},
      {"904 after external", true,
       {listed("sasl=external"), expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :sasl"),
        expect("AUTHENTICATE EXTERNAL"), send("AUTHENTICATE +"), expect("AUTHENTICATE +"),
        send(":irc.test 904 kivo :failed"), expect_closed()},
       "SASL EXTERNAL sign-in failed. Check that your client certificate is registered with your account."},
      {"904 before go-ahead for plain", false,
       {listed("sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :sasl"), expect("AUTHENTICATE PLAIN"),
        send(":irc.test 904 kivo :failed"), expect_closed()},
       "SASL sign-in failed. Check your credentials."},
      {"odd go-ahead", false,
       {listed("sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :sasl"), expect("AUTHENTICATE PLAIN"),
        send("AUTHENTICATE what"), expect_closed()},
       "The server sent an unexpected SASL response."},
      {"authenticate instead of outcome", false,
       {listed("sasl"), expect("CAP REQ :sasl"), send(":irc.test CAP * ACK :sasl"), expect("AUTHENTICATE PLAIN"),
        send("AUTHENTICATE +"), expect_match("AUTHENTICATE *"), send("AUTHENTICATE +"), expect_closed()},
       "The server sent an unexpected SASL response."},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    server.add_connection(with(opening(), c.script));
    // A default `Sasl` stands for EXTERNAL, which needs no user name or password.
    auto out = register_with(server, identity_for(), c.external ? Sasl{} : plain("u", "p"));
    EXPECT_EQ(error_text(out), c.text) << c.name;
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

TEST(Registration, PlainPayloadIsSplitAtFourHundredCharacters) {
  // "\0u\0" + 297 bytes = 300 bytes = exactly 400 Base64 characters; one byte more gives 404.
  for (const std::size_t password_size : {297u, 298u}) {
    const std::string password(password_size, 'p');
    // The explicit length is needed because the literal starts with a zero byte; without it the
    // string would be empty.
    std::string payload("\0u\0", 3);
    payload += password;
    const std::string encoded = base64::encode(payload);
    std::vector<Step> script = {send(":irc.test CAP * LS :sasl"), expect("CAP REQ :sasl"),
                                send(":irc.test CAP * ACK :sasl"), expect("AUTHENTICATE PLAIN"),
                                send("AUTHENTICATE +"), expect("AUTHENTICATE " + encoded.substr(0, 400))};
    // A line of exactly 400 characters tells the server that more follows, so the 400-character
    // payload needs a closing "+". With 298 bytes of password the payload is 301 bytes, or 404
    // characters, and the second line of 4 ends it by being short.
    if (encoded.size() == 400)
      script.push_back(expect("AUTHENTICATE +"));
    else
      script.push_back(expect("AUTHENTICATE " + encoded.substr(400)));
    script.push_back(send(":irc.test 903 kivo :ok"));
    script.push_back(expect("CAP END"));
    FakeIrcServer server;
    server.add_connection(with(opening(), script));
    auto out = register_with(server, identity_for(), plain("u", password));
    EXPECT_TRUE(out.result) << error_text(out);
    EXPECT_EQ(server.finish(), kNoFailures) << password_size;
  }
}

TEST(Registration, NicknameFallback) {
  {
    FakeIrcServer server;
    // 433 and 436 both move on to the next backup, in list order. When the last one is refused
    // too, registration fails instead of starting over.
    server.add_connection(with(opening(), {send(":irc.test 433 * kivo :in use"), expect("NICK kivo_"),
                                           send(":irc.test 436 * kivo_ :collision"), expect("NICK kivo__"),
                                           send(":irc.test 433 * kivo__ :in use"), expect_closed()}));
    Identity id = identity_for();
    id.backup_nicknames = {"kivo_", "kivo__"};
    auto out = register_with(server, id);
    EXPECT_EQ(error_text(out), "The server rejected your nickname. Change the saved nickname and reconnect.");
    // The identity keeps the configured nickname after the failed attempts, not the last backup
    // tried.
    EXPECT_EQ(out.identity.nickname, "kivo");
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {
    FakeIrcServer server;
    // 432 means the nickname is malformed, not taken, so the backup is left untried and
    // registration ends at once.
    server.add_connection(with(opening(), {send(":irc.test 432 * kivo :erroneous"), expect_closed()}));
    Identity id = identity_for();
    id.backup_nicknames = {"other"};
    auto out = register_with(server, id);
    EXPECT_EQ(error_text(out), "The server rejected your nickname. Change the saved nickname and reconnect.");
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {
    FakeIrcServer server;
    // The collision arrives before the listing, and the change of nickname must not disturb the
    // negotiation that is still under way.
    server.add_connection(with(opening(), {send(":irc.test 433 * kivo :in use"), expect("NICK alt"),
                                           send(":irc.test CAP * LS :"), expect("CAP END")}));
    Identity id = identity_for();
    id.backup_nicknames = {"alt"};
    auto out = register_with(server, id);
    EXPECT_TRUE(out.result) << error_text(out);
    EXPECT_EQ(server.finish(), kNoFailures);
  }
}

TEST(Registration, TooLongNicknameWritesNothing) {
  FakeIrcServer server;
  server.add_connection({expect_closed()});
  // "NICK " plus 506 characters plus the line ending is 513 bytes, one more than an IRC line may
  // have. The password is given so that a PASS sent before the length check would show up in
  // `received(0)`.
  auto out = register_with(server, identity_for(std::string(506, 'n')), std::nullopt, "secret");
  EXPECT_EQ(error_text(out), "nickname too long");
  EXPECT_EQ(server.finish(), kNoFailures);
  EXPECT_TRUE(server.received(0).empty());
}

TEST(Registration, StsDemandOnlyOnPlainLinks) {
  struct Case {
    const char* value;
    bool applies;
    const char* text;
  };
  // An upgrade needs both a link it applies to and a usable port; a duration alone, or port 0,
  // lets registration continue. sts is never requested, so those scripts go straight to CAP END.
  const std::vector<Case> cases = {
      {"port=6697,duration=300", true, "The server requires a secure connection on port 6697."},
      {"duration=300", true, "success"},
      {"port=0,duration=300", true, "success"},
      {"port=6697,duration=300", false, "success"},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    std::vector<Step> script = with(opening(), {send(std::string(":irc.test CAP * LS :sts=") + c.value)});
    if (std::string(c.text) == "success") script.push_back(expect("CAP END"));
    else script.push_back(expect_closed());
    server.add_connection(script);
    Identity id = identity_for();
    id.sts_applies = c.applies;
    auto out = register_with(server, id);
    EXPECT_EQ(error_text(out), c.text) << c.value;
    // Compares the error value as well as its sentence, since the port must be available as data.
    // Only the first case fails, so the fixed 6697 fits.
    if (!out.result) { EXPECT_EQ(out.result.error(), SessionError(StsUpgrade{6697})); }
    EXPECT_EQ(server.finish(), kNoFailures) << c.value;
  }
}

TEST(Registration, CapabilityRequestEndings) {
  struct Case {
    const char* name;
    Step answer;
    std::vector<std::string> acknowledged;
  };
  // Refused optional capabilities do not fail registration: every ending leads to CAP END. "4XX"
  // is not a number, yet its leading 4 is enough to count as an error reply; otherwise the client
  // would wait for an answer until the time limit.
  const std::vector<Case> cases = {
      {"nak", send(":irc.test CAP * NAK :batch server-time"), {}},
      {"error numeric", send(":irc.test 410 kivo :bad subcommand"), {}},
      {"unknown 4xx word", send(":irc.test 4XX kivo :odd"), {}},
      {"partial ack", send(":irc.test CAP * ACK :server-time"), {"server-time"}},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    // batch is listed twice but must be requested once. The 002 before the answer is unrelated and
    // must not be mistaken for it.
    server.add_connection(with(opening(), {send(":irc.test CAP * LS :batch server-time batch"),
                                           expect("CAP REQ :batch server-time"), send(":irc.test 002 kivo :host"),
                                           c.answer, expect("CAP END")}));
    auto out = register_with(server, identity_for());
    EXPECT_TRUE(out.result) << c.name << ": " << error_text(out);
    EXPECT_EQ(out.identity.acknowledged, c.acknowledged) << c.name;
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

TEST(Registration, BouncerBinding) {
  {
    FakeIrcServer server;
    // BOUNCER BIND has to come after the ACK and before CAP END, because CAP END completes
    // registration and the network must be chosen by then.
    server.add_connection(with(opening(), {send(":irc.test CAP * LS :soju.im/bouncer-networks batch"),
                                           expect("CAP REQ :soju.im/bouncer-networks batch"),
                                           send(":irc.test CAP * ACK :soju.im/bouncer-networks batch"),
                                           expect("BOUNCER BIND 42"), expect("CAP END")}));
    Identity id = identity_for();
    id.bouncer_netid = "42";
    auto out = register_with(server, id);
    EXPECT_TRUE(out.result) << error_text(out);
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {
    FakeIrcServer server;
    // With a network id set, this capability is no longer optional: the same NAK that is harmless
    // in the test above now ends registration, since the session could not be bound to its
    // network.
    server.add_connection(with(opening(), {send(":irc.test CAP * LS :soju.im/bouncer-networks"),
                                           expect("CAP REQ :soju.im/bouncer-networks"),
                                           send(":irc.test CAP * NAK :soju.im/bouncer-networks"), expect_closed()}));
    Identity id = identity_for();
    id.bouncer_netid = "42";
    auto out = register_with(server, id);
    EXPECT_EQ(error_text(out), "This server no longer offers bouncer networks.");
    EXPECT_EQ(server.finish(), kNoFailures);
  }
}

TEST(Registration, HostileServersEndWithinTheLimit) {
  {
    // A stall mid-registration: the caller's time limit ends it.
    FakeIrcServer server;
    // The "*" promises another listing line that never comes, so nothing but the limit can end the
    // wait.
    server.add_connection(with(opening(), {send(":irc.test CAP * LS * :batch"), stall()}));
    auto out = register_with(server, identity_for(), std::nullopt, std::nullopt, 200ms);
    EXPECT_EQ(error_text(out), "deadline has elapsed");
  }
  {
    // An endless continued listing naming the same capability: bounded, ended by the limit.
    FakeIrcServer server;
    std::vector<Step> script = opening();
    // Each line grows to 8002 bytes with 1330 mentions of batch, and 300 of them make about 2.4
    // MB. The request expected further down still names batch once, so the list must not grow with
    // repeats.
    std::string line = ":irc.test CAP * LS * :";
    while (line.size() < 8000) line += "batch ";
    for (int i = 0; i < 300; ++i) script.push_back(send(line));
    script.push_back(send_raw(std::string(9000, 'x') + "\r\n"));  // an over-long line is dropped
    script.push_back(send(":irc.test CAP * LS :server-time"));
    script.push_back(expect("CAP REQ :batch server-time"));
    script.push_back(stall());
    server.add_connection(script);
    // Two seconds must be enough to read the whole flood: `finish()` also checks that the CAP REQ
    // was sent, which happens only after the last listing line.
    auto out = register_with(server, identity_for(), std::nullopt, std::nullopt, 2s);
    EXPECT_EQ(error_text(out), "deadline has elapsed");
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {
    FakeIrcServer server;
    // The `s` suffix keeps the bytes after the zero byte, where a plain literal would be cut
    // short. Unlike an over-long line, which is skipped, a line containing a zero byte ends
    // registration with an error.
    server.add_connection(with(opening(), {send_raw("CAP * LS :a\0b\r\n"s)}));
    auto out = register_with(server, identity_for());
    EXPECT_EQ(error_text(out), "invalid IRC frame contents");
  }
  {
    FakeIrcServer server;
    server.add_connection(with(opening(), {close()}));
    auto out = register_with(server, identity_for());
    EXPECT_EQ(error_text(out), "The server closed the connection.");
  }
}
