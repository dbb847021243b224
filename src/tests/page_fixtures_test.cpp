// Golden JSON shared with the page: one example of every session event kind, connection
// snapshots, sequenced journal items and the stored records the page reads. The page's own tests
// read the same files into its types, so a key added, dropped or retyped on either side fails
// one of the two suites.
//
// The files are checked in. To write them anew after an intended change, run this test with
// KIVO_UPDATE_FIXTURES=1 and commit the result.

#include "general/general_settings.hpp"
#include "irc/protocol/event.hpp"
#include "journal/journal_event.hpp"
#include "journal/state.hpp"
#include "lib/json.hpp"
#include "servers/server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace kivo_core;
namespace ev = kivo_core::irc::events;

namespace {

// The folder comes from a macro the build defines, so the tests find the checked-in files whatever
// directory they are run from.
const fs::path fixtures = fs::path(KIVO_TESTING_DIR) / "fixtures";

// Only the nickname and modes vary between the sample members. The other fields are filled by
// position with fixed values, so a field inserted in the middle of irc::Member shifts the values
// here.
irc::Member member(std::string nickname, std::string modes) {
  return {std::move(nickname), std::move(modes), "user", "host.example", false, false, "account"};
}

// The order is part of the contract: entry i must be alternative i of irc::Event::Kind, which
// OneEventOfEveryKind checks. A new kind therefore needs its example at the same position as in
// the variant. Optional fields appear both filled and empty where a kind offers the chance, as
// with the message id, set in Message and nullopt in Notice, so the page sees both shapes.
std::vector<irc::Event> one_of_each_kind() {
  const irc::BouncerNetwork network{"net1", {{"host", "irc.example.org"}, {"name", "Example"}}};
  return {
      ev::Connected{},
      ev::ClientCertificateTls12{},
      ev::UntrustedCertificate{"AB:CD:EF", "The certificate has expired."},
      ev::Casemapping{Casemapping(Casemapping::rfc1459_strict)},
      ev::NicknameChanged{"alice_"},
      ev::NicknameFailed{"alice", "Nickname is already in use"},
      ev::Message{"bob", "#kivo", "hello", 1700000000123, std::string("msg-1"), false},
      ev::Notice{"NickServ", "This nickname is registered.", std::nullopt, std::nullopt, true},
      ev::Joined{"#kivo"},
      ev::JoinFailed{"#secret", "Cannot join channel (+k)"},
      ev::PartFailed{"#gone", "You're not on that channel"},
      ev::Left{"#kivo"},
      ev::Members{"#kivo", {member("alice", "o"), member("bob", "")}},
      ev::MemberJoined{"#kivo", member("carol", "")},
      ev::MemberUpdates{{{"bob", std::string("u"), std::nullopt, true, std::nullopt, std::string("bobacct")}}},
      ev::MemberLeft{"#kivo", "carol", "Bye"},
      ev::MemberKicked{"#kivo", "dave", "alice", "Spam"},
      ev::MemberQuit{"erin", "Quit: later", {"#kivo"}},
      ev::Kicked{"#kivo", "op", ""},
      ev::ChannelMode{"#kivo", "alice", "+m"},
      ev::MemberRenamed{"bob", "bobby", {"#kivo"}},
      ev::MemberMode{"#kivo", "bob", U'v', true},
      ev::Support{irc::PrefixMode::defaults(), irc::Mute{U'b', "~q:"}, irc::ModeSupport::defaults()},
      ev::ChannelModes{"#kivo", {{U'k', "key"}, {U'l', "10"}, {U'n', ""}}},
      ev::ModeList{"#kivo", U'b', {{"*!*@bad.example", "alice", 1700000000}, {"*!*@other", "", std::nullopt}}},
      ev::ModeListChanged{"#kivo", U'b', "*!*@spam.example", true, "alice"},
      ev::ServerVersion{"ircd-test-1.0"},
      ev::Oper{true},
      ev::Whois{"bob", 311, {"bob", "user", "host.example", "*", "Bob Example"}},
      ev::Topic{"#kivo", "Welcome"},
      ev::Redacted{"bob", "#kivo", "msg-1"},
      ev::Typing{"bob", "#kivo", irc::Typing::paused},
      ev::ReadMarker{"#kivo", 1700000000456},
      ev::BouncerNetworks{{network}},
      ev::BouncerNetworkChanged{network},
      ev::BouncerNetworkRemoved{"net2"},
      ev::BouncerBound{"net1"},
      ev::BouncerAnswer{"ADDNETWORK", "net3", std::string("Invalid host")},
      ev::ServerError{433, "alice", "Nickname is already in use"},
      ev::ConnectionLost{"Ping timeout"},
      ev::Reconnecting{"Ping timeout", 2, 30},
      ev::Disconnected{"Disconnected."},
  };
}

// Starts from the initial state and then overwrites its fields, so that the JSON shows filled
// values where a fresh snapshot has the starting ones. The mix is for coverage and not a plausible
// session: it is connected and still carries a loss reason and an untrusted certificate.
journal::ConnectionState busy_state() {
  journal::ConnectionState state = journal::ConnectionState::initial("alice", Casemapping(Casemapping::ascii));
  state.status = journal::ConnectionStatus::connected;
  state.generation = 2;
  state.joined = {"#kivo"};
  state.channels = {journal::ChannelState{"#kivo", "Welcome", {member("alice", "o")}, {{U'n', ""}, {U'l', "10"}}}};
  state.mute = irc::Mute{U'q', ""};
  state.oper = true;
  state.server_version = "ircd-test-1.0";
  state.reason = "Ping timeout";
  state.client_certificate_tls12 = true;
  state.untrusted_certificate = journal::UntrustedCertificate{"AB:CD", "self-signed"};
  return state;
}

// Holds what the two stored records share. Fields not set here keep the defaults of
// servers::Server, and the callers fill in what sets their record apart.
servers::Server server_entry(std::int64_t id, std::string name, std::string host) {
  servers::Server s;
  s.id = id;
  s.name = std::move(name);
  s.host = std::move(host);
  s.port = 6697;
  s.nickname = "alice";
  s.tls = true;
  return s;
}

// The record with the optional details filled in. Lists get one element each, which is enough to
// fix the element's type in the JSON.
servers::Server saved_server() {
  servers::Server s = server_entry(7, "Example", "irc.example.org");
  s.autoconnect = true;
  s.client_cert_path = "/home/alice/cert.pem";
  s.casemapping = Casemapping(Casemapping::rfc1459);
  s.details.alt_nicknames = {"alice_"};
  s.details.username = "alice";
  s.details.realname = "Alice";
  s.details.autojoin = {"#kivo"};
  s.details.on_connect = {"/msg NickServ identify"};
  s.details.regain = true;
  s.details.trusted_roots = {{"TUlJQg==", "AB:CD"}};
  s.details.trusted_certificates = {"AB:CD:EF"};
  s.details.proxy = proxy::ProxySettings{proxy::ProxyKind::socks5, "127.0.0.1", 1080, "alice"};
  s.details.websocket = "/webirc";
  return s;
}

// The counterpart of saved_server(): it has a parent and a network id but leaves `details`
// untouched, so the fixture also shows how unset details are written.
servers::Server network_entry() {
  servers::Server s = server_entry(8, "Example network", "bouncer.example.org");
  s.parent_id = 6;
  s.netid = "net1";
  return s;
}

// One item per line: a readable diff when something changes.
std::string json_lines(const std::vector<std::string>& items) {
  // Items "a" and "b" give "[\na,\nb\n]\n": the comma follows each item but the last, which keeps
  // the file valid JSON. An empty list gives "[\n]\n".
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) out += items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return out + "]\n";
}

// The serializers append to a string they are handed, so this starts from an empty one. The
// unqualified call lets the type of `value` pick the overload.
template <class T>
std::string json_of(const T& value) {
  std::string out;
  append_json(value, out);
  return out;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, which never equals a fixture, since json_lines() writes at least the brackets; a
// missing file thus fails the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In update mode the file is written first and then compared like any other, so a write that
// failed still fails the test.
void check_fixture(const std::string& name, const std::string& expected) {
  const fs::path path = fixtures / name;
  // Only the variable's presence counts, not its value: KIVO_UPDATE_FIXTURES=0 rewrites the files
  // too.
  if (std::getenv("KIVO_UPDATE_FIXTURES") != nullptr) {
    fs::create_directories(fixtures);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before read_file() opens it below.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << expected;
  }
  // EXPECT, not ASSERT, so that a test with two fixtures goes on to check or rewrite the second
  // after the first one differs.
  EXPECT_EQ(read_file(path), expected)
      << path << " is out of date; run with KIVO_UPDATE_FIXTURES=1 and check the page's types";
}

// Serializes the examples in variant order and compares them with events.json. The size check is
// an ASSERT, so with an example missing or one too many the test ends before the fixture is
// compared or rewritten.
TEST(PageFixtures, OneEventOfEveryKind) {
  const auto events = one_of_each_kind();
  std::vector<std::string> items;
  std::vector<std::string_view> tags;
  for (const auto& event : events) {
    items.push_back(json_of(event));
    tags.push_back(irc::type_tag(event));
  }
  // Every alternative of the event variant appears exactly once.
  ASSERT_EQ(events.size(), std::variant_size_v<irc::Event::Kind>);
  // The count alone would accept one kind given twice and another left out. With N entries for N
  // alternatives and entry i holding index i, neither can happen. The tags serve only to name the
  // kind in the failure message.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].kind.index(), i) << tags[i];
  check_fixture("events.json", json_lines(items));
}

// Pairs the two ends of the range: sequence number 0 with an untouched initial state, and 41 with
// busy_state().
TEST(PageFixtures, Snapshots) {
  using Snapshot = lib::Snapshot<journal::ConnectionState>;
  const Snapshot fresh{0, journal::ConnectionState::initial("alice", Casemapping())};
  const Snapshot busy{41, busy_state()};
  check_fixture("snapshots.json", json_lines({json_of(fresh), json_of(busy)}));
}

TEST(PageFixtures, SequencedItems) {
  using Item = lib::Sequenced<journal::JournalEvent>;
  // The two items differ in each trailing field: this one has the id 1234 and the flags false,
  // true, false, the next has no id and true, false, true. So the page's types meet the id both
  // present and absent, and each flag with both of its values.
  const Item stored{42, {ev::Message{"bob", "alice", "hi alice", 1700000000999, std::nullopt, false}, 1234, false,
                         true, false}};
  const Item unstored{43, {ev::Topic{"#kivo", "New topic"}, std::nullopt, true, false, true}};
  check_fixture("sequenced.json", json_lines({json_of(stored), json_of(unstored)}));
}

TEST(PageFixtures, StoredRecords) {
  // A top-level server and a bouncer network are written side by side, as both are of the same
  // type and differ in which fields are set.
  check_fixture("servers.json", json_lines({json_of(saved_server()), json_of(network_entry())}));
  // Default settings go into the fixture, so changing a default, and not just adding a key, also
  // makes this file out of date.
  check_fixture("general_settings.json", json_lines({kivo_core::to_json(GeneralSettings{})}));
}

}  // namespace
