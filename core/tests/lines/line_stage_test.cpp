/*
 * Checks the stage that a parsed line passes before the command handlers see it. Each feed gives
 * line_stage one line, fresh values and an emptied output; the result tells whether the line goes
 * on or was consumed, and the stage may also rewrite the line itself. The session state lasts from
 * feed to feed within a test, which is what lets a BATCH line change how later lines are treated.
 * Some cases open batches with such lines, others put pages, targets or ignore entries straight
 * into the state.
 */
#include "ignore/ignore_list.hpp"
#include "server_time.hpp"

#include "step_text.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;
using Strings = std::vector<std::string>;

namespace {

// Runs lines through the stage alone and keeps what it made of the last one.
struct Stage : ::testing::Test {
  kivo_testing::LineFixture f;
  irc::LineOutput out;
  irc::Message line;
  irc::LineValues values;
  // The same instant as 2023-11-14T22:13:20Z, which tags below spell out. Fixing it makes the age
  // of a line exact to the millisecond.
  std::int64_t now_ms = 1'700'000'000'000;

  irc::SessionState& state() { return f.state(); }

  // True when the line went on to the handlers.
  bool feed(std::string_view text) {
    auto parsed = irc::Message::parse(text);
    // Throws because ASSERT macros need a function that returns void, and feed returns bool.
    if (!parsed) throw std::runtime_error("unparsable test line");
    line = std::move(*parsed);
    // Starting from empty values shows that what is found afterwards came from this line or from
    // the state, not from the feed before.
    values = irc::LineValues{};
    values.now = irc::Clock::now();
    values.now_ms = now_ms;
    out.clear();
    return irc::line_stage(state(), line, values, out);
  }
  // Feeds lines that must all be consumed.
  void consumed(std::initializer_list<std::string_view> lines) {
    // Each feed clears the output, so steps() after this call shows the last line's steps alone.
    for (const auto l : lines) EXPECT_FALSE(feed(l)) << l;
  }
  Strings steps() const { return kivo_testing::step_texts(out); }
};

// --- per-line values --------------------------------------------------------------------------

TEST_F(Stage, ValuesFromPrefixAndTags) {
  ASSERT_TRUE(feed("@time=2023-11-14T22:13:20.000Z;msgid=abc;bot :nick!user@host PRIVMSG #c :hi"));
  EXPECT_EQ(values.sender_nick, "nick");
  EXPECT_EQ(values.source, "nick");
  EXPECT_EQ(values.user, "user");
  EXPECT_EQ(values.host, "host");
  EXPECT_EQ(values.line_time, 1'700'000'000'000);
  EXPECT_EQ(values.line_msgid, "abc");
  EXPECT_TRUE(values.has_bot_tag);
  EXPECT_FALSE(values.in_history);

  // The first tag of a key decides, even without a value; an empty msgid is none.
  ASSERT_TRUE(feed("@time;time=2023-11-14T22:13:20.000Z;msgid=;msgid=x :irc.example.net NOTICE * :hello"));
  EXPECT_EQ(values.sender_nick, "");
  EXPECT_EQ(values.source, "irc.example.net");
  EXPECT_EQ(values.user, "");
  EXPECT_EQ(values.line_time, std::nullopt);
  EXPECT_EQ(values.line_msgid, std::nullopt);
  EXPECT_FALSE(values.has_bot_tag);

  ASSERT_TRUE(feed("@time=yesterday PING :x"));
  EXPECT_EQ(values.line_time, std::nullopt);
  EXPECT_EQ(values.source, "");
}

TEST_F(Stage, ReplayedByTime) {
  struct Case {
    std::optional<std::int64_t> welcome;
    // How far the line's time lies before now_ms; a negative age is a time in the future.
    std::int64_t age_ms;
    bool replayed;
  };
  // Without a 001 time, a line counts as replayed when it is more than 60'000 ms old, so 60'000
  // itself is live. With one, what matters is whether the line is older than the 001: in the last
  // case the line is 60'001 ms old but the 001 is 1'000'000 ms old, so the line is live.
  const std::vector<Case> cases = {
      {std::nullopt, 60'000, false}, {std::nullopt, 60'001, true}, {std::nullopt, -5'000, false},
      {std::nullopt, 0, false},      {now_ms, 0, false},           {now_ms, 1, true},
      {now_ms, -1, false},           {now_ms - 1'000'000, 60'001, false},
  };
  for (const auto& c : cases) {
    state().welcome_time = c.welcome;
    const std::string time = kivo_core::server_time::format(now_ms - c.age_ms);
    ASSERT_TRUE(feed("@time=" + time + " :a!b@c PRIVMSG #c :hi"));
    EXPECT_EQ(values.replayed, c.replayed) << c.age_ms << (c.welcome ? " after a 001 time" : "");
  }
  state().welcome_time.reset();
  ASSERT_TRUE(feed(":a!b@c PRIVMSG #c :no time"));
  EXPECT_FALSE(values.replayed);
}

TEST_F(Stage, BouncerPlaybackIsReplayedWhateverItsTime) {
  // The bouncer's 001 carries the time the server first welcomed it, before everything it kept.
  state().welcome_time = now_ms - 3'600'000;
  // One minute old against a 001 time one hour old, so by its time the line would be live. The
  // open batch makes it replayed, and the same text is live again after BATCH -pb.
  const std::string kept = "@batch=pb;time=" + kivo_core::server_time::format(now_ms - 60'000) + " :al!u@h PRIVMSG #c :kept";
  ASSERT_TRUE(feed("BATCH +pb znc.in/playback #c"));  // the BATCH lines go on to their handler
  ASSERT_TRUE(feed(kept));
  EXPECT_TRUE(values.replayed);
  EXPECT_FALSE(values.in_history);  // not a chat-history page: nothing is counted
  ASSERT_TRUE(feed("BATCH -pb"));
  ASSERT_TRUE(feed(kept));
  EXPECT_FALSE(values.replayed);

  // The type is compared without regard to ASCII case; other batch types are not playback.
  ASSERT_TRUE(feed("BATCH +up ZNC.IN/PLAYBACK #c"));
  ASSERT_TRUE(feed("BATCH +other example.org/thing"));
  ASSERT_TRUE(feed("@batch=up :al!u@h PRIVMSG #c :kept"));
  EXPECT_TRUE(values.replayed);
  ASSERT_TRUE(feed("@batch=other :al!u@h PRIVMSG #c :live"));
  EXPECT_FALSE(values.replayed);
  ASSERT_TRUE(feed("BATCH -up"));

  // At most 100 open playback batches are kept; lines of one beyond them go by their time.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(feed("BATCH +p" + std::to_string(i) + " znc.in/playback #c"));
  // pb and up were closed above and the type of other is not playback, so the 100 places go to p0
  // through p99. The refused p100 opening still goes on to its handler.
  EXPECT_EQ(state().batches.playback.size(), 100u);
  ASSERT_TRUE(feed("@batch=p100 :al!u@h PRIVMSG #c :unknown"));
  EXPECT_FALSE(values.replayed);
  ASSERT_TRUE(feed("@batch=p99 :al!u@h PRIVMSG #c :kept"));
  EXPECT_TRUE(values.replayed);
}

// --- multiline --------------------------------------------------------------------------------

TEST_F(Stage, MultilineReassembly) {
  struct Case {
    std::vector<std::string> lines;  // between the opening and the closing BATCH line
    std::string command, text;
  };
  // Lines are joined with a line feed unless the later one has the concat tag; on the first line
  // that tag changes nothing. The NOTICE in the fourth case makes the whole result a NOTICE, even
  // with a PRIVMSG after it. In the last case the TOPIC adds no text and the empty final line
  // still adds its separator.
  const std::vector<Case> cases = {
      {{"@batch=m :al!u@h PRIVMSG #c :a", "@batch=m :al!u@h PRIVMSG #c :b"}, "PRIVMSG", "a\nb"},
      {{"@batch=m :al!u@h PRIVMSG #c :a", "@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :b"}, "PRIVMSG", "ab"},
      {{"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :a", "@batch=m :al!u@h PRIVMSG #c :b"}, "PRIVMSG", "a\nb"},
      {{"@batch=m :al!u@h PRIVMSG #c :a", "@batch=m :al!u@h NOTICE #c :b", "@batch=m :al!u@h PRIVMSG #c :c"},
       "NOTICE",
       "a\nb\nc"},
      // Other commands are swallowed; the lines' own targets are not compared.
      {{"@batch=m :al!u@h TOPIC #c :x", "@batch=m :zed!u@h PRIVMSG #other :a", "@batch=m :al!u@h PRIVMSG #c :"},
       "PRIVMSG",
       "a\n"},
  };
  for (const auto& c : cases) {
    consumed({"@time=2023-11-14T22:13:20.000Z;msgid=m1;bot :al!u@h BATCH +m draft/multiline #c"});
    for (const auto& l : c.lines) EXPECT_FALSE(feed(l)) << l;
    // The closing line carries another prefix and time, so the checks below can tell that the
    // result takes its values from the opening line kept in the state.
    ASSERT_TRUE(feed("@time=2000-01-01T00:00:00.000Z :irc.example.net BATCH -m"));
    EXPECT_EQ(line.command(), c.command);
    ASSERT_EQ(line.params().size(), 2u);
    EXPECT_EQ(line.param(0), "#c");
    EXPECT_EQ(line.param(1), c.text);
    // The parsed command value has to change along with the command text, or code that asks is()
    // would disagree with code that reads command().
    EXPECT_TRUE(line.is(c.command == "NOTICE" ? irc::Command::NOTICE : irc::Command::PRIVMSG));
    // Prefix and tags of the opening line.
    EXPECT_EQ(values.sender_nick, "al");
    EXPECT_EQ(values.source, "al");
    EXPECT_EQ(values.host, "h");
    EXPECT_EQ(values.line_time, 1'700'000'000'000);
    EXPECT_EQ(values.line_msgid, "m1");
    EXPECT_TRUE(state().batches.multiline.empty());
  }
}

TEST_F(Stage, MultilineWithoutLinesEndsSilently) {
  consumed({":al!u@h BATCH +m draft/multiline #c", ":al!u@h BATCH -m"});
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(state().batches.multiline.empty());
  // The type is matched without regard to case; a batch without a target is not tracked.
  consumed({"BATCH +m DRAFT/Multiline #c"});
  EXPECT_TRUE(feed("BATCH +n draft/multiline"));
  EXPECT_EQ(state().batches.multiline.size(), 1u);
  // A closing line of an unknown batch goes on unchanged.
  EXPECT_TRUE(feed("BATCH -zzz"));
  EXPECT_EQ(line.param(0), "-zzz");
}

TEST_F(Stage, MultilineOverflow) {
  consumed({":al!u@h BATCH +m draft/multiline #c"});
  const std::string chunk(8000, 'x');
  for (int i = 0; i < 8; ++i) consumed({"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :" + chunk});
  consumed({"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :" + std::string(1535, 'y')});
  // 8 * 8000 + 1535 = 65535 bytes, with no separators because each line has the concat tag.
  EXPECT_EQ(state().batches.multiline.at("m").text.size(), 65535u);
  EXPECT_FALSE(state().batches.multiline.at("m").overflowed);
  consumed({"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :z"});
  EXPECT_TRUE(state().batches.multiline.at("m").overflowed);
  // Later lines are dropped, even short ones.
  consumed({"@batch=m :al!u@h NOTICE #c :"});
  consumed({"@batch=m :al!u@h PRIVMSG #c :w"});
  ASSERT_TRUE(feed("BATCH -m"));
  // The NOTICE that arrived after the overflow was consumed without turning the result into a
  // NOTICE.
  EXPECT_TRUE(line.is(irc::Command::PRIVMSG));
  EXPECT_EQ(line.param(1).size(), 65535u);
  EXPECT_EQ(line.param(1).back(), 'y');
}

TEST_F(Stage, MultilineSeparatorMayReachTheLimit) {
  consumed({"BATCH +m draft/multiline #c"});
  consumed({"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :" + std::string(8000, 'x')});
  for (int i = 0; i < 7; ++i) consumed({"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :" + std::string(8000, 'x')});
  consumed({"@batch=m;draft/multiline-concat :al!u@h PRIVMSG #c :" + std::string(1534, 'x')});
  // 65534 bytes: one more byte after a line feed makes 65536.
  consumed({"@batch=m :al!u@h PRIVMSG #c :y"});
  EXPECT_FALSE(state().batches.multiline.at("m").overflowed);
  // 65534 bytes plus the line feed and y. The overflow case refused a concatenated z that would
  // have made the same size, so the separator does not count against the limit.
  EXPECT_EQ(state().batches.multiline.at("m").text.size(), 65536u);
}

TEST_F(Stage, NinthMultilineAndNestedMultilineAreNotTracked) {
  for (int i = 0; i < 8; ++i) consumed({"BATCH +m" + std::to_string(i) + " draft/multiline #c"});
  EXPECT_TRUE(feed("BATCH +m8 draft/multiline #c"));
  EXPECT_TRUE(feed("@batch=m8 :al!u@h PRIVMSG #c :separate"));
  EXPECT_EQ(line.param(1), "separate");
  EXPECT_TRUE(feed("BATCH -m8"));
  // Reopening a tracked reference while all eight are open is refused as well.
  EXPECT_TRUE(feed("BATCH +m0 draft/multiline #d"));
  EXPECT_EQ(state().batches.multiline.at("m0").target, "#c");

  // Frees all eight places; otherwise +inner could be refused for lack of room and not for its
  // batch tag.
  state().batches.multiline.clear();
  EXPECT_TRUE(feed("@batch=outer BATCH +inner draft/multiline #c"));
  EXPECT_TRUE(state().batches.multiline.empty());
  // A batch tag without a value is no batch.
  consumed({"@batch BATCH +free draft/multiline #c"});
}

// --- TARGETS ----------------------------------------------------------------------------------

TEST_F(Stage, TargetsAreCollected) {
  state().batches.targets = irc::TargetsBatch{"t", {}};
  consumed({
      "@batch=t :srv CHATHISTORY TARGETS alice 2023-11-14T22:13:20.000Z",
      "@batch=t :srv chathistory targets #chan bad-time",
      "@batch=t :srv CHATHISTORY TARGETS bob",                // two parameters
      "@batch=t :srv CHATHISTORY LATEST bob x",               // not TARGETS
      "@batch=t :al!u@h PRIVMSG me :not a target line",       // consumed all the same
  });
  EXPECT_TRUE(steps().empty());
  const auto& got = state().batches.targets->targets;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::optional<std::int64_t>>{"alice", 1'700'000'000'000}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::optional<std::int64_t>>{"#chan", std::nullopt}));

  // 998 more targets on top of the 2 above reach the limit of 1000. The one after that is consumed
  // and not stored.
  for (int i = 2; i < 1000; ++i) consumed({"@batch=t CHATHISTORY TARGETS n" + std::to_string(i) + " x"});
  EXPECT_EQ(got.size(), 1000u);
  consumed({"@batch=t CHATHISTORY TARGETS last x"});
  EXPECT_EQ(got.size(), 1000u);
  // Other batches go on.
  EXPECT_TRUE(feed("@batch=u CHATHISTORY TARGETS other x"));
}

// --- chat-history pages -----------------------------------------------------------------------

TEST_F(Stage, PrivatePageRewritesOldNicknames) {
  state().batches.history_pages["h"] = irc::HistoryPage{std::nullopt, "alice", std::nullopt, 0};
  ASSERT_TRUE(feed("@batch=h;time=2023-11-14T22:13:20.000Z;msgid=a1 :alice!u@h PRIVMSG OldMe :hello"));
  // OldMe is neither the page's alice nor the current nickname, so it is taken for an earlier own
  // nickname and becomes me. ALICE below matches the page regardless of case and keeps its
  // spelling.
  EXPECT_EQ(line.param(0), "me");
  EXPECT_EQ(line.param(1), "hello");
  EXPECT_EQ(values.sender_nick, "alice");
  EXPECT_EQ(values.host, "h");
  EXPECT_EQ(values.line_msgid, "a1");
  EXPECT_TRUE(values.in_history);
  // The time tag equals now_ms, an age of 0, so being inside the page is what marks the line as
  // replayed.
  EXPECT_TRUE(values.replayed);

  ASSERT_TRUE(feed("@batch=h;time=2023-11-14T22:13:19.000Z :me!u@h PRIVMSG ALICE :hi"));
  EXPECT_EQ(line.param(0), "ALICE");

  const auto& page = state().batches.history_pages.at("h");
  EXPECT_EQ(page.count, 2u);
  EXPECT_EQ(page.newest, 1'700'000'000'000);  // the later of the two
  EXPECT_EQ(page.last_msgid, std::nullopt);   // the last message had none

  // A channel page keeps every target.
  state().batches.history_pages["c"] = irc::HistoryPage{std::nullopt, "#chan", std::nullopt, 0};
  ASSERT_TRUE(feed("@batch=c;msgid=z :al!u@h PRIVMSG #other :x"));
  EXPECT_EQ(line.param(0), "#other");
  EXPECT_EQ(state().batches.history_pages.at("c").last_msgid, "z");
}

TEST_F(Stage, PageCountsAndConsumes) {
  state().batches.history_pages["h"] = irc::HistoryPage{std::nullopt, "#chan", std::nullopt, 0};
  struct Case {
    std::string line;
    bool goes_on;
    std::uint64_t count;  // after the line
  };
  // A PRIVMSG or NOTICE counts even when it is consumed, as the VERSION and PING lines are; JOIN
  // and TOPIC are consumed uncounted. The counts build up over one page. The ACTION literal is
  // split so that its A and C are not read as part of the hex escape.
  const std::vector<Case> cases = {
      {"@batch=h :al!u@h PRIVMSG #chan :\x01VERSION\x01", false, 1},
      {"@batch=h :al!u@h PRIVMSG #chan :\x01""ACTION waves\x01", true, 2},
      {"@batch=h :al!u@h NOTICE #chan :\x01PING 1\x01", false, 3},
      {"@batch=h :al!u@h JOIN #chan", false, 3},
      {"@batch=h :al!u@h TOPIC #chan :t", false, 3},
      {"@batch=h :al!u@h NOTICE #chan :plain", true, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed(c.line), c.goes_on) << c.line;
    EXPECT_EQ(state().batches.history_pages.at("h").count, c.count) << c.line;
    EXPECT_TRUE(steps().empty());
  }
}

TEST_F(Stage, NestedBatchesInsideAPage) {
  state().batches.history_pages["h"] = irc::HistoryPage{std::nullopt, "#chan", std::nullopt, 0};
  consumed({"@batch=h BATCH +n1 something", "@batch=n1 BATCH +n2 deeper"});
  // n2 lies in n1 and n1 in h, so the stage has to follow the nesting up to the page, where the
  // message is counted.
  ASSERT_TRUE(feed("@batch=n2 :al!u@h PRIVMSG #chan :deep"));
  EXPECT_TRUE(values.in_history);
  EXPECT_EQ(state().batches.history_pages.at("h").count, 1u);
  consumed({"@batch=n1 BATCH -n2", "@batch=h BATCH -n1"});
  EXPECT_TRUE(state().batches.nested.empty());
  ASSERT_TRUE(feed("@batch=n2 :al!u@h PRIVMSG #chan :live"));
  EXPECT_FALSE(values.in_history);

  // At most 100 nested references; beyond that the batch's lines are live.
  for (int i = 0; i < 101; ++i) consumed({"@batch=h BATCH +x" + std::to_string(i) + " t"});
  // x0 to x99 fill the 100 places. The opening of x100 is consumed like the others but not
  // remembered.
  EXPECT_EQ(state().batches.nested.size(), 100u);
  ASSERT_TRUE(feed("@batch=x100 :al!u@h PRIVMSG #chan :live"));
  EXPECT_FALSE(values.in_history);
  ASSERT_TRUE(feed("@batch=x99 :al!u@h PRIVMSG #chan :old"));
  EXPECT_TRUE(values.in_history);
}

TEST_F(Stage, MultilineInsideAPageArrivesAsSeparateLines) {
  state().batches.history_pages["h"] = irc::HistoryPage{std::nullopt, "#chan", std::nullopt, 0};
  consumed({"@batch=h BATCH +m draft/multiline #chan"});
  // Inside a page a multiline batch is not collected for joining. Its reference still leads to
  // page h, so the line below goes on by itself and raises the page's count.
  EXPECT_TRUE(state().batches.multiline.empty());
  ASSERT_TRUE(feed("@batch=m :al!u@h PRIVMSG #chan :one"));
  EXPECT_TRUE(values.replayed);
  EXPECT_EQ(state().batches.history_pages.at("h").count, 1u);
}

// --- ignore list, typing, bots ----------------------------------------------------------------

TEST_F(Stage, IgnoredSendersAreDropped) {
  state().ignores = std::make_shared<kivo_core::IgnoreList>();
  // bob is ignored in #chan alone; eve, with an empty channel, is ignored everywhere, private
  // messages included.
  state().ignores->set({{"bob", "#chan"}, {"eve", ""}});
  struct Case {
    std::string line;
    bool goes_on;
  };
  const std::vector<Case> cases = {
      {":bob!u@h PRIVMSG #chan :hi", false},
      {":BOB!u@h PRIVMSG @#CHAN :hi", false},  // a STATUSMSG prefix in front
      {":bob!u@h NOTICE +#chan :hi", false},
      {":bob!u@h PRIVMSG #other :hi", true},
      {":bob!u@h PRIVMSG me :hi", true},
      {":eve!u@h PRIVMSG me :hi", false},
      {":eve!u@h NOTICE #any :hi", false},
      {":eve!u@h JOIN #any", true},  // only messages are dropped
      {":irc.example.net NOTICE me :a server", true},
      {"@time=2000-01-01T00:00:00.000Z :eve!u@h PRIVMSG me :replayed", false},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.line), c.goes_on) << c.line;
}

TEST_F(Stage, MessagesClearTypingState) {
  const auto now = irc::Clock::now();
  // Keys are the lower-case nickname and target. Bob in #Chan therefore clears the first entry and
  // leaves the one for me, and the TOPIC clears nothing, since it is not a message.
  state().typing_received[{"bob", "#chan"}] = {irc::Typing::active, now};
  state().typing_received[{"bob", "me"}] = {irc::Typing::active, now};
  ASSERT_TRUE(feed(":Bob!u@h PRIVMSG #Chan :done typing"));
  EXPECT_EQ(state().typing_received.count({"bob", "#chan"}), 0u);
  EXPECT_EQ(state().typing_received.count({"bob", "me"}), 1u);
  EXPECT_TRUE(steps().empty());
  ASSERT_TRUE(feed(":bob!u@h TOPIC me :not a message"));
  EXPECT_EQ(state().typing_received.count({"bob", "me"}), 1u);
  ASSERT_TRUE(feed(":bob!u@h NOTICE me :x"));
  EXPECT_TRUE(state().typing_received.empty());
}

TEST_F(Stage, BotTagReportsOnce) {
  ASSERT_TRUE(feed("@bot :Robo!u@h PRIVMSG #c :beep"));
  ASSERT_EQ(out.steps().size(), 1u);
  irc::MemberUpdate update;
  update.nickname = "Robo";
  update.bot = true;
  EXPECT_EQ(std::get<irc::Event>(out.steps()[0]), irc::Event(irc::events::MemberUpdates{{update}}));
  // Same nickname in another case, and a tag with a value: both count as the Robo already
  // reported.
  ASSERT_TRUE(feed("@bot=1 :robo!u@h PRIVMSG #c :beep"));
  EXPECT_TRUE(steps().empty());

  // A JOIN adds the nickname silently; later tagged lines send nothing.
  ASSERT_TRUE(feed("@bot :helper!u@h JOIN #c"));
  EXPECT_TRUE(steps().empty());
  ASSERT_TRUE(feed("@bot :helper!u@h PRIVMSG #c :hi"));
  EXPECT_TRUE(steps().empty());

  // Inside a history page: nothing, and nothing remembered.
  state().batches.history_pages["h"] = irc::HistoryPage{std::nullopt, "#c", std::nullopt, 0};
  ASSERT_TRUE(feed("@batch=h;bot :old!u@h PRIVMSG #c :hi"));
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(state().bot_nicks.count("old"), 0u);
  // Server prefixes are no bots.
  ASSERT_TRUE(feed("@bot :irc.example.net NOTICE * :x"));
  EXPECT_TRUE(steps().empty());
}

TEST_F(Stage, BotNicknamesAreBounded) {
  // Fills the set directly up to its limit. After that, late is reported but not remembered, while
  // b5, already in the set, stays quiet.
  for (int i = 0; i < 100000; ++i) state().bot_nicks.insert("b" + std::to_string(i));
  ASSERT_TRUE(feed("@bot :late!u@h PRIVMSG #c :x"));
  EXPECT_EQ(steps().size(), 1u);  // still reported
  EXPECT_EQ(state().bot_nicks.size(), 100000u);
  EXPECT_EQ(state().bot_nicks.count("late"), 0u);
  ASSERT_TRUE(feed("@bot :b5!u@h PRIVMSG #c :x"));
  EXPECT_TRUE(steps().empty());
}

TEST_F(Stage, ServerLinesPass) {
  EXPECT_TRUE(feed(":irc.example.net 376 me :End of MOTD"));
  EXPECT_TRUE(feed(":irc.example.net 422 me :No MOTD"));
  EXPECT_TRUE(steps().empty());
  // A BATCH line with no reference, an empty one, or one without + or - in front still goes on to
  // the handlers.
  EXPECT_TRUE(feed("BATCH"));
  EXPECT_TRUE(feed("BATCH :"));
  EXPECT_TRUE(feed("BATCH x"));
}

}  // namespace
