// The channel and user commands and the channel list through the dispatcher, against a scripted
// server: the exact lines written, the refusals, and when a LIST is worth sending.
#include "live_app_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using namespace kivo_testing;
using namespace std::chrono_literals;
using live::granted;
using live::then_closed;

using ChannelCommands = LiveAppTest;

// One session takes the whole table, and the script lists the lines of accepted calls in table
// order. A refused call that still wrote something, or an accepted one that wrote something else,
// would meet the wrong expect() and show up in finish().
TEST_F(ChannelCommands, LinesAndRefusals) {
  // A line may hold 510 bytes before its CR LF. "KICK #c nick :" takes 14, which leaves 496 for
  // the reason. The table sends exactly that many and then one more, so both sides of the limit
  // are covered.
  const std::string kick_reason(510 - std::string("KICK #c nick :").size(), 'k');
  FakeIrcServer server;
  server.add_connection(granted("setname", then_closed({
      expect("JOIN #c"),
      send(":kivo!k@host JOIN #c"),
      expect("WHO #c"),
      expect("JOIN #k sesame"),
      expect("PART #c"),
      expect("PART #C : "),
      expect("NICK Ann"),
      expect("WHOIS Ann Ann"),
      expect("SETNAME : Ann Lee "),
      expect("TOPIC #c"),
      expect("TOPIC #c"),
      expect("TOPIC #c :"),
      expect("TOPIC #c :new topic"),
      expect("MODE #c  +m"),
      expect("MODE kivo +i"),
      expect("MODE #c +b *!*@host"),
      expect("KICK #c nick"),
      expect("KICK #c nick :" + kick_reason),
  })));
  connect(1, server);
  ASSERT_EQ(value_of(call("join_channel", with_id(R"("channel":"#c","key":"")"))), "null");
  // part_channel is judged by the channels the client knows it has joined, so the server's JOIN
  // must be processed before the table starts. Otherwise the first PART could be refused like the
  // one for #d.
  ASSERT_TRUE(wait_joined(1, "#c"));
  // A row is a command, its arguments and the answer, "null" for success. The script sends no PART
  // back, so #c still counts as joined for the second one. A topic that is null or missing asks
  // for the topic, while "" is sent as "TOPIC #c :". A leave reason of one space is kept and an
  // empty one is left out. The mode change goes out untrimmed, hence the two spaces in "MODE #c
  // +m".
  run({
      {"join_channel", R"("channel":"#k","key":"sesame")", "null"},
      {"join_channel", R"("channel":"nochannel","key":"")", "Enter a valid channel name."},
      {"join_channel", R"("channel":"#a,#b","key":"")", "Enter a valid channel name."},
      {"join_channel", R"("channel":"#k","key":"a b")", "Enter a channel key without spaces or commas."},
      {"join_channel", R"("channel":"#k","key":"a,b")", "Enter a channel key without spaces or commas."},
      {"join_channel", R"("channel":"#k","key":":k")", "Enter a channel key without spaces or commas."},

      {"part_channel", R"("channel":"#c","reason":"")", "null"},
      {"part_channel", R"("channel":"#C","reason":" ")", "null"},  // joined, after folding
      {"part_channel", R"("channel":"#d","reason":"")", "Join this channel before sending a message."},
      {"part_channel", R"("channel":"c","reason":"")", "Enter a valid channel and leave message."},
      {"part_channel", R"("channel":"#c,#d","reason":"")", "Enter a valid channel and leave message."},
      {"part_channel", R"("channel":"#c","reason":"a\nb")", "Enter a valid channel and leave message."},

      {"change_nickname", R"("nickname":"Ann")", "null"},
      {"whois", R"("nickname":"Ann")", "null"},
      {"set_realname", R"("realname":" Ann Lee ")", "null"},
      {"set_realname", R"("realname":"   ")", "Enter a real name on one line."},
      {"set_realname", R"("realname":"Ann\nLee")", "Enter a real name on one line."},
      {"set_realname", R"("realname":")" + std::string(510, 'r') + R"(")", "Message is too long for this server."},

      {"set_topic", R"("channel":"#c","topic":null)", "null"},
      {"set_topic", R"("channel":"#c")", "null"},
      {"set_topic", R"("channel":"#c","topic":"")", "null"},
      {"set_topic", R"("channel":"#c","topic":"new topic")", "null"},
      {"set_topic", R"("channel":"#c","topic":"a\rb")", "Enter a valid channel and topic."},
      {"set_topic", R"("channel":"c","topic":"x")", "Enter a valid channel and topic."},

      {"set_mode", R"("target":"#c","change":" +m")", "null"},
      {"set_mode", R"("target":"kivo","change":"+i")", "null"},
      {"set_mode", R"("target":"#c","change":"+b *!*@host")", "null"},
      {"set_mode", R"("target":":x","change":"+m")", "Enter a valid target and mode change."},
      {"set_mode", R"("target":"#c","change":":+m")", "Enter a valid target and mode change."},
      {"set_mode", R"("target":"#c","change":"  ")", "Enter a valid target and mode change."},
      {"set_mode", R"("target":"#c","change":"+m\u0085")", "Enter a valid target and mode change."},
      {"set_mode", R"("target":"#c","change":"+m\u0007")", "Enter a valid target and mode change."},

      {"kick_member", R"("channel":"#c","nickname":"nick","reason":"")", "null"},
      {"kick_member", R"("channel":"#c","nickname":"nick","reason":")" + kick_reason + R"(")", "null"},
      {"kick_member", R"("channel":"#c","nickname":"nick","reason":")" + kick_reason + R"(k")",
       "Message is too long for this server."},
      {"kick_member", R"("channel":"c","nickname":"nick","reason":"")", "Enter a valid channel, nickname and reason."},
      {"kick_member", R"("channel":"#c","nickname":"#nick","reason":"")", "Enter a valid channel, nickname and reason."},
      {"kick_member", R"("channel":"#c","nickname":"nick","reason":"a\rb")",
       "Enter a valid channel, nickname and reason."},
  });
  // Nicknames that cannot be one IRC nickname, for both commands that take one.
  for (const std::string nickname : {"", "#x", "&x", ":x", "a,b", "a b", "a\\u0001"}) {
    // The last name holds a JSON escape, not a raw byte: it becomes a control character only once
    // the arguments are parsed.
    EXPECT_EQ(error_of(call("change_nickname", with_id(R"("nickname":")" + nickname + R"(")"))),
              "Enter one valid nickname.")
        << nickname;
    // The script has no line for these names from either command, so a refusal that came after
    // writing would fail at finish().
    EXPECT_EQ(error_of(call("whois", with_id(R"("nickname":")" + nickname + R"(")"))), "Enter one valid nickname.")
        << nickname;
  }
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// granted("") offers no setname, unlike the first test, and the script after it is empty. The
// command has to be refused from what was negotiated, without trying the line on the server.
TEST_F(ChannelCommands, RealNameNeedsTheServersSetname) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({})));
  connect(1, server);
  run({{"set_realname", R"("realname":"Ann")", "This server does not support changing the real name."}});
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// A LIST goes out unforced only when the cache wants one: idle and the server supports LIST,
// more than 300 s after a completed fetch, or more than 120 s into a fetch that shows nothing.
TEST_F(ChannelCommands, ChannelListFetchGates) {
  FakeIrcServer server;
  // The PRIVMSG lines are markers. Lines are handled in the order they arrive, so once a marker is
  // in the journal, the replies sent before it have been handled and the LIST expected before it
  // has reached the server.
  server.add_connection(granted("", then_closed({
      expect("LIST"),  // forced, on a server that never said it supports LIST
      send(":irc.test 321 kivo Channel :Users  Name"),
      send(":irc.test 322 kivo #kivo 12 :[+nt] the client"),
      send(":irc.test 322 kivo #other 3 :elsewhere"),
      send(":irc.test 323 kivo :End of /LIST"),
      send(":bob!b@host PRIVMSG kivo :listed"),
      expect("LIST"),  // 301 s after the fetch completed
      send(":bob!b@host PRIVMSG kivo :asked again"),
      expect("LIST"),  // 121 s into a fetch that shows nothing
  })));
  connect(1, server);
  // Builds a predicate for wait_for. The text is captured by copy because the returned lambda
  // outlives the parameter. get_if gives null for events of another kind, which then do not match.
  const auto listed = [](const std::string& text) {
    return [text](const JournalEvent& e) {
      const auto* m = std::get_if<kivo_core::irc::events::Message>(&e.event.kind);
      return m != nullptr && m->text == text;
    };
  };
  run({{"request_channel_list", R"("force":false)", "null"}});  // idle, LIST not announced: nothing
  run({{"request_channel_list", R"("force":true)", "null"}});
  // Waits past the 323 that completes the fetch. A search made earlier could still find the list
  // unfinished.
  ASSERT_TRUE(wait_for(1, listed("listed")));
  // The query is trimmed and matched without regard to case, so "  KIVO " finds #kivo. The total
  // counts both channels received, not the one match, and supportsList stays false although a LIST
  // has been answered.
  EXPECT_EQ(value_of(call("search_channel_list", with_id(R"("query":"  KIVO ")"))),
            R"({"status":"updated","total":2,"supportsList":false,"connected":true,"stalled":false,)"
            R"("updatedSecondsAgo":0,"entries":[{"channel":"#kivo","users":12,"topic":"[+nt] the client"}]})");
  run({{"request_channel_list", R"("force":false)", "null"}});  // updated just now: nothing
  advance_list_clock(299s);
  run({{"request_channel_list", R"("force":false)", "null"}});  // still nothing
  // 299 + 2 = 301 s since the fetch completed, just over the 300 s limit that the call before was
  // still under.
  advance_list_clock(2s);
  run({{"request_channel_list", R"("force":false)", "null"}});  // LIST
  ASSERT_TRUE(wait_for(1, listed("asked again")));
  run({{"request_channel_list", R"("force":false)", "null"}});  // requested, no answer yet: nothing
  EXPECT_NE(value_of(call("search_channel_list", with_id(R"("query":"")"))).find(R"("status":"requested")"),
            std::string::npos);
  // The second LIST got no list replies, only the marker. At 121 s it is past the 120 s allowed,
  // so the unforced call that was held back a moment ago now asks again.
  advance_list_clock(121s);
  run({{"request_channel_list", R"("force":false)", "null"}});  // LIST
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST_F(ChannelCommands, ServerThatSupportsListIsAskedUnforced) {
  FakeIrcServer server;
  server.add_connection(granted("", then_closed({
      send(":irc.test 005 kivo SAFELIST :are supported by this server"),
      send(":bob!b@host PRIVMSG kivo :ready"),
      expect("LIST"),
  })));
  connect(1, server);
  // SAFELIST in the 005 line tells the client that LIST is supported. The request must wait for
  // the marker behind it, or it could be judged before that is known and send nothing.
  ASSERT_TRUE(wait_for(1, [](const JournalEvent& e) {
    const auto* m = std::get_if<kivo_core::irc::events::Message>(&e.event.kind);
    return m != nullptr && m->text == "ready";
  }));
  run({{"request_channel_list", R"("force":false)", "null"}});
  run({{"request_channel_list", R"("force":false)", "null"}});  // requested: nothing more
  disconnect(1);
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

}  // namespace
}  // namespace kivo_desktop::testing
