// Events that change stored rows other than new messages: redactions and bouncer networks.

#include "recorder_fixture.hpp"

namespace recorder_testing {
namespace {

kivo_core::irc::BouncerNetwork network(std::string netid, std::string name) {
  return kivo_core::irc::BouncerNetwork{std::move(netid), {{"name", std::move(name)}}};
}

// The bouncer's network rows: "netid name live|archived".
Lines networks(RecorderTest& t) {
  Lines out;
  // Ordering by id keeps the rows in the order of their insertion, so a rename or an archiving
  // does not move a line in the expected lists.
  auto stmt = t.db().prepare("SELECT netid, name, removed FROM servers WHERE parent_id=1 ORDER BY id");
  // An EXPECT, because an ASSERT cannot be used in a function that returns a value; the loop
  // therefore tests stmt again.
  EXPECT_TRUE(stmt);
  while (stmt && *stmt->step())
    out.push_back(*stmt->text(0) + " " + *stmt->text(1) + (*stmt->integer(2) != 0 ? " archived" : " live"));
  return out;
}

// Puts row 1 in place before the burst, which is the "#1" that the redaction has to report.
void stored_m1(RecorderTest& t) { ASSERT_TRUE(t.store().append_received(1, "#kivo", "bob", "old", std::nullopt, "m1")); }

// A redaction keeps the row and its id and turns the text into "message deleted". A message id
// that matches nothing gives a journal line without a row number.
const Case redactions[] = {
    {"a redaction answers the row it changed, or none", stored_m1,
     {ev::Redacted{"bob", "#kivo", "m1"}, ev::Redacted{"bob", "#kivo", "nothing"}},
     {"redacted m1 #1", "redacted nothing"},
     {"1 #kivo bob message deleted"}},
    {"a redaction reaches a message stored earlier in its burst", nullptr,
     {msg("bob", "#kivo", "oops", "m2"), ev::Redacted{"bob", "#kivo", "m2"}},
     {"message bob>#kivo oops #1 monitor", "redacted m2 #1"},
     {"1 #kivo bob message deleted"}},
};

class Redactions : public RecorderCases {};
TEST_P(Redactions, Case) { run_case(); }
INSTANTIATE_TEST_SUITE_P(Rows, Redactions, ::testing::ValuesIn(redactions), case_name);

class BouncerRows : public RecorderTest {};

TEST_F(BouncerRows, FollowTheBouncerReportsInOrderWithMessagesAround) {
  feed({msg("bob", "#kivo", "a"), ev::BouncerNetworks{{network("n1", "Libera"), network("n2", "OFTC")}},
        msg("bob", "#kivo", "b")});
  EXPECT_EQ(networks(*this), (Lines{"n1 Libera live", "n2 OFTC live"}));
  // A rename keeps the network's row, and a removed network stays as an archived row instead of
  // being deleted.
  feed({ev::BouncerNetworkChanged{network("n1", "Libera Chat")}, ev::BouncerNetworkRemoved{"n2"}});
  EXPECT_EQ(networks(*this), (Lines{"n1 Libera Chat live", "n2 OFTC archived"}));
  // Being bound to n1 archives both rows, that of n1 included.
  feed({ev::BouncerBound{"n1"}});
  EXPECT_EQ(networks(*this), (Lines{"n1 Libera Chat archived", "n2 OFTC archived"}));
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a #1 monitor", "bouncerNetworks", "message bob>#kivo b #2 monitor",
                              "bouncerNetworkChanged", "bouncerNetworkRemoved", "bouncerBound"}));
}

TEST_F(BouncerRows, AFailedStoreCallMarksOnlyItsEvent) {
  // The trigger makes each insert into servers fail while messages stay writable, so only the
  // network event is marked failed and the messages around it still get rows 1 and 2.
  ASSERT_TRUE(db().execute("CREATE TRIGGER no_networks BEFORE INSERT ON servers BEGIN SELECT RAISE(ABORT, 'no'); END;"));
  feed({msg("bob", "#kivo", "a"), ev::BouncerNetworks{{network("n1", "Libera")}}, msg("bob", "#kivo", "b")});
  EXPECT_EQ(journal(), (Lines{"message bob>#kivo a #1 monitor", "bouncerNetworks failed",
                              "message bob>#kivo b #2 monitor"}));
  EXPECT_EQ(rows(), (Lines{"1 #kivo bob a", "2 #kivo bob b"}));
}

}  // namespace
}  // namespace recorder_testing
