/*
 * Checks what may leave a session before it is sent: the configuration it starts with, and the
 * functions that turn a user's request into an Outbound. Each request function either returns the
 * finished line with the conditions and marks that travel with it, or a refusal whose text is
 * compared word for word. No server or event loop is needed, since everything here is a plain
 * call. The multiline requests share a counter that numbers their batches, and the last test
 * covers the cell that hands over an STS policy.
 */
#include "irc/session/requests.hpp"

#include "credentials/server_password.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;

namespace {

// The base that the refusal table changes case by case. It has to pass validation as it stands,
// with TLS on, or the password and SASL cases would fail for the wrong reason.
ConnectionConfig valid_config() {
  ConnectionConfig c;
  c.host = "irc.example.org";
  c.port = 6697;
  c.tls = true;
  c.nickname = "kivo";
  return c;
}

// Gives an empty string for an accepted request, so a comparison with "" in the tests below means
// that the request went through.
std::string refusal_of(const Result<Outbound, TextError>& r) { return r ? std::string() : r.error().text; }

}  // namespace

// A default configuration has no host and port 0, so forgetting to fill it in ends in a refusal
// and not in a connection attempt.
TEST(SessionConfig, DefaultIsEmptyAndRefused) {
  ConnectionConfig c;
  EXPECT_TRUE(c.host.empty());
  EXPECT_EQ(c.port, 0);
  EXPECT_FALSE(c.tls || c.strict);
  EXPECT_FALSE(c.proxy || c.websocket_path || c.bouncer_netid || c.sts_callback || c.history_callback);
  EXPECT_EQ(c.settings.get(), GeneralSettings{});
  const auto r = validate_config(c, false, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Invalid server address or nickname.");
}

// Each row gives one change to the valid configuration, the credentials to offer and the refusal
// expected. The second row breaks two rules at once, a password without TLS and port 0, and
// expects the password text, which pins the password check ahead of the address check.
TEST(SessionConfig, StartRefusalsInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(ConnectionConfig&);
    bool password;
    int sasl;  // 0 none, 1 plain, 2 external
    const char* refusal;  // empty: accepted
  };
  // Limits are tested on both sides: a user name passes at 64 bytes and fails at 65, a real name
  // passes at 200 and fails at 201. The no-break space and the C1 control are there because a
  // check of ASCII characters alone would let them through. One bad backup nickname refuses the
  // whole list, even after a good one.
  const std::vector<Case> cases = {
      {"valid", [](ConnectionConfig&) {}, true, 1, ""},
      {"password without tls, strict does not count",
       [](ConnectionConfig& c) { c.tls = false; c.strict = true; c.port = 0; }, true, 0,
       "A server password requires a secure TLS connection."},
      {"external without tls", [](ConnectionConfig& c) { c.tls = false; }, false, 2,
       "SASL EXTERNAL requires a secure TLS connection."},
      {"plain without tls", [](ConnectionConfig& c) { c.tls = false; }, false, 1,
       "SASL PLAIN requires a secure TLS connection."},
      {"port 0", [](ConnectionConfig& c) { c.port = 0; }, false, 0, "Invalid server address or nickname."},
      {"host with space", [](ConnectionConfig& c) { c.host = "a b"; }, false, 0, "Invalid server address or nickname."},
      {"nickname with comma", [](ConnectionConfig& c) { c.nickname = "a,b"; }, false, 0,
       "Invalid server address or nickname."},
      {"websocket path without slash", [](ConnectionConfig& c) { c.websocket_path = "irc"; }, false, 0,
       "Enter a WebSocket path starting with /, without spaces."},
      {"websocket path with space", [](ConnectionConfig& c) { c.websocket_path = "/a b"; }, false, 0,
       "Enter a WebSocket path starting with /, without spaces."},
      {"websocket path with query", [](ConnectionConfig& c) { c.websocket_path = "/irc?x=1&y"; }, false, 0, ""},
      {"netid with colon", [](ConnectionConfig& c) { c.bouncer_netid = ":x"; }, false, 0, "Invalid bouncer network."},
      {"user name of 64 bytes", [](ConnectionConfig& c) { c.username = std::string(64, 'u'); }, false, 0, ""},
      {"user name of 65 bytes", [](ConnectionConfig& c) { c.username = std::string(65, 'u'); }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"user name with @", [](ConnectionConfig& c) { c.username = "a@b"; }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"user name with no-break space", [](ConnectionConfig& c) { c.username = "a\u00a0b"; }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"user name with C1 control", [](ConnectionConfig& c) { c.username = "a\u0085b"; }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"user name starting with colon", [](ConnectionConfig& c) { c.username = ":u"; }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"real name of 200 bytes", [](ConnectionConfig& c) { c.realname = std::string(200, 'r'); }, false, 0, ""},
      {"real name of 201 bytes", [](ConnectionConfig& c) { c.realname = std::string(201, 'r'); }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"real name with line feed", [](ConnectionConfig& c) { c.realname = "a\nb"; }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"backup nickname invalid", [](ConnectionConfig& c) { c.backup_nicknames = {"ok", "#no"}; }, false, 0,
       "Invalid username, real name or backup nickname."},
      {"backup nickname of 65 bytes", [](ConnectionConfig& c) { c.backup_nicknames = {std::string(65, 'n')}; }, false,
       0, "Invalid username, real name or backup nickname."},
  };
  for (const auto& tc : cases) {
    // A fresh copy for each row, so that no change leaks into the next.
    ConnectionConfig c = valid_config();
    tc.change(c);
    SaslAuth plain = SaslPlainAuth{*SaslPlain::create("u", SecretBuffer("p"))};
    SaslAuth external = SaslExternalAuth{};
    // A null pointer stands for no SASL. Both objects live until the end of the loop body, so the
    // pointer stays valid during the call.
    const SaslAuth* sasl = tc.sasl == 1 ? &plain : tc.sasl == 2 ? &external : nullptr;
    const auto r = validate_config(c, tc.password, sasl);
    EXPECT_EQ(r ? std::string() : r.error().text, tc.refusal) << tc.name;
  }
}

// A dispatched line carries the channel condition, local line and echo flag it was given and
// leaves the other optional parts unset. Line breaks are refused because the server would read
// what follows them as a second command.
TEST(SessionRequests, DispatchCarriesOnlyItsFieldsAndRefusesSecondLines) {
  auto r = dispatch_request("PRIVMSG #a :hi", "#a", LocalLine{"#a", "x"}, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->line.view(), "PRIVMSG #a :hi");
  EXPECT_EQ(r->requires_channel, "#a");
  EXPECT_TRUE(r->local && r->echoable);
  EXPECT_FALSE(r->multiline || r->prelude || r->typing || r->requires_capability || r->own_mode || r->ack);

  // An IRC line has 512 bytes including CR LF, which leaves 510 for the text: 510 passes and 511
  // is refused.
  EXPECT_EQ(refusal_of(dispatch_request(std::string(510, 'x'), {}, {}, false)), "");
  EXPECT_EQ(refusal_of(dispatch_request(std::string(511, 'x'), {}, {}, false)), "Message is too long for this server.");
  // The last string is given its length of 3, since a constructor that stops at the NUL would
  // leave just "a" and test nothing.
  for (const std::string& line : {std::string("PRIVMSG a :x\r\nQUIT"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(refusal_of(dispatch_request(line, {}, {}, false)), "Enter one line to send to the server.");
    EXPECT_EQ(refusal_of(requiring_request(line, "setname", "no")), "Enter one line to send to the server.");
  }
  // The same length limit holds for a request tied to a capability, and the capability's name
  // travels with the line.
  auto longest = requiring_request(std::string(510, 'x'), "setname", "no");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->requires_capability->capability, "setname");
  EXPECT_EQ(refusal_of(requiring_request(std::string(511, 'x'), "setname", "no")),
            "Message is too long for this server.");
}

// A raw line must begin with something other than a space, so blank input and " MODE x" get the
// same refusal. Trailing spaces are kept, because they can belong to the last parameter.
TEST(SessionRequests, RawLines) {
  EXPECT_EQ(refusal_of(raw_request("")), "Enter one line to send to the server.");
  EXPECT_EQ(refusal_of(raw_request("   ")), "Enter one line to send to the server.");
  EXPECT_EQ(refusal_of(raw_request(" MODE x")), "Enter one line to send to the server.");
  EXPECT_EQ(refusal_of(raw_request("A\rB")), "Enter one line to send to the server.");
  EXPECT_EQ(refusal_of(raw_request(std::string(511, 'x'))), "Message is too long for this server.");
  auto r = raw_request("AWAY :gone  ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->line.view(), "AWAY :gone  ");
  // Raw lines are not marked echoable, unlike the messages built by message_request.
  EXPECT_FALSE(r->echoable);
}

// An empty key means that there is no key and leaves the parameter out. A comma would split the
// key into a list, and a leading colon would be read as the mark of a trailing parameter, so both
// are refused.
TEST(SessionRequests, JoinKeys) {
  EXPECT_EQ(refusal_of(join_request("nochan", SecretBuffer())), "Enter a valid channel name.");
  EXPECT_EQ(refusal_of(join_request("#a", SecretBuffer("k,ey"))), "Enter a channel key without spaces or commas.");
  EXPECT_EQ(refusal_of(join_request("#a", SecretBuffer(":key"))), "Enter a channel key without spaces or commas.");
  EXPECT_EQ(join_request("#a", SecretBuffer())->line.view(), "JOIN #a");
  EXPECT_EQ(join_request("#a", SecretBuffer("sesame"))->line.view(), "JOIN #a sesame");
}

TEST(SessionRequests, MessagesNoticesCtcpAndTyping) {
  EXPECT_EQ(refusal_of(message_request(":x", "hi")), "Enter a valid target and message.");
  EXPECT_EQ(refusal_of(message_request("x", "a\nb")), "Enter a valid target and message.");
  // A message may name several targets separated by commas, whereas notices, typing and read
  // markers below take just one.
  auto m = message_request("#a,#b", "hi");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->line.view(), "PRIVMSG #a,#b :hi");
  EXPECT_TRUE(m->echoable);

  EXPECT_EQ(refusal_of(notice_request("a,b", "x")), "Enter one target and the text of the notice.");
  auto n = notice_request("bob", "hey");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->line.view(), "NOTICE bob :hey");
  // A notice to a nickname sets no channel condition. It brings its own local line, which shows
  // the text to the user.
  EXPECT_FALSE(n->requires_channel);
  EXPECT_EQ(n->local->text, "→ bob: hey");

  // The command is turned to upper case, and a ping without parameters takes the number passed in
  // as its parameter, here 1234. For a channel target the request also requires that channel.
  auto p = ctcp_request("#c", "ping", "", 1234);
  ASSERT_TRUE(p);
  // The hex escape ends before the P because P is no hex digit. With a command starting with A to
  // F, the literal would have to be split after \x01.
  EXPECT_EQ(p->line.view(), "PRIVMSG #c :\x01PING 1234\x01");
  EXPECT_EQ(p->requires_channel, "#c");
  EXPECT_EQ(p->local->text, "→ #c: PING 1234");
  EXPECT_FALSE(p->echoable);
  // An action counts as a message and is echoable, while the ping above is not.
  EXPECT_TRUE(ctcp_request("bob", "action", "waves", 0)->echoable);
  EXPECT_EQ(refusal_of(ctcp_request("bob", "VER-SION", "", 0)), "Enter a valid target, CTCP command and parameters.");
  // The byte \x01 closes a CTCP message, so it may not appear inside the parameters.
  EXPECT_EQ(refusal_of(ctcp_request("bob", "VERSION", "a\x01", 0)), "Enter a valid target, CTCP command and parameters.");

  auto t = typing_request("#c", Typing::paused);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->line.view(), "@+typing=paused TAGMSG #c");
  EXPECT_EQ(t->typing->target, "#c");
  EXPECT_EQ(refusal_of(typing_request("a,b", Typing::active)), "Enter one channel or nickname.");

  // Zero gives the start of the Unix epoch, written out with milliseconds.
  auto mr = mark_read_request("#c", 0);
  ASSERT_TRUE(mr);
  EXPECT_EQ(mr->line.view(), "MARKREAD #c timestamp=1970-01-01T00:00:00.000Z");
  EXPECT_EQ(mr->requires_capability->refusal, "This server does not keep read markers.");
  // A leading ':' would swallow the stamp into the target; the whole line keeps the limit.
  for (const std::string target : {":#c", "a b", "a,b", ""})
    EXPECT_EQ(refusal_of(mark_read_request(target, 0)), "Enter one channel or nickname.") << target;
  const std::string stamp = " timestamp=1970-01-01T00:00:00.000Z";
  // The fixed parts take 9 and 35 bytes, which leaves 466 for the target: that length fills the
  // line to exactly 510, and one more byte is refused.
  const std::string longest(510 - std::string("MARKREAD ").size() - stamp.size(), 'n');
  EXPECT_EQ(refusal_of(mark_read_request(longest, 0)), "");
  EXPECT_EQ(refusal_of(mark_read_request(longest + "n", 0)), "Message is too long for this server.");
}

// Regaining a nickname takes two lines, so REGAIN travels as a prelude beside the IDENTIFY line,
// together with the nickname it is for. Without the flag there is no prelude.
TEST(SessionRequests, IdentifyAndOwnModes) {
  const auto password = *ServerPassword::create(SecretBuffer("hunter2"));
  EXPECT_EQ(refusal_of(identify_request("#acc", password, false)), "Enter a valid NickServ account.");
  auto plain = identify_request("acc", password, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->line.view(), "NICKSERV IDENTIFY acc hunter2");
  EXPECT_FALSE(plain->prelude);
  auto regain = identify_request("acc", password, true);
  ASSERT_TRUE(regain && regain->prelude);
  EXPECT_EQ(regain->prelude->nickname, "acc");
  EXPECT_EQ(regain->prelude->line.view(), "NICKSERV REGAIN acc hunter2");
  // The password itself is accepted at 500 bytes. The line is what fails, as the 22 bytes in front
  // of it make 522, and the refusal names the password and not a message.
  const auto long_password = *ServerPassword::create(SecretBuffer(std::string(500, 'p')));
  EXPECT_EQ(refusal_of(identify_request("acc", long_password, false)), "The NickServ password is too long.");

  EXPECT_EQ(refusal_of(own_mode_request("")), "Enter the modes to set, such as +i.");
  EXPECT_EQ(refusal_of(own_mode_request(std::string(401, 'i'))), "Enter the modes to set, such as +i.");
  auto mode = own_mode_request("+i");
  ASSERT_TRUE(mode);
  // The mark sets a change of the user's own modes apart from other lines.
  EXPECT_TRUE(mode->own_mode);
}

// The result has two layers. An error means the input was refused; an empty optional means the
// input was valid but cannot go out as a batch. Callers have to check both before they read the
// request.
TEST(SessionRequests, MultilineBatchesAndTheirCounter) {
  std::atomic<std::uint64_t> counter{7};
  auto bad = message_lines_request("#c", {"a", ""}, counter);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Enter a valid target and message.");
  EXPECT_EQ(counter.load(), 7u);  // refused calls take no number

  auto r = message_lines_request("#c", {"one", "two"}, counter);
  ASSERT_TRUE(r && *r);
  const Outbound& out = **r;
  EXPECT_EQ(out.line.view(),
            "BATCH +ml7 draft/multiline #c\r\n@batch=ml7 PRIVMSG #c :one\r\n@batch=ml7 PRIVMSG #c :two\r\nBATCH -ml7");
  // The line feed that joins the lines counts too: 3 for "one", 1 for the break and 3 for "two"
  // make 7.
  EXPECT_EQ(out.multiline->bytes, 7u);
  EXPECT_EQ(out.multiline->lines, 2u);
  EXPECT_EQ(out.requires_channel, "#c");
  EXPECT_TRUE(out.echoable);

  // "PRIVMSG #c :" takes 12 bytes, so 498 remain for the text. The batch tag in front does not
  // count towards this limit, or this line would not fit.
  const std::string longest(510 - std::string("PRIVMSG #c :").size(), 'x');
  auto fits = message_lines_request("#c", {longest}, counter);
  ASSERT_TRUE(fits && *fits);
  EXPECT_NE(fits->value().line.view().find("ml8"), std::string_view::npos);
  // One byte too many in the second line is enough to give up the whole batch, not just that line.
  auto over = message_lines_request("#c", {"a", longest + "x"}, counter);
  ASSERT_TRUE(over);
  EXPECT_FALSE(*over);
  // The counter goes from 7 to 10: the two batches took 7 and 8, and the call that did not fit
  // still used up 9. Numbers may therefore have gaps, but they do not repeat.
  EXPECT_EQ(counter.load(), 10u);
}

// Taking the policy empties the cell, so a stored policy is acted on once and a second take finds
// nothing.
TEST(SessionConfig, StsCellTakesOnce) {
  StsCell cell;
  EXPECT_FALSE(cell.take());
  cell.store({6697, 100});
  EXPECT_EQ(cell.take(), (StsPolicy{6697, 100}));
  EXPECT_FALSE(cell.take());
}
