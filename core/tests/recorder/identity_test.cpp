// The recorder's own view of the nickname and the case mapping, which decide what is private and
// what is the user's own.

#include "recorder_fixture.hpp"

namespace recorder_testing {
namespace {

// Replaces the rfc1459 that the fixture saved for server 1. As a setup step it runs before the
// recorder starts, which then reads the new value.
void stored_ascii(RecorderTest& t) {
  ASSERT_TRUE(t.db().execute("UPDATE servers SET casemapping='ascii' WHERE id=1"));
}

// A message to the own nickname is filed under its sender and has no monitor flag; one to another
// name is filed under that folded name. Under rfc1459 "[" and "{" fold alike, so with the nickname
// "me[" a message to "ME{" goes to bob. Under ascii the same target is someone else and goes to
// "me{". The sender decides mentions too: "hi neo" from "neo" itself is none, from "me" it is one.
const Case identity[] = {
    {"brackets and braces are one nickname until the server announces ascii", nullptr,
     {ev::NicknameChanged{"me["}, msg("bob", "ME{", "hi"), ev::Casemapping{kivo_core::Casemapping::ascii},
      msg("bob", "ME{", "hi again"), msg("ME{", "#kivo", "me[ who")},
     {"nicknameChanged me[", "message bob>ME{ hi #1", "casemapping ascii", "message bob>ME{ hi again #2 monitor",
      "message ME{>#kivo me[ who #3 mention monitor"},
     {"1 bob bob hi", "2 me{ bob hi again", "3 #kivo ME{ me[ who"}},
    {"the stored case mapping applies from the start", stored_ascii,
     {ev::NicknameChanged{"me["}, msg("bob", "ME{", "hi")},
     {"nicknameChanged me[", "message bob>ME{ hi #1 monitor"},
     {"1 me{ bob hi"}},
    {"after a nickname change the new one is private and the old one another user", nullptr,
     {ev::NicknameChanged{"neo"}, msg("bob", "NEO", "psst"), msg("bob", "me", "old"), msg("me", "#kivo", "hi neo"),
      msg("neo", "#kivo", "hi neo")},
     {"nicknameChanged neo", "message bob>NEO psst #1", "message bob>me old #2 monitor",
      "message me>#kivo hi neo #3 mention monitor", "message neo>#kivo hi neo #4 monitor"},
     {"1 bob bob psst", "2 me bob old", "3 #kivo me hi neo", "4 #kivo neo hi neo"}},
};

class Identity : public RecorderCases {};
TEST_P(Identity, Case) { run_case(); }
INSTANTIATE_TEST_SUITE_P(Names, Identity, ::testing::ValuesIn(identity), case_name);

TEST_F(Identity, TheAnnouncedCaseMappingIsStoredAndFoldsTheJournalState) {
  // One feed puts a message on each side of the announcement, so the same target gets two keys:
  // "#a{" under rfc1459, then "#a[" under ascii.
  feed({msg("bob", "#A[", "before"), ev::Casemapping{kivo_core::Casemapping::ascii}, msg("bob", "#A[", "after")});
  EXPECT_EQ(kivo_testing::query_text(db(), "SELECT casemapping FROM servers WHERE id=1"), "ascii");
  EXPECT_EQ(journal_->state().casemapping, kivo_core::Casemapping::ascii);
  // The first row keeps the key it was stored under; the refolding is the store's.
  EXPECT_EQ(rows(), (Lines{"1 #a{ bob before", "2 #a[ bob after"}));
}

}  // namespace
}  // namespace recorder_testing
