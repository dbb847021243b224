// The system lines an event leaves in conversation history: each follows its event in the
// journal, is stored with its own id, and passes the show switches and the ignore list.

#include "recorder_fixture.hpp"

namespace recorder_testing {
namespace {

// The arrows must stay defined above the table: lines is a namespace-scope array built from them,
// and such objects are initialized in the order they appear in the file.
const std::string in = "\u2192 ";
// Starts the line of a quit, a leave or a kick; a rename line has no arrow at all.
const std::string out = "\u2190 ";

// Gives a channel its member list. A quit or a rename names no channel, so its lines go to the
// channels whose list holds that nickname: with bob listed in #a and #b, one quit can leave two
// lines.
ev::Members members(std::string channel, std::vector<std::string> nicknames) {
  ev::Members m{std::move(channel), {}};
  for (auto& n : nicknames) m.members.push_back(member(std::move(n)));
  return m;
}

// Builds the setup step of a case that changes some switches. It edits a copy of the current
// settings and sets that back, so a switch the case doesn't name keeps its value. run_case calls
// it before feed starts the recorder.
template <class F>
std::function<void(RecorderTest&)> with_settings(F change) {
  // Captured by value, since the step runs long after the table was built.
  return [change](RecorderTest& t) {
    kivo_core::GeneralSettings g = t.general();
    change(g);
    t.set_general(g);
  };
}

// Setup step that adds an ignore on server 1, the server the fixture records. An empty channel
// makes the ignore hold in every channel. A failed assertion leaves only this lambda, so the case
// would still go on to feed its events.
std::function<void(RecorderTest&)> ignoring(std::string nick, std::string channel) {
  return [nick, channel](RecorderTest& t) { ASSERT_TRUE(t.store().add_ignore(1, nick, channel)); };
}

// Each row gives a name, a setup step or nullptr, the events, the journal that must result and the
// stored rows. A system line has the sender "*" and shows up twice: in the journal with "#id"
// after its event, and in the rows with the same id in front. Console lines have "*" as their
// target too. Empty rows mean that nothing at all was stored.
const Case lines[] = {
    {"a join shows its line after the event", nullptr,
     {ev::Joined{"#kivo"}, ev::MemberJoined{"#kivo", member("carol")}},
     {"joined", "memberJoined carol #kivo", "message *>#kivo " + in + "carol has joined #kivo #1"},
     {"1 #kivo * " + in + "carol has joined #kivo"}},
    {"with showJoin off the join is published without its line",
     with_settings([](kivo_core::GeneralSettings& g) { g.showJoin = false; }),
     {ev::Joined{"#kivo"}, ev::MemberJoined{"#kivo", member("carol")}},
     {"joined", "memberJoined carol #kivo"},
     {}},
    {"with showQuit and showKick off the own kick still has its line",
     with_settings([](kivo_core::GeneralSettings& g) {
       // Both switches matter here: showQuit hides bob's line and showKick the one for
       // MemberKicked, though it names "me". The line that remains comes from Kicked, the event
       // for the user's own removal.
       g.showQuit = false;
       g.showKick = false;
     }),
     {ev::Joined{"#kivo"}, members("#kivo", {"me", "bob"}), ev::MemberQuit{"bob", "bye", {}},
      ev::MemberKicked{"#kivo", "me", "op", ""}, ev::Kicked{"#kivo", "op", "out"}},
     {"joined", "members", "memberQuit", "memberKicked", "kicked",
      "message *>#kivo " + out + "You were kicked from #kivo by op (out) #1"},
     {"1 #kivo * " + out + "You were kicked from #kivo by op (out)"}},
    {"an ignore bound to one channel hides the join there only", ignoring("BOB", "#KIVO"),
     {ev::Joined{"#kivo"}, ev::Joined{"#other"}, ev::MemberJoined{"#kivo", member("bob")},
      ev::MemberJoined{"#other", member("bob")}},
     {"joined", "joined", "memberJoined bob #kivo", "memberJoined bob #other",
      "message *>#other " + in + "bob has joined #other #1"},
     {"1 #other * " + in + "bob has joined #other"}},
    {"an ignore bound to one channel hides one line of a quit listed in two", ignoring("bob", "#a"),
     {ev::Joined{"#a"}, ev::Joined{"#b"}, members("#a", {"me", "bob"}), members("#b", {"me", "bob"}),
      ev::MemberQuit{"bob", "", {}}},
     {"joined", "joined", "members", "members", "memberQuit", "message *>#b " + out + "bob has quit #1"},
     {"1 #b * " + out + "bob has quit"}},
    {"an ignore for every channel hides every line of that nickname", ignoring("bob", ""),
     {ev::Joined{"#a"}, members("#a", {"me", "bob", "carol"}), ev::MemberQuit{"bob", "", {}},
      ev::MemberLeft{"#a", "carol", ""}},
     {"joined", "members", "memberQuit", "memberLeft", "message *>#a " + out + "carol has left #a #1"},
     {"1 #a * " + out + "carol has left #a"}},
    {"renames follow showNickChange, the own rename always shows",
     with_settings([](kivo_core::GeneralSettings& g) { g.showNickChange = false; }),
     {ev::Joined{"#a"}, members("#a", {"me", "bob"}), ev::MemberRenamed{"bob", "rob", {}},
      ev::NicknameChanged{"me_"}},
     {"joined", "members", "memberRenamed", "nicknameChanged me_", "message *>#a me is now known as me_ #1"},
     {"1 #a * me is now known as me_"}},
    {"reconnecting and disconnected store a console line, a lost connection none", nullptr,
     {ev::Reconnecting{"EOF", 1, 5}, ev::ConnectionLost{"gone"}, ev::Disconnected{"Disconnected."}},
     {"reconnecting", "message *>* Connection lost (EOF); reconnecting in 5 s, attempt 1. #1", "connectionLost",
      "disconnected Disconnected.", "message *>* Disconnected. #2"},
     {"1 * * Connection lost (EOF); reconnecting in 5 s, attempt 1.", "2 * * Disconnected."}},
    {"lines of one event are published in order, each after the one before", nullptr,
     {ev::Joined{"#a"}, ev::Joined{"#b"}, members("#a", {"me"}), members("#b", {"me"}), ev::NicknameChanged{"me2"},
      msg("bob", "#a", "hi")},
     {"joined", "joined", "members", "members", "nicknameChanged me2", "message *>#a me is now known as me2 #1",
      "message *>#b me is now known as me2 #2", "message bob>#a hi #3 monitor"},
     {"1 #a * me is now known as me2", "2 #b * me is now known as me2", "3 #a bob hi"}},
};

// Serves the table and the two burst tests below, which use the plain fixture and must not call
// run_case, as they have no parameter.
class HistoryLines : public RecorderCases {
 protected:
  void lines_see_the_state_each_event_found();
};
TEST_P(HistoryLines, Case) { run_case(); }
// Makes one test per row. case_name turns punctuation and spaces into underscores, so two names
// that differ only there would collide.
INSTANTIATE_TEST_SUITE_P(Events, HistoryLines, ::testing::ValuesIn(lines), case_name);

// The lines are computed on the state before their event: the quitting member is still listed,
// the renamed member has the old name.
void HistoryLines::lines_see_the_state_each_event_found() {
  // Only "me" is listed at first, so each later member comes from a join in the loop.
  std::vector<Event> events = {ev::Joined{"#a"}, members("#a", {"me"})};
  // Twenty rounds of three events, with the two above, make 62, well below the 255 that feed can
  // queue.
  for (int i = 0; i < 20; ++i) {
    const std::string n = "u" + std::to_string(i);
    events.push_back(ev::MemberJoined{"#a", member(n)});
    // The quit that follows uses the new name, so it finds its member only if this rename was
    // applied first.
    events.push_back(ev::MemberRenamed{n, n + "x", {}});
    events.push_back(ev::MemberQuit{n + "x", "", {}});
  }
  feed(events);
  const Lines stored = rows();
  // Three lines for each of 20 rounds; Joined and Members leave none. Stops here on a mismatch,
  // before the indexing below.
  ASSERT_EQ(stored.size(), 60U);
  // The last round has i = 19, so its first line has id 19 * 3 + 1 = 58, at index 57.
  EXPECT_EQ(stored[57], "58 #a * " + in + "u19 has joined #a");
  EXPECT_EQ(stored[58], "59 #a * u19 is now known as u19x");
  EXPECT_EQ(stored[59], "60 #a * " + out + "u19x has quit");
  // Each quit removed its member, which leaves "me".
  EXPECT_EQ(journal_->state().channels.at(0).members.size(), 1U);
}

TEST_F(HistoryLines, LinesInsideOneBurstSeeTheStateEachEventFound) { lines_see_the_state_each_event_found(); }

// One event per burst, all queued at once: while one burst is stored the one before it is
// published, yet a burst whose lines read the state finds every earlier burst applied.
TEST_F(HistoryLines, ABurstThatReadsTheStateSeesEveryEarlierBurst) {
  // Has to come before the first feed, because start copies limits_ into the recorder's runtime.
  limits_.events = 1;
  lines_see_the_state_each_event_found();
}

}  // namespace
}  // namespace recorder_testing
