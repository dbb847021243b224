/*
 * Checks how secure-connection policies are recorded per host, looked up at a given time and
 * dropped once expired. The tests write through record, ask through lookup and then compare the
 * raw text of the "sts" document, in which all hosts share one JSON object. Every call receives
 * its time as an argument, so expiry is tested to the exact millisecond without waiting. Because
 * one document holds all hosts, a single bad entry makes each operation fail, and recording for
 * one host can remove another.
 */
#include "servers/store/database.hpp"
#include "servers/records/policies.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kivo_core::servers {
namespace {

using testing::query_int;
using testing::test_now;

// Durations are given in seconds and times in milliseconds, so 3600 recorded at this time expires
// at 1767225600000 + 3600000 = 1767229200000.
constexpr std::int64_t now = 1767225600000;  // milliseconds
constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();
const std::string unreadable = "The saved secure-connection policies are unreadable.";

class Policies : public testing::StoreTest {
 protected:
  // A failed lookup also returns nullopt, but it has already marked the test as failed, so it
  // cannot pass for a host without a policy.
  std::optional<std::uint16_t> lookup(std::string_view host, std::int64_t at) {
    auto r = store().sts_policy(host, at);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  void record(std::string_view host, std::uint16_t port, std::uint64_t duration, std::int64_t at) {
    auto r = store().set_sts_policy(host, port, duration, at);
    ASSERT_TRUE(r) << r.error();
  }
  // The placeholder is not JSON, so a missing row cannot be confused with the stored empty object
  // "{}".
  std::string sts() { return document("sts").value_or("<absent>"); }
};

TEST_F(Policies, HostsAreKeyedLowerCasedInAsciiOnly) {
  record("IRC.Example.NET", 6697, 3600, now);
  EXPECT_EQ(sts(), R"({"irc.example.net":{"port":6697,"expires_at":1767229200000}})");
  EXPECT_EQ(lookup("irc.example.net", now), 6697);
  EXPECT_EQ(lookup("IRC.EXAMPLE.NET", now), 6697);

  record("b\xC3\x84r.example", 6698, 60, now);  // "bÄr": the Ä stays as it is
  EXPECT_EQ(lookup("B\xC3\x84R.EXAMPLE", now), 6698);
  EXPECT_EQ(lookup("b\xC3\xA4r.example", now), std::nullopt) << "only A to Z change";
  // The key is a plain literal because a raw string would not turn \xC3\x84 into bytes. "b" sorts
  // before "i", so this host comes first although it was recorded second.
  EXPECT_EQ(sts(), "{\"b\xC3\x84r.example\":{\"port\":6698,\"expires_at\":1767225660000},"
                   R"("irc.example.net":{"port":6697,"expires_at":1767229200000}})")
      << "hosts in ascending byte order";
  EXPECT_EQ(lookup("other.example", now), std::nullopt);
}

TEST_F(Policies, APolicyHoldsUntilItsExpiryMillisecond) {
  record("irc.example.net", 6697, 10, now);
  // The expiry itself is already outside the policy: 10 seconds cover now up to now + 9999.
  const std::int64_t expires = now + 10'000;
  EXPECT_EQ(lookup("irc.example.net", expires - 1), 6697);
  EXPECT_EQ(lookup("irc.example.net", expires), std::nullopt);
  EXPECT_EQ(lookup("irc.example.net", expires + 1), std::nullopt);
}

TEST_F(Policies, RenewalMovesTheExpiryAndMayChangeThePort) {
  record("irc.example.net", 6697, 10, now);
  record("irc.example.net", 7000, 20, now + 5'000);
  // The new duration counts from the renewal, 5000 + 20000 = 25000 after now. The first policy
  // would have ended at now + 10000.
  EXPECT_EQ(lookup("irc.example.net", now + 24'999), 7000);
  EXPECT_EQ(sts(), R"({"irc.example.net":{"port":7000,"expires_at":1767225625000}})");
}

TEST_F(Policies, LongDurationsSaturate) {
  struct Case {
    std::uint64_t duration;
    std::int64_t at;
    std::int64_t expires;
  };
  // The maximum divided by 1000 is 9223372036854775, which times 1000 still fits; one second more
  // does not. The row at forever - 1000 reaches the maximum exactly, and the one at forever - 1001
  // stops one below it, so clamping must not start early.
  const Case cases[] = {
      {std::numeric_limits<std::uint64_t>::max(), now, forever},
      {static_cast<std::uint64_t>(forever / 1000), 0, forever / 1000 * 1000},
      {static_cast<std::uint64_t>(forever / 1000) + 1, 0, forever},  // the product overflows
      {static_cast<std::uint64_t>(forever / 1000), now, forever},    // the sum overflows
      {1, forever - 1000, forever},
      {1, forever - 1001, forever - 1},
      {1, -5000, -4000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sts_expiry(c.at, c.duration), c.expires) << c.duration << " at " << c.at;
  }
  record("irc.example.net", 6697, std::numeric_limits<std::uint64_t>::max(), now);
  EXPECT_EQ(sts(), R"({"irc.example.net":{"port":6697,"expires_at":9223372036854775807}})");
  EXPECT_EQ(lookup("irc.example.net", forever - 1), 6697);
}

TEST_F(Policies, LookupsKeepExpiredEntriesAndAnyRecordingPurgesThem) {
  record("old.example", 6697, 1, now);
  record("live.example", 6698, 3600, now);
  const std::string both = sts();
  const std::int64_t later = now + 1'000;  // old.example has just expired

  EXPECT_EQ(lookup("old.example", later), std::nullopt);
  EXPECT_EQ(lookup("live.example", later), 6698);
  EXPECT_EQ(sts(), both) << "a lookup writes nothing";

  // Withdrawing a policy that does not exist still rewrites the document without the expired.
  record("never.example", 6697, 0, later);
  // The write at this time drops old.example, whose expiry equals later, and keeps live.example.
  EXPECT_EQ(sts(), R"({"live.example":{"port":6698,"expires_at":1767229200000}})");

  record("live.example", 6698, 0, later);
  EXPECT_EQ(sts(), "{}") << "duration 0 withdraws the host's policy";
  EXPECT_EQ(lookup("live.example", later), std::nullopt);
}

TEST_F(Policies, AnUnreadableDocumentFailsEveryOperationAndStaysStored) {
  const std::string texts[] = {
      R"({"irc.example.net":{"port":6697}})",                               // no expires_at
      R"({"irc.example.net":{"expires_at":1}})",                            // no port
      R"({"a":{"port":6697,"expires_at":1,"port":6697}})",                  // a key twice
      R"({"a":{"port":70000,"expires_at":1}})",                             // port out of range
      R"({"a":{"port":6697,"expires_at":9223372036854775808}})",            // beyond i64
      R"({"a":{"port":6697,"expires_at":1.5}})",                            // not an integer
      R"({"a":{"port":-1,"expires_at":1}})",                                //
      R"({"a":null})", "[]", "null", R"({"a":{"port":6697,"expires_at":1}} x)",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    set_document("sts", text);
    // Several of these texts hold no usable entry for "a", or none at all, yet the answer is an
    // error and not "no policy".
    auto looked = store().sts_policy("a", 0);
    ASSERT_FALSE(looked);
    EXPECT_EQ(looked.error(), StoreError::invalid(unreadable));
    auto recorded = store().set_sts_policy("a", 6697, 60, 0);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), StoreError::invalid(unreadable));
    EXPECT_EQ(sts(), text) << "recording does not replace it";
  }
}

TEST_F(Policies, StoredDocumentsReadLeniently) {
  // Other keys are skipped, the positional form is accepted, a policy at 0 and port 0 read.
  set_document("sts", R"({"a":{"expires_at":9000,"note":"x","port":1},"b":[2,9000],"c":{"port":0,"expires_at":0}})");
  EXPECT_EQ(lookup("a", 8999), 1);
  EXPECT_EQ(lookup("B", 8999), 2);
  // The lookup is made at -1 because a policy expiring at 0 no longer holds at 0.
  EXPECT_EQ(lookup("c", -1), 0);
  // Recording at 0 purges "c", which expires at that moment, and rewrites "b" from its positional
  // form, port first, into the keyed one.
  record("d", 4, 1, 0);
  EXPECT_EQ(sts(), R"({"a":{"port":1,"expires_at":9000},"b":{"port":2,"expires_at":9000},)"
                   R"("d":{"port":4,"expires_at":1000}})");
}

}  // namespace
}  // namespace kivo_core::servers
