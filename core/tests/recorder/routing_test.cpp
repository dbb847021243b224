// Where a message is stored and how it is flagged: private conversations, echoes of the own
// lines, console lines, notices, and the mention and monitor tests.

#include "mentions/rules.hpp"
#include "recorder_fixture.hpp"

namespace recorder_testing {
namespace {

// The time is now_ms, which the expected journal lines leave out: a notice shows as "message Bob>*
// hi #1", while the time 1000 in the last case shows as "@1000".
ev::Notice notice(std::string sender, std::string text) {
  return ev::Notice{std::move(sender), std::move(text), now_ms, std::nullopt, false};
}

// The draft is saved under "Bob", the case's notice comes from "BOB" and the row is expected in
// the "bob" buffer, so the match must ignore letter case. A failing ASSERT leaves only this
// function, not the case that called it.
void draft_for_bob(RecorderTest& t) { ASSERT_TRUE(t.store().save_draft(1, "Bob", "unsent")); }

// Which buffer a message lands in, and whether it counts as the user's own.
const Case routing[] = {
    {"a channel line from another is monitored but mentions nobody", nullptr,
     {msg("bob", "#kivo", "hello all")},
     {"message bob>#kivo hello all #1 monitor"},
     {"1 #kivo bob hello all"}},
    {"a private line to the own nickname in another letter case lands in the sender's buffer", nullptr,
     {msg("Bob", "ME", "hey me")},
     {"message Bob>ME hey me #1"},
     {"1 bob Bob hey me"}},
    {"a private line from the console or nobody lands under the own nickname", nullptr,
     {msg("*", "me", "note"), msg("", "me", "blank")},
     {"message *>me note #1", "message >me blank #2"},
     {"1 me * note", "2 me  blank"}},
    {"the own echo in a channel is monitored and never a mention", nullptr,
     {msg("ME", "#kivo", "me me me")},
     {"message ME>#kivo me me me #1 monitor"},
     {"1 #kivo ME me me me"}},
    {"a console line in a channel is neither mentioned nor monitored", nullptr,
     {msg("*", "#kivo", "me was here")},
     {"message *>#kivo me was here #1"},
     {"1 #kivo * me was here"}},
    {"a line to the console buffer is neither mentioned nor monitored", nullptr,
     {msg("server", "*", "hello me")},
     {"message server>* hello me #1"},
     {"1 * server hello me"}},
    {"a notice from a stranger becomes a console message", nullptr,
     {notice("Bob", "hi")},
     {"message Bob>* hi #1"},
     {"1 * Bob hi"}},
    {"a notice from a nickname with a draft lands in that conversation", draft_for_bob,
     {notice("BOB", "hi")},
     {"message BOB>me hi #1"},
     {"1 bob BOB hi"}},
    {"a notice follows history stored earlier in the same burst", nullptr,
     {msg("carol", "me", "psst"), notice("carol", "again"), notice("dave", "who")},
     {"message carol>me psst #1", "message carol>me again #2", "message dave>* who #3"},
     {"1 carol carol psst", "2 carol carol again", "3 * dave who"}},
    {"a line without a time gets the recorder's clock", nullptr,
     {msg("bob", "#kivo", "late", std::nullopt, std::nullopt), msg("bob", "#kivo", "early", std::nullopt, 1000)},
     {"message bob>#kivo late #1 monitor", "message bob>#kivo early @1000 #2 monitor"},
     {"1 #kivo bob late", "2 #kivo bob early"}},
};

// The empty subclass gives the table its own suite name. GoogleTest builds a new fixture for each
// case, and the expected row numbers start again at 1 in each.
class Routing : public RecorderCases {};
TEST_P(Routing, Case) { run_case(); }
INSTANTIATE_TEST_SUITE_P(Messages, Routing, ::testing::ValuesIn(routing), case_name);

// The mention and monitor documents as the user set them; rules read again after each change.
class Flags : public RecorderTest {};

TEST_F(Flags, FollowTheStoredRulesAndTheirChanges) {
  kivo_core::mentions::MentionRules mention;
  // The rule word is in lower case and the first message says "KIVO", so the match must not depend
  // on letter case.
  mention.word_rules.push_back({{"kivo"}, true, {}, {}});
  ASSERT_TRUE(store().set_mention_rules(mention));
  kivo_core::mentions::MonitorRules monitor;
  // Written in another letter case than the "#quiet" of the messages, and it still has to stop
  // monitoring there.
  monitor.exclude.channels = {"#QUIET"};
  ASSERT_TRUE(store().set_monitor_rules(monitor));

  feed({msg("bob", "#kivo", "KIVO rocks"), msg("bob", "#quiet", "hi me"), msg("bob", "#kivo", "nothing"),
        msg("me", "#kivo", "kivo by me")});
  // The two flags are decided separately. Message 2 is a mention through the nickname "me"
  // although its channel is excluded from monitoring; message 4 holds the rule word but is the
  // user's own, so it is only monitored.
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo KIVO rocks #1 mention monitor", "message bob>#quiet hi me #2 mention",
                              "message bob>#kivo nothing #3 monitor", "message me>#kivo kivo by me #4 monitor"}));

  // The user edits the rules between two bursts: the next burst follows them.
  ASSERT_TRUE(store().set_mention_rules(kivo_core::mentions::MentionRules{}));
  ASSERT_TRUE(store().set_monitor_rules(kivo_core::mentions::MonitorRules{}));
  feed({msg("bob", "#kivo", "kivo again"), msg("bob", "#quiet", "quiet no more")});
  // The journal still holds the four lines of the first burst, so only the last two are compared.
  // One named copy keeps both iterators in the same container.
  const Lines all = journal();
  EXPECT_EQ(Lines(all.end() - 2, all.end()),
            (Lines{"message bob>#kivo kivo again #5 monitor", "message bob>#quiet quiet no more #6 monitor"}));
}

TEST_F(Flags, UnreadableRulesCountAsNoMatchAndTheMessageIsStillStored) {
  // The setters take rule structs, so text that does not parse has to be written by SQL. With
  // readable rules "hi me" from bob was a mention in the test above; here no flag may appear, yet
  // the row number shows that the message was stored.
  ASSERT_TRUE(db().execute("INSERT INTO settings(name, value) VALUES ('mentions', '[1'), ('channel_monitor', '{')"));
  feed({msg("bob", "#kivo", "hello me")});
  EXPECT_EQ(journal(), Lines{"message bob>#kivo hello me #1"});
}

}  // namespace
}  // namespace recorder_testing
