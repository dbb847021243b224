// The messaging commands through the dispatcher, against a scripted server: the exact lines they
// write, their answers and refusals, what they store, and what the journal shows afterwards.
#include "live_app_fixture.hpp"

#include "irc/session/requests.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using kivo_core::irc::events::Message;
using namespace kivo_testing;
using live::granted;
using live::then_closed;

// Adds two views of what a command left behind: the rows in the store and the program's own lines
// in the journal. Both read server 1, the id the tests connect with.
class MessagingCommands : public LiveAppTest {
 protected:
  // The stored texts of a conversation, oldest first.
  std::vector<std::string> history(const std::string& buffer) {
    // The store stays locked until the texts are copied and the method returns. The limit of 1000
    // is far above what a test here writes, so the result is the whole conversation.
    auto rows = app().profile->store();
    std::vector<std::string> texts;
    auto locked = (*rows)->lock();
    auto messages = (*locked)->history(1, buffer, 1000);
    EXPECT_TRUE(messages);
    for (const auto& m : *messages) texts.push_back(m.sender + ": " + m.text);
    return texts;
  }

  // The journal's messages from "*" (the lines the program wrote itself) into conversations,
  // with their stored mark; the server console's lines are left out.
  std::vector<std::string> system_lines() {
    // Target "*" marks the server console, so a line counts only when its sender is "*" and its
    // target is not. The " (stored)" suffix lets one string comparison check the text and the
    // presence of a stored id.
    std::vector<std::string> out;
    for (const auto& e : seen(1))
      if (const auto* m = std::get_if<Message>(&e.event.kind); m && m->sender == "*" && m->target != "*")
        out.push_back(m->target + " " + m->text + (e.stored_id ? " (stored)" : ""));
    return out;
  }
};

// The longest text to bob: the server hands the line on behind ":kivo!user@host ", cut at 510
// bytes, and no line has shown the session its user name and host yet, so they count at their
// most (eleven bytes for the user name "kivo" with a "~", 64 for the host).
const std::string longest_text(510 - std::string(":kivo!@ ").size() - 11 - 64 - std::string("PRIVMSG bob :").size(), 'x');

// With no capability granted, the server sends no copy back, so the command itself must store each
// accepted message. The script lists only the accepted lines, in order; a refused call must write
// nothing. longest_text comes to 510 - 8 - 11 - 64 - 13 = 414 bytes, and the same text with one
// more x is refused.
TEST_F(MessagingCommands, WithoutEchoTheCommandStoresWhatItSent) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({
      expect("PRIVMSG bob :hi"),
      expect("PRIVMSG bob :  spaced  "),
      expect("PRIVMSG bob :\x01" "ACTION waves\x01"),
      expect("PRIVMSG bob :\x03" "4red"),
      expect("PRIVMSG a,b :both"),
      expect("PRIVMSG +c :mode channel"),
      expect("PRIVMSG @#c :ops of a channel not joined"),
      expect("PRIVMSG bob :" + longest_text),
  })));
  connect(1, server);
  run({
      {"send_message", R"("target":"bob","text":"hi")", "stored"},
      {"send_message", R"("target":"bob","text":"  spaced  ")", "stored"},
      {"send_message", R"("target":"bob","text":"\u0001ACTION waves\u0001")", "stored"},
      {"send_message", R"("target":"bob","text":"\u00034red")", "stored"},
      {"send_message", R"("target":"a,b","text":"both")", "stored"},
      {"send_message", R"("target":"+c","text":"mode channel")", "stored"},
      {"send_message", R"("target":"@#c","text":"ops of a channel not joined")", "stored"},
      {"send_message", R"("target":"bob","text":")" + longest_text + R"(")", "stored"},
      {"send_message", R"("target":"bob","text":")" + longest_text + R"(x")", "Message is too long for this server."},
      {"send_message", R"("target":"bob","text":"two\nlines")", "Enter a valid target and message."},
      {"send_message", R"("target":"bob","text":"")", "Enter a valid target and message."},
      {"send_message", R"("target":":bob","text":"hi")", "Enter a valid target and message."},
      {"send_message", R"("target":"a b","text":"hi")", "Enter a valid target and message."},
      {"send_message", R"("target":"#c","text":"hi")", "Join this channel before sending a message."},
      {"send_message", R"("target":"&c","text":"hi")", "Join this channel before sending a message."},
      // Without draft/multiline the page is told to send the lines one by one.
      {"send_multiline", R"("target":"bob","lines":["one","two"])", "null"},
      {"mark_read", R"("target":"bob","time":0)", "This server does not keep read markers."},
      // The dispatcher refuses a missing key before anything is sent.
      {"send_message", R"("text":"hi")",
       "invalid args `target` for command `send_message`: command send_message missing required key target"},
  });
  EXPECT_EQ(history("bob"), (std::vector<std::string>{"kivo: hi", "kivo:   spaced  ", "kivo: \x01" "ACTION waves\x01",
                                                       "kivo: \x03" "4red", "kivo: " + longest_text}));
  // A target list is kept as one conversation under its literal name, so neither a nor b gets a
  // row of its own.
  EXPECT_EQ(history("a,b"), std::vector<std::string>{"kivo: both"});
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// What the page follows: a notice the server will not echo comes back through the event feed as
// the conversation's own line, already stored; a sent message the command stored itself does not.
TEST_F(MessagingCommands, TheFeedCarriesTheLinesTheRecorderStored) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({expect("PRIVMSG bob :hi"), expect("NOTICE bob :hey")})));
  connect(1, server);
  const std::string subscribed = value_of(call("subscribe_server", R"({"id":1})"));
  // rfind with position 0 can match only at the start, so this is a prefix check; the remainder of
  // the answer is not compared.
  ASSERT_EQ(subscribed.rfind(R"({"subscription":1,)", 0), 0u) << subscribed;
  run({
      {"send_message", R"("target":"bob","text":"hi")", "stored"},
      {"send_notice", R"("target":"bob","text":"hey")", "null"},
  });
  // The answer to send_notice does not show that the journal has the line yet, so the test waits
  // for it before asking the feed for a batch.
  ASSERT_TRUE(wait_for(1, [](const JournalEvent& e) {
    const auto* m = std::get_if<Message>(&e.event.kind);
    return m && m->text == "\u2192 bob: hey";
  }));
  const std::string batch = value_of(call("next_events", R"({"subscription":1})"));
  // The [^}]* keeps the match inside the object that holds the text, and the number required right
  // after its closing brace proves that the line reached the page with a stored id, not null.
  EXPECT_TRUE(std::regex_search(batch, std::regex(R"("text":"→ bob: hey"[^}]*\},"storedId":[0-9]+,)"))) << batch;
  // The sent message is absent from the feed because its command stored it and answered for it;
  // delivering it as well would show it twice.
  EXPECT_EQ(batch.find(R"("text":"hi")"), std::string::npos) << batch;
  // The two rows come from different writers: the command saved the first under the nickname, the
  // recorder saved the second under "*".
  EXPECT_EQ(history("bob"), (std::vector<std::string>{"kivo: hi", "*: \u2192 bob: hey"}));
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// When the server echoes messages, storing at send time as well would give two rows for one
// message. The command therefore leaves storage to the arrival of the copy.
TEST_F(MessagingCommands, WithEchoOnlyTheServersCopyIsStored) {
  FakeIrcServer server;
  server.add_connection(granted("echo-message", then_closed({
      expect("PRIVMSG bob :hi"),
      send(":kivo!k@host PRIVMSG bob :hi"),
  })));
  connect(1, server);
  // Read with the two tests below, the answer holds the stored id or null, whether storing failed,
  // the nickname used, and whether an echo is to come. Here nothing is stored yet and the final
  // true tells the caller to expect the server's copy.
  EXPECT_EQ(value_of(call("send_message", with_id(R"("target":"bob","text":"hi")"))), R"([null,false,"kivo",true])");
  // Waiting for the stored id and not just the text matters, since the history is read next and
  // needs the row to be there.
  ASSERT_TRUE(wait_for(1, [](const JournalEvent& e) {
    const auto* m = std::get_if<Message>(&e.event.kind);
    return m && m->text == "hi" && e.stored_id;
  }));
  EXPECT_EQ(history("bob"), std::vector<std::string>{"kivo: hi"});
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// History turned off is not a failure: the message is still sent, and the answer has a null id
// with both flags false. Compare the next test, where the second value turns true.
TEST_F(MessagingCommands, WithHistoryOffNothingIsStored) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({expect("PRIVMSG bob :hi")})));
  connect(1, server);
  ASSERT_EQ(value_of(call("set_history_enabled", R"({"enabled":false})")), "null");
  EXPECT_EQ(value_of(call("send_message", with_id(R"("target":"bob","text":"hi")"))), R"([null,false,"kivo",false])");
  EXPECT_EQ(history("bob"), std::vector<std::string>{});
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(MessagingCommands, StoringThatFailsStillAnswersTheSentLine) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({expect("PRIVMSG bob :hi")})));
  connect(1, server);
  // A store whose clock cannot be read refuses every message.
  (*(*app().profile->store())->lock())->set_clock([] { return std::optional<std::int64_t>(); });
  // The line has already gone to the server when storing fails, so the command must not answer
  // with an error, which would make a delivered message look unsent. The second value, true,
  // reports the failed storage instead.
  EXPECT_EQ(value_of(call("send_message", with_id(R"("target":"bob","text":"hi")"))), R"([null,true,"kivo",false])");
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// The store is taken away after connecting, so the session is live and only the profile is
// lacking. The script expects the NOTICE alone, which shows that the two refused commands stop
// before they write anything, while a notice goes out without a store.
TEST_F(MessagingCommands, UpgradePendingStopsOnlyTheTwoMessageCommands) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({expect("NOTICE bob :hey")})));
  connect(1, server);
  **app().profile->store_slot().lock() = std::nullopt;
  run({
      {"send_message", R"("target":"bob","text":"hi")", "The local profile needs an upgrade."},
      {"send_multiline", R"("target":"bob","lines":["hi"])", "The local profile needs an upgrade."},
      {"send_notice", R"("target":"bob","text":"hey")", "null"},
  });
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(MessagingCommands, MultilineBatchesAndTheNullAnswer) {
  // The counter is shared by the whole process and earlier tests may have moved it, so the
  // expected references are counted from its present value. If it stands at 7, ref(0) is "ml7" and
  // ref(5) is "ml12".
  const std::uint64_t n = kivo_core::irc::batch_counter().load();
  const auto ref = [n](std::uint64_t k) { return "ml" + std::to_string(n + k); };
  // 510 - 13 + 1 = 498 bytes, which makes a PRIVMSG to bob 511 bytes long, one more than fits.
  const std::string long_line(510 - std::string("PRIVMSG bob :").size() + 1, 'y');
  FakeIrcServer server;
  server.add_connection(granted("batch draft/multiline=max-bytes=20,max-lines=2", then_closed({
      expect("BATCH +" + ref(0) + " draft/multiline bob"),
      expect("@batch=" + ref(0) + " PRIVMSG bob :one"),
      expect("@batch=" + ref(0) + " PRIVMSG bob :  "),
      expect("BATCH -" + ref(0)),
      // ref(1) to ref(3) went to calls answered null, ref(4) to the one the channel rule refused
      expect("BATCH +" + ref(5) + " draft/multiline bob"),
      expect("@batch=" + ref(5) + " PRIVMSG bob :0123456789"),
      expect("@batch=" + ref(5) + " PRIVMSG bob :012345678"),
      expect("BATCH -" + ref(5)),
  })));
  connect(1, server);
  // The byte limit counts the line break between two lines: 10 + 1 + 9 = 20 just fits, while 10 +
  // 1 + 10 = 21 does not. Exceeding a limit answers null, as does a server without the capability,
  // whereas invalid input gets an error. A line of spaces is valid, an empty one is not.
  run({
      {"send_multiline", R"("target":"bob","lines":["one","  "])", "stored"},
      {"send_multiline", R"("target":"bob","lines":["a","b","c"])", "null"},                  // over max-lines
      {"send_multiline", R"("target":"bob","lines":["0123456789","0123456789"])", "null"},    // 21 bytes
      {"send_multiline", R"("target":"bob","lines":[")" + long_line + R"("])", "null"},       // one line too long
      {"send_multiline", R"("target":"bob","lines":[])", "Enter a valid target and message."},
      {"send_multiline", R"("target":"bob","lines":["ok",""])", "Enter a valid target and message."},
      {"send_multiline", R"("target":"bob","lines":["a\nb"])", "Enter a valid target and message."},
      {"send_multiline", R"("target":"a,b","lines":["hi"])", "Enter a valid target and message."},
      {"send_multiline", R"("target":":bob","lines":["hi"])", "Enter a valid target and message."},
      {"send_multiline", R"("target":"#c","lines":["hi"])", "Join this channel before sending a message."},
      {"send_multiline", R"("target":"bob","lines":["0123456789","012345678"])", "stored"},  // 20 bytes
  });
  // One number for the first batch, three for the null answers, one for the channel refusal and
  // one for the last batch make six. The calls refused as invalid take none, so their check must
  // come before a number is drawn.
  EXPECT_EQ(kivo_core::irc::batch_counter().load(), n + 6);  // the channel refusal took a number too
  // A batch is stored as one message with its lines joined by line breaks, not as one row per
  // line.
  EXPECT_EQ(history("bob"), (std::vector<std::string>{"kivo: one\n  ", "kivo: 0123456789\n012345678"}));
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(MessagingCommands, NoticesCtcpAndRawLines) {
  // 510 bytes plus the closing CR LF fill the 512 bytes of a classic IRC line.
  const std::string longest_raw(510, 'r');
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({
      expect("NOTICE bob :hey"),
      expect("PRIVMSG bob :\x01VERSION\x01"),
      expect("PRIVMSG a,b :\x01" "ACTION waves\x01"),
      expect_match("PRIVMSG bob :\x01PING *\x01"),
      expect("PRIVMSG bob :\x01PING 42\x01"),
      expect("AWAY :gone  "),
      expect(longest_raw),
  })));
  connect(1, server);
  // The commands differ in what they accept: a list such as a,b is refused for a notice but
  // allowed for a CTCP query. CTCP names are sent in upper case, and a PING without parameters
  // gets a number made at send time, hence the wildcard in the script. Raw lines keep their
  // trailing spaces, but a leading space is refused.
  run({
      {"send_notice", R"("target":"bob","text":"hey")", "null"},
      {"send_notice", R"("target":"a,b","text":"hey")", "Enter one target and the text of the notice."},
      {"send_notice", R"("target":":bob","text":"hey")", "Enter one target and the text of the notice."},
      {"send_notice", R"("target":"bob","text":"a\rb")", "Enter one target and the text of the notice."},
      {"send_notice", R"("target":"#c","text":"hey")", "Join this channel before sending a message."},
      {"send_ctcp", R"("target":"bob","command":"version","params":"")", "null"},
      {"send_ctcp", R"("target":"a,b","command":"ACTION","params":"waves")", "null"},
      {"send_ctcp", R"("target":"bob","command":"ping","params":"")", "null"},
      {"send_ctcp", R"("target":"bob","command":"PING","params":"42")", "null"},
      {"send_ctcp", R"("target":"bob","command":"VER-SION","params":"")", "Enter a valid target, CTCP command and parameters."},
      {"send_ctcp", R"("target":"bob","command":"","params":"")", "Enter a valid target, CTCP command and parameters."},
      {"send_ctcp", R"("target":"bob","command":"PING","params":"a\tb")", "Enter a valid target, CTCP command and parameters."},
      {"send_ctcp", R"("target":":bob","command":"PING","params":"")", "Enter a valid target, CTCP command and parameters."},
      {"send_ctcp", R"("target":"bob","command":"VERSION","params":")" + std::string(500, 'p') + R"(")",
       "Message is too long for this server."},
      {"send_raw", R"("line":"AWAY :gone  ")", "null"},
      {"send_raw", R"("line":"  AWAY")", "Enter one line to send to the server."},
      {"send_raw", R"("line":"   ")", "Enter one line to send to the server."},
      {"send_raw", R"("line":"AWAY\r\nQUIT")", "Enter one line to send to the server."},
      {"send_raw", R"("line":")" + longest_raw + R"(")", "null"},
      {"send_raw", R"("line":")" + std::string(600, 'r') + R"(")", "Message is too long for this server."},
  });
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
  // Nothing is echoed here, so each notice and query leaves its line in the conversation,
  // stored by the recorder; the commands themselves store nothing.
  const auto lines = system_lines();
  // One notice and four queries give five lines; the two accepted raw lines leave none. The size
  // is asserted because the indexing below would otherwise read past the end.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "bob \u2192 bob: hey (stored)");
  EXPECT_EQ(lines[1], "bob \u2192 bob: VERSION (stored)");
  EXPECT_EQ(lines[2], "a,b \u2192 a,b: ACTION waves (stored)");
  // The number in this PING is made when the query is sent, so only its form can be checked.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("bob \u2192 bob: PING [0-9]+ \\(stored\\)"))) << lines[3];
  EXPECT_EQ(lines[4], "bob \u2192 bob: PING 42 (stored)");
}

// An echoed ACTION or notice comes back as a message to show, so a line of the program's own would
// double it. A VERSION query still gets one. The script sends no echoes, which leaves the
// program's own line as the only thing to find.
TEST_F(MessagingCommands, WithEchoOnlyQueriesOtherThanActionLeaveTheirLine) {
  FakeIrcServer server;
  server.add_connection(granted("echo-message", then_closed({
      expect("PRIVMSG bob :\x01VERSION\x01"),
      expect("PRIVMSG bob :\x01" "ACTION waves\x01"),
      expect("NOTICE bob :hey"),
  })));
  connect(1, server);
  run({
      {"send_ctcp", R"("target":"bob","command":"VERSION","params":"")", "null"},
      {"send_ctcp", R"("target":"bob","command":"action","params":"waves")", "null"},
      {"send_notice", R"("target":"bob","text":"hey")", "null"},
  });
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
  EXPECT_EQ(system_lines(), std::vector<std::string>{"bob \u2192 bob: VERSION (stored)"});
}

TEST_F(MessagingCommands, TypingNoticesFollowTheSessionsRules) {
  kivo_core::GeneralSettings typing_on;
  typing_on.sendTyping = true;
  // Set before connecting and changed again later on the same session, so the session must follow
  // the live settings instead of a value read at connect time.
  app().profile->live_settings().set(typing_on);
  FakeIrcServer server;
  server.add_connection(granted("message-tags", then_closed({
      expect("@+typing=active TAGMSG bob"),
      expect("@+typing=paused TAGMSG bob"),
      expect("@+typing=done TAGMSG bob"),
      expect("@+typing=active TAGMSG #c"),
  })));
  connect(1, server);
  // A suppressed notice also answers null, so the answers cannot tell sent from dropped; the
  // script does. Of the six valid calls only four write a line: the repeated active, matched
  // without regard to case, and the repeated paused are dropped.
  run({
      {"set_typing", R"("target":"bob","state":"active")", "null"},
      {"set_typing", R"("target":"BOB","state":"active")", "null"},  // the same target, within 3 s
      {"set_typing", R"("target":"bob","state":"paused")", "null"},
      {"set_typing", R"("target":"bob","state":"paused")", "null"},
      {"set_typing", R"("target":"bob","state":"done")", "null"},
      {"set_typing", R"("target":"#c","state":"active")", "null"},  // no joined-channel rule
      {"set_typing", R"("target":"a,b","state":"active")", "Enter one channel or nickname."},
      {"set_typing", R"("target":":bob","state":"active")", "Enter one channel or nickname."},
  });
  // With the switch off the notice is dropped, and the answer is the same.
  app().profile->live_settings().set(kivo_core::GeneralSettings{});
  // A target not used before rules out the repeat limit as the reason for silence: only the switch
  // can hold this notice back.
  run({{"set_typing", R"("target":"carol","state":"active")", "null"}});
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(MessagingCommands, ReadMarkers) {
  const std::string stamp = " timestamp=1970-01-01T00:00:00.000Z";
  // 510 - 9 - 35 = 466 bytes of name, so the whole line is exactly 510. Unlike a chat message,
  // nothing is set aside for a sender prefix; one more n is refused.
  const std::string longest(510 - std::string("MARKREAD ").size() - stamp.size(), 'n');
  FakeIrcServer server;
  server.add_connection(granted("draft/read-marker", then_closed({
      expect("MARKREAD bob timestamp=1970-01-01T00:00:00.000Z"),
      expect("MARKREAD #c timestamp=2023-11-14T22:13:20.123Z"),
      expect("MARKREAD #c timestamp=1969-12-31T23:59:59.999Z"),
      expect("MARKREAD " + longest + stamp),
  })));
  connect(1, server);
  // Times are milliseconds since 1970: 1700000000123 keeps its .123, and -1 must round down to the
  // last millisecond of 1969. That marker is older than the one sent just before for #c and still
  // goes out, so the command does not compare it with the last. Nor does #c have to be joined.
  run({
      {"mark_read", R"("target":"bob","time":0)", "null"},
      {"mark_read", R"("target":"#c","time":1700000000123)", "null"},
      {"mark_read", R"("target":"#c","time":-1)", "null"},
      {"mark_read", R"("target":")" + longest + R"(","time":0)", "null"},
      {"mark_read", R"("target":")" + longest + R"(n","time":0)", "Message is too long for this server."},
      {"mark_read", R"("target":":bob","time":0)", "Enter one channel or nickname."},
      {"mark_read", R"("target":"a b","time":0)", "Enter one channel or nickname."},
      {"mark_read", R"("target":"a,b","time":0)", "Enter one channel or nickname."},
  });
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// Every session command answers "Server is not connected." before it looks at its arguments
// (these would all be refused), and "Connections are unavailable." while `Sessions` is
// poisoned; the channel-list search answers its fixed not-connected value instead.
TEST_F(MessagingCommands, NoLiveSessionIsAnsweredBeforeTheArguments) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"send_message", R"("target":":x","text":"")"},
      {"send_multiline", R"("target":"a,b","lines":[])"},
      {"send_notice", R"("target":"a,b","text":"")"},
      {"send_ctcp", R"("target":"x","command":"-","params":"")"},
      {"send_raw", R"("line":"  ")"},
      {"set_typing", R"("target":"a,b","state":"done")"},
      {"mark_read", R"("target":"a,b","time":0)"},
      {"join_channel", R"("channel":"nochannel","key":"a b")"},
      {"part_channel", R"("channel":"x","reason":"")"},
      {"change_nickname", R"("nickname":"#x")"},
      {"set_realname", R"("realname":" ")"},
      {"set_topic", R"("channel":"x","topic":null)"},
      {"set_mode", R"("target":":x","change":"")"},
      {"kick_member", R"("channel":"x","nickname":"#y","reason":"")"},
      {"whois", R"("nickname":"")"},
      {"request_channel_list", R"("force":true)"},
  };
  // The adjacent literals join into one JSON text. With no session the search still answers a
  // complete, empty list, so it is checked apart from the calls that end in an error.
  const std::string not_connected_list =
      R"({"status":"idle","total":0,"supportsList":true,"connected":false,"stalled":false,)"
      R"("updatedSecondsAgo":null,"entries":[]})";
  for (const auto& [command, args] : calls)
    EXPECT_EQ(error_of(call(command, with_id(args))), "Server is not connected.") << command;
  EXPECT_EQ(value_of(call("search_channel_list", with_id(R"("query":"x")"))), not_connected_list);

  // Poisoning comes after the first round, because from here on the connection state can no longer
  // be read and the "not connected" sentence could not be observed. The same arguments are used
  // again, so only the state of the sessions differs between the rounds.
  app().sessions.poison_for_test();
  for (const auto& [command, args] : calls)
    EXPECT_EQ(error_of(call(command, with_id(args))), "Connections are unavailable.") << command;
  EXPECT_EQ(value_of(call("search_channel_list", with_id(R"("query":"x")"))), not_connected_list);
}

}  // namespace
}  // namespace kivo_desktop::testing
