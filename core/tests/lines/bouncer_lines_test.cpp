// A session's bouncer network lines: who manages networks, the listing request and batch,
// notifications, request answers and the network announced by the server.
#include "irc/session/lines/bouncer_lines.hpp"
#include "irc/session/registration.hpp"

#include "step_text.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;
using Texts = std::vector<std::string>;

namespace {

// One constant serves as the acknowledged capability in BouncerStart and as the batch type in the
// BATCH lines below.
const std::string kCap(irc::bouncer_networks_cap);

// Sets awaiting_netid directly instead of going through start_bouncer_networks, so each test
// starts as a session that manages networks. Tests that need the opposite create a second
// LineFixture, usually called bound, and leave its flag alone.
struct BouncerLines : ::testing::Test {
  kivo_testing::LineFixture f;
  BouncerLines() { f.state().awaiting_netid = true; }

  // The steps come back as text: events as JSON, outgoing lines after "write" and server console
  // messages after "sys *". An empty Texts means the line had no visible effect.
  Texts feed(std::string_view line) { return kivo_testing::step_texts(f.feed(line)); }
  // Feeds the lines in order and answers the steps of the last one.
  Texts feed_all(const std::vector<std::string>& lines) {
    // Steps of the earlier lines are overwritten, so a caller that cares about them has to use
    // feed line by line.
    Texts last;
    for (const auto& line : lines) last = feed(line);
    return last;
  }
};

// For netid 2 this gives "@batch=b1 :bnc BOUNCER NETWORK 2 name=n2;host=h". The batch tag decides
// whether the line joins an open listing or counts as a notification.
std::string network_line(int netid, std::string_view batch = "b1") {
  return "@batch=" + std::string(batch) + " :bnc BOUNCER NETWORK " + std::to_string(netid) + " name=n" +
         std::to_string(netid) + ";host=h";
}

// Must stay in step with network_line: same name and host for a netid. The line sends name before
// host, while the JSON is expected with host first, so the output order does not follow the order
// of sending.
std::string network_json(int netid) {
  return R"({"netid":")" + std::to_string(netid) + R"(","attributes":{"host":"h","name":"n)" + std::to_string(netid) +
         R"("}})";
}

TEST(BouncerStart, WhoManagesNetworks) {
  struct Case {
    bool acknowledged;
    bool configured;
    std::string_view username;
    bool awaiting;
    std::optional<std::string> bound;
  };
  // The network is the text between "/" and "@": "user/net@client" binds to "net", while
  // "user/@client" has an empty one and counts as naming none. With configured set, or without the
  // capability, neither result is set, even when the username names a network.
  const std::vector<Case> cases = {
      {true, false, "user", true, std::nullopt},
      {true, false, "user/net@client", false, "net"},
      {true, false, "user/@client", true, std::nullopt},
      {true, true, "user", false, std::nullopt},
      {true, true, "user/net@client", false, std::nullopt},
      {false, false, "user/net@client", false, std::nullopt},
      {false, false, "user", false, std::nullopt},
  };
  for (const auto& c : cases) {
    kivo_testing::LineFixture f;
    if (c.acknowledged) f.state().acknowledged = {"batch", kCap};
    // Both outcomes are read from the session state. In the table they exclude each other: a bound
    // network goes with awaiting_netid being false.
    irc::start_bouncer_networks(f.state(), c.configured, c.username);
    EXPECT_EQ(f.state().awaiting_netid, c.awaiting) << c.username << " " << c.acknowledged << c.configured;
    EXPECT_EQ(f.state().bound_network, c.bound) << c.username << " " << c.acknowledged << c.configured;
  }
}

TEST_F(BouncerLines, ListingRequestedOnceAtTheEndOfTheMotd) {
  // Numeric 376 triggers the request. The same line fed again gives nothing, because
  // network_listing_requested stays set after the first.
  EXPECT_EQ(feed(":srv 376 me :End of MOTD"), Texts{"write BOUNCER LISTNETWORKS"});
  EXPECT_EQ(feed(":srv 376 me :End of MOTD"), Texts{});
  EXPECT_TRUE(f.state().network_listing_requested);

  kivo_testing::LineFixture bound;  // a session that does not manage networks never asks
  EXPECT_EQ(kivo_testing::step_texts(bound.feed(":srv 376 me :End of MOTD")), Texts{});
  EXPECT_FALSE(bound.state().network_listing_requested);
}

TEST_F(BouncerLines, ListingBatchCollectsNetworksOnly) {
  // Lines inside the batch yield no steps of their own; the single event comes when the batch
  // closes.
  EXPECT_EQ(feed("BATCH +b1 " + kCap), Texts{});
  EXPECT_EQ(feed(network_line(2)), Texts{});
  EXPECT_EQ(feed("@batch=b1 :bnc BOUNCER NETWORK 3 *"), Texts{});        // removals are dropped
  EXPECT_EQ(feed("@batch=b1 :bnc BOUNCER NETWORK 4 a b"), Texts{});      // malformed
  EXPECT_EQ(feed("@batch=b1 :bob!u@h PRIVMSG me :hello"), Texts{});      // consumed unseen
  EXPECT_EQ(feed("@batch=b1 :bnc BOUNCER ADDNETWORK 5"), Texts{});       // not an answer inside
  // Command words match in lower case too. Network 1 arrives after network 2, and the event below
  // keeps that order of arrival instead of sorting by netid.
  EXPECT_EQ(feed("@batch=b1 :bnc bouncer network 1 name=n1;host=h"), Texts{});
  EXPECT_EQ(feed("BATCH -b1"), (Texts{R"({"type":"bouncerNetworks","networks":[)" + network_json(2) + "," +
                                      network_json(1) + "]}"}));
  // Closing empties the optional, which lets the next opening start a fresh listing.
  EXPECT_FALSE(f.state().batches.networks);
  // The batch type is compared without regard to case; an empty listing is still reported.
  std::string upper = kCap;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(feed_all({"BATCH +b2 " + upper, "BATCH -b2"}), Texts{R"({"type":"bouncerNetworks","networks":[]})"});
}

TEST_F(BouncerLines, OtherBatchesAndReferencesAreNotTheListing) {
  // The whole batch type has to match; one that merely begins with the capability name opens no
  // listing.
  EXPECT_EQ(feed("BATCH +b1 " + kCap + "-notify"), Texts{});
  EXPECT_FALSE(f.state().batches.networks);
  EXPECT_EQ(feed("BATCH +b1 " + kCap), Texts{});
  EXPECT_EQ(feed("BATCH -B1"), Texts{});  // references are compared exactly
  EXPECT_TRUE(f.state().batches.networks);
  // A second opening replaces the first with its networks.
  EXPECT_EQ(feed(network_line(1)), Texts{});
  EXPECT_EQ(feed("BATCH +b2 " + kCap), Texts{});
  EXPECT_EQ(feed(network_line(2, "b2")), Texts{});
  // The old reference no longer collects: its line is a notification like any other.
  EXPECT_EQ(feed(network_line(3)), Texts{R"({"type":"bouncerNetworkChanged","network":)" + network_json(3) + "}"});
  // Network 1 was collected under b1 and went away with it, and network 3 was already reported as
  // a change, which leaves network 2 alone.
  EXPECT_EQ(feed("BATCH -b2"), (Texts{R"({"type":"bouncerNetworks","networks":[)" + network_json(2) + "]}"}));

  kivo_testing::LineFixture bound;  // not managing networks: no listing batch opens
  EXPECT_EQ(kivo_testing::step_texts(bound.feed("BATCH +b1 " + kCap)), Texts{});
  EXPECT_FALSE(bound.state().batches.networks);
}

// Up to 1000 networks come as one listing event. Beyond that the listing is given up, and the
// first 1000 are sent as separate change events when the batch closes.
TEST_F(BouncerLines, ListingOverTheCapReportsItsFirstThousandOneByOne) {
  struct Case {
    int networks;
    std::size_t changed;
    bool listing;
  };
  // 1000 and 1001 sit on either side of the limit. The larger counts show that the number of
  // events stays at 1000 however many lines follow.
  for (const Case c : {Case{1000, 0, true}, Case{1001, 1000, false}, Case{1500, 1000, false}, Case{10000, 1000, false}}) {
    kivo_testing::LineFixture g;
    g.state().awaiting_netid = true;
    g.feed("BATCH +big " + kCap);
    for (int i = 1; i <= c.networks; ++i) g.feed(network_line(i, "big"));
    // Read before the batch closes, since closing empties the optional. One entry more than the
    // limit is kept, which is enough to tell 1001 networks from exactly 1000.
    EXPECT_LE(g.state().batches.networks->networks.size(), 1001u) << c.networks;
    const auto texts = kivo_testing::step_texts(g.feed("BATCH -big"));
    if (c.listing) {
      ASSERT_EQ(texts.size(), 1u);
      // The typed event is examined here, so no JSON text of a thousand networks has to be built
      // for comparison.
      const auto events = g.events();
      ASSERT_EQ(events.size(), 1u);
      const auto& listed = std::get<irc::events::BouncerNetworks>(events.front().kind).networks;
      ASSERT_EQ(listed.size(), 1000u);
      EXPECT_EQ(listed.back().netid, "1000");
    } else {
      ASSERT_EQ(texts.size(), c.changed) << c.networks;
      EXPECT_EQ(texts.front(), R"({"type":"bouncerNetworkChanged","network":)" + network_json(1) + "}");
      // With 1500 networks the last event is still for network 1000; networks 1001 to 1500 leave
      // no trace.
      EXPECT_EQ(texts.back(), R"({"type":"bouncerNetworkChanged","network":)" + network_json(1000) + "}");
    }
  }
}

TEST_F(BouncerLines, NeverClosedListingReportsNothing) {
  feed("BATCH +open " + kCap);
  // Memory stays bounded while the batch is open: of 5000 lines, 1001 networks are kept. Closing
  // another reference afterwards reports nothing.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(feed(network_line(i, "open")), Texts{});
  EXPECT_EQ(f.state().batches.networks->networks.size(), 1001u);
  EXPECT_EQ(feed("BATCH -other"), Texts{});
}

TEST_F(BouncerLines, Notifications) {
  // A missing attribute word gives an empty attribute set, whereas "*" means removal. The colon in
  // ":7 8 *" makes the rest one parameter, so the netid would contain spaces; it is dropped, as is
  // one of 65 characters.
  const std::vector<std::pair<std::string, Texts>> cases = {
      {":bnc BOUNCER NETWORK 7 name=x;host=h",
       {R"({"type":"bouncerNetworkChanged","network":{"netid":"7","attributes":{"host":"h","name":"x"}}})"}},
      {":bnc bouncer network 7", {R"({"type":"bouncerNetworkChanged","network":{"netid":"7","attributes":{}}})"}},
      {":bnc BOUNCER NETWORK 7 *", {R"({"type":"bouncerNetworkRemoved","netid":"7"})"}},
      {":bnc BOUNCER NETWORK 7 a b", {}},
      {":bnc BOUNCER NETWORK " + std::string(65, '7') + " *", {}},
      {":bnc BOUNCER NETWORK :7 8 *", {}},
      {":bnc BOUNCER LISTNETWORKS", {}},
      {":bnc BOUNCER", {}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(feed(line), expected) << line;

  kivo_testing::LineFixture bound;  // not managing networks: notifications have no effect
  for (const auto& [line, expected] : cases) EXPECT_EQ(kivo_testing::step_texts(bound.feed(line)), Texts{}) << line;
}

TEST_F(BouncerLines, RequestAnswers) {
  // The request name is reported in upper case however the server spelled it, and words after the
  // netid are ignored. In a FAIL line the request follows the code and the last parameter is the
  // error text, so "DELNETWORK :Which one" has no netid instead of taking "Which one" for it.
  const std::vector<std::pair<std::string, Texts>> cases = {
      {":bnc BOUNCER ADDNETWORK 9", {R"({"type":"bouncerAnswer","request":"ADDNETWORK","netid":"9","error":null})"}},
      {":bnc BOUNCER changenetwork 9 extra",
       {R"({"type":"bouncerAnswer","request":"CHANGENETWORK","netid":"9","error":null})"}},
      {":bnc BOUNCER DELNETWORK 9", {R"({"type":"bouncerAnswer","request":"DELNETWORK","netid":"9","error":null})"}},
      {":bnc BOUNCER ADDNETWORK", {}},
      // The netid of a failed ADDNETWORK is empty, also when the line carries one.
      {":bnc FAIL BOUNCER INVALID_ATTRIBUTE ADDNETWORK 5 name :Bad name",
       {R"({"type":"bouncerAnswer","request":"ADDNETWORK","netid":"","error":"Bad name"})"}},
      {":bnc FAIL BOUNCER ERR ADDNETWORK :Nope",
       {R"({"type":"bouncerAnswer","request":"ADDNETWORK","netid":"","error":"Nope"})"}},
      {":bnc FAIL bouncer UNKNOWN_NETWORK changeNetwork 5 :No such network",
       {R"({"type":"bouncerAnswer","request":"CHANGENETWORK","netid":"5","error":"No such network"})"}},
      {":bnc FAIL BOUNCER ERR DELNETWORK :Which one",
       {R"({"type":"bouncerAnswer","request":"DELNETWORK","netid":"","error":"Which one"})"}},
      // Other FAIL BOUNCER lines are shown in the server console.
      {":bnc FAIL BOUNCER ERR LISTNETWORKS :Not now", {"sys * Not now"}},
      {":bnc FAIL BOUNCER :Odd", {"sys * Odd"}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(feed(line), expected) << line;
    // Unlike notifications, answers do not depend on awaiting_netid, so each row must give the
    // same result here.
    kivo_testing::LineFixture bound;  // the same without managing networks
    EXPECT_EQ(kivo_testing::step_texts(bound.feed(line)), expected) << line;
  }
}

TEST_F(BouncerLines, AnnouncedNetworkEndsNetworkManagement) {
  EXPECT_EQ(feed(":srv 376 me :End of MOTD"), Texts{"write BOUNCER LISTNETWORKS"});
  const Texts bound = feed(":srv 005 me BOUNCER_NETID=5 :are supported");
  // An assertion is needed because front() on an empty vector is undefined. Checking just the
  // front leaves room for other steps that the 005 line may produce.
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(bound.front(), R"({"type":"bouncerBound","netid":"5"})");
  EXPECT_FALSE(f.state().awaiting_netid);
  EXPECT_EQ(feed(":bnc BOUNCER NETWORK 8 name=x"), Texts{});
  // The listing asked for above may still arrive after the announcement. Its batch is now ignored
  // from opening to close, while answers to requests, checked next, still come through.
  EXPECT_EQ(feed_all({"BATCH +late " + kCap, network_line(1, "late"), "BATCH -late"}), Texts{});
  EXPECT_EQ(feed(":bnc BOUNCER ADDNETWORK 9"),
            Texts{R"({"type":"bouncerAnswer","request":"ADDNETWORK","netid":"9","error":null})"});
}

}  // namespace
