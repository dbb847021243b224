/*
 * Feeds server replies through the handling of received lines and compares the events, the lines
 * to write and the session state they leave behind. Most tests seed the state of a fixture
 * directly and then pass run() a list of steps; the steps share one session, so their order is
 * part of the test. Names, list modes and WHO replies are collected over several lines and
 * reported at the numeric that ends them, which is why many steps expect nothing. Limits are
 * tested by filling a container up to its bound first and then feeding one more line.
 */
#include "channel_list/channel_list.hpp"
#include "irc/protocol/event.hpp"
#include "irc/protocol/text.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace irc = kivo_core::irc;
namespace ev = kivo_core::irc::events;
using kivo_core::Casemapping;

namespace {

using Events = std::vector<irc::Event>;
using Lines = std::vector<std::string>;

// One received line and what handling it asked for.
struct Step {
  // Only a view, which is enough here because the steps are written with string literals.
  std::string_view line;
  Events events;
  // Defaults to empty, so a step that names no writes asserts that nothing was sent to the server.
  Lines writes = {};
};

// Feeds the steps in order through the whole per-line flow and compares each one's output.
void run(kivo_testing::LineFixture& f, const std::vector<Step>& steps) {
  // Events and writes are compared after each line, so an event that comes one line too early or
  // too late fails at that line. The state is not reset between steps.
  for (const auto& s : steps) {
    f.feed(s.line);
    EXPECT_EQ(f.events(), s.events) << s.line;
    EXPECT_EQ(f.writes(), s.writes) << s.line;
  }
}

// Builds the member a names reply should produce; fields not passed keep their defaults, so an
// unexpected away flag or similar would show as a difference.
irc::Member member(std::string nick, std::string modes = "", std::string user = "", std::string host = "") {
  irc::Member m;
  m.nickname = std::move(nick);
  m.modes = std::move(modes);
  m.user = std::move(user);
  m.host = std::move(host);
  return m;
}

// The update a full WHO reply should produce. An absent bot value means the reply said nothing
// about it, as when the server has declared no bot mode; that is not the same as false.
irc::MemberUpdate who(std::string nick, std::string user, std::string host, bool away,
                      std::optional<bool> bot = std::nullopt) {
  irc::MemberUpdate u;
  u.nickname = std::move(nick);
  u.user = std::move(user);
  u.host = std::move(host);
  u.away = away;
  u.bot = bot;
  return u;
}

// The shorter update of a quiet refresh: user and host are left unset, so the comparison fails if
// a quiet refresh sends them along.
irc::MemberUpdate away_only(std::string nick, bool away) {
  irc::MemberUpdate u;
  u.nickname = std::move(nick);
  u.away = away;
  return u;
}

// --- registration and nicknames ------------------------------------------------------------------

TEST(Numerics, WelcomeAndNicknames) {
  kivo_testing::LineFixture f;
  // Before the welcome a refused nickname is answered with the next backup; after it the same
  // numerics only become events. The flag therefore decides which half of the steps below applies.
  f.state().registered = false;
  f.state().backup_nicknames = {"me_", "me__"};
  // The two backups are used in order, "me_" and then "me__". The first welcome names "me__",
  // which differs from the nickname held so far and gives NicknameChanged; the second names it
  // again and gives only Connected.
  run(f, {
           {":srv 433 * me :Nickname is already in use", {}, {"NICK me_"}},
           {":srv 436 * me_ :Nickname collision", {}, {"NICK me__"}},
           {":srv 433 *", {}},  // too few parameters: dropped, no server error either
           // Each welcome asks the server for the own address.
           {":srv 001 me__ :Welcome", {ev::Connected{}, ev::NicknameChanged{"me__"}}, {"WHO me__"}},
           {":srv 001 me__ :Welcome again", {ev::Connected{}}, {"WHO me__"}},
           {":srv 433 me__ bob :in use", {ev::NicknameFailed{"bob", "That nickname is already in use."}}},
           {":srv 436 me__ bob :collision", {ev::NicknameFailed{"bob", "The server reported a nickname collision."}}},
           {":srv 432 me__ b@d :Erroneous", {ev::NicknameFailed{"b@d", "The server rejected that nickname."}}},
         });
  EXPECT_FALSE(f.output().ended());
  EXPECT_TRUE(f.state().registered);
  EXPECT_EQ(f.state().nickname, "me__");
}

TEST(Numerics, NicknameRefusedBeforeWelcomeWithoutBackupsEndsTheSession) {
  // With no backup to try, each of the three refusals reports the failure and also ends the
  // session. A new fixture per line is needed because the previous session has ended.
  for (std::string_view line : {":srv 433 * me :in use", ":srv 436 * me :collision", ":srv 432 * me :bad"}) {
    kivo_testing::LineFixture f;
    f.state().registered = false;
    f.feed(line);
    ASSERT_EQ(f.events().size(), 1u) << line;
    EXPECT_TRUE(f.events()[0].holds<ev::NicknameFailed>()) << line;
    ASSERT_TRUE(f.output().ended()) << line;
    EXPECT_TRUE(*f.output().ending() == irc::SessionError(irc::AuthError{irc::AuthError::Kind::NicknameRejected, {}}));
  }
}

TEST(Numerics, WelcomeTakesTheLineTime) {
  kivo_testing::LineFixture f;
  f.state().registered = false;
  // With a bound network in the state, the welcome also reports BouncerBound.
  f.state().bound_network = "net7";
  auto line = irc::Message::parse(":srv 001 me :Welcome");
  irc::LineValues values;
  values.line_time = 1234;
  irc::LineOutput out;
  // The handler is called directly because steps() keeps writes and events in one sequence, while
  // the fixture offers them as two lists. The WHO must come first and the bouncer event last.
  EXPECT_TRUE(irc::handle_numeric(f.state(), *line, values, out));
  EXPECT_EQ(f.state().welcome_time, 1234);
  ASSERT_EQ(out.steps().size(), 3u);
  EXPECT_EQ(std::get<irc::LineToWrite>(out.steps()[0]).text, "WHO me");
  EXPECT_EQ(std::get<irc::Event>(out.steps()[2]), irc::Event(ev::BouncerBound{"net7"}));
}

// --- ISUPPORT ------------------------------------------------------------------------------------

TEST(Isupport, SupportEventAfterTheScan) {
  // Each Support event carries the whole state gathered so far, not just the tokens of its line:
  // the prefixes from the first line reappear in the later ones. MODES without a value and MODES=x
  // both read as 0. With an EXTBAN that offers 'q', muting becomes mode 'b' with the mask prefix
  // "~q:".
  kivo_testing::LineFixture f;
  run(f, {
           {":srv 005 me PREFIX=(ov)@+ CHANMODES=beI,k,l,imnpst MODES=4 :are supported by this server",
            {ev::Support{{{U'o', U'@'}, {U'v', U'+'}}, std::nullopt, {"beI", "k", "l", "imnpst", 4}}}},
           {":srv 005 me MODES :are supported", {ev::Support{{{U'o', U'@'}, {U'v', U'+'}}, std::nullopt,
                                                              {"beI", "k", "l", "imnpst", 0}}}},
           {":srv 005 me MODES=x EXTBAN=~,qjncrRa :are supported",
            {ev::Support{{{U'o', U'@'}, {U'v', U'+'}}, irc::Mute{U'b', "~q:"}, {"beI", "k", "l", "imnpst", 0}}}},
           // A negated token changes nothing and sets no support flag.
           {":srv 005 me -PREFIX -MODES -EXTBAN :are supported", {}},
         });
  EXPECT_EQ(f.state().channel_modes.extban, (irc::ExtBan{"~", "qjncrRa"}));
  // A 'q' among the list modes takes precedence: muting changes to mode 'q' without a mask prefix,
  // although the EXTBAN from before is still held.
  f.feed(":srv 005 me CHANMODES=bqeI,k,l,imnpst :are supported");
  EXPECT_EQ(f.events(), (Events{ev::Support{{{U'o', U'@'}, {U'v', U'+'}}, irc::Mute{U'q', ""},
                                            {"bqeI", "k", "l", "imnpst", 0}}}));
  // Without a comma the value cannot be split into prefix and letters, and the earlier setting is
  // dropped instead of being kept.
  f.feed(":srv 005 me EXTBAN=abc :are supported");
  EXPECT_FALSE(f.state().channel_modes.extban);
}

TEST(Isupport, SettingsWithoutEvents) {
  // The values expected after one 005 line. A row that does not touch a setting shows its default:
  // a limit of 100, timestamp references on, msgid references off and typing allowed.
  struct Case {
    std::string_view tokens;
    std::uint32_t history_limit;
    bool msgref_timestamp;
    bool msgref_msgid;
    bool typing_denied;
  };
  // History limits of 0, 500 and "abc" all end at 100, and of two tokens the last wins. An empty
  // MSGREFTYPES turns both reference types off. "*,-reply" denies everything but reply, so typing
  // is denied, while "*,-typing" exempts it; a negated CLIENTTAGDENY lifts the denial made just
  // before it.
  const std::vector<Case> cases = {
    {"CHATHISTORY=50", 50, true, false, false},
    {"CHATHISTORY=0", 100, true, false, false},
    {"CHATHISTORY=500", 100, true, false, false},
    {"CHATHISTORY=abc", 100, true, false, false},
    {"CHATHISTORY=1 CHATHISTORY=7", 7, true, false, false},
    {"MSGREFTYPES=msgid", 100, false, true, false},
    {"MSGREFTYPES=", 100, false, false, false},
    {"MSGREFTYPES=timestamp,msgid", 100, true, true, false},
    {"CLIENTTAGDENY=*,-reply", 100, true, false, true},
    {"CLIENTTAGDENY=*,-typing", 100, true, false, false},
    {"CLIENTTAGDENY=typing -CLIENTTAGDENY", 100, true, false, false},
    {"chathistory=5 MsgRefTypes=msgid", 100, true, false, false},  // tokens are case-sensitive
  };
  for (const auto& c : cases) {
    // A new session per row keeps a setting made by one row from hiding a missing default in the
    // next.
    kivo_testing::LineFixture f;
    f.feed(":srv 005 me " + std::string(c.tokens) + " :are supported by this server");
    EXPECT_TRUE(f.events().empty()) << c.tokens;
    EXPECT_EQ(f.state().history_limit, c.history_limit) << c.tokens;
    EXPECT_EQ(f.state().msgref_timestamp, c.msgref_timestamp) << c.tokens;
    EXPECT_EQ(f.state().msgref_msgid, c.msgref_msgid) << c.tokens;
    EXPECT_EQ(f.state().typing_denied, c.typing_denied) << c.tokens;
  }
}

TEST(Isupport, ChannelListSupport) {
  kivo_testing::LineFixture f;
  // The cache is optional in the state; it has to be set before the 005 line for SAFELIST to be
  // recorded in it.
  f.state().channel_list = std::make_shared<kivo_core::ChannelList>();
  f.feed(":srv 005 me SAFELIST CHANTYPES=# :are supported");
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.state().channel_list->info("").supportsList);

  // Without a channel-list cache the tokens change nothing else.
  kivo_testing::LineFixture bare;
  bare.feed(":srv 005 me SAFELIST CHANTYPES=# :are supported");
  EXPECT_TRUE(bare.events().empty());
}

TEST(Isupport, BotModeAndServices) {
  kivo_testing::LineFixture f;
  // Service names are recognised by name only until the server declares a bot mode. "BOT=" is
  // enough to end that, even though it gives no letter.
  EXPECT_TRUE(f.state().channel_modes.known_service("ChanServ"));
  f.feed(":srv 005 me BOT= :are supported");
  EXPECT_EQ(f.state().channel_modes.bot_mode, (irc::BotMode{true, std::nullopt}));
  EXPECT_FALSE(f.state().channel_modes.known_service("ChanServ"));
  // Only the first character of the value is taken as the flag, so "Bx" gives 'B'.
  f.feed(":srv 005 me BOT=Bx :are supported");
  EXPECT_EQ(f.state().channel_modes.bot_mode, (irc::BotMode{true, U'B'}));
  EXPECT_TRUE(f.events().empty());
}

TEST(Isupport, BouncerNetidOnlyWhileAwaited) {
  kivo_testing::LineFixture f;
  // The flag is used up by the first network id: 42 is reported and clears it, and 43 is then
  // ignored without an event.
  f.state().awaiting_netid = true;
  run(f, {
           {":srv 005 me BOUNCER_NETID=42 MODES=5 :are supported",
            {ev::BouncerBound{"42"}, ev::Support{irc::PrefixMode::defaults(), std::nullopt,
                                                 {"beI", "k", "l", "imnpst", 5}}}},
           {":srv 005 me BOUNCER_NETID=43 :are supported", {}},
         });
  EXPECT_FALSE(f.state().awaiting_netid);
}

TEST(Isupport, DeclaredCasemapping) {
  struct Case {
    std::string_view tokens;
    std::optional<Casemapping> declared;
  };
  // Names are matched exactly, so "RFC1459" declares nothing. The first CASEMAPPING token decides
  // even if it is unknown, unlike CHATHISTORY, where the last one wins.
  const std::vector<Case> cases = {
    {"CASEMAPPING=rfc1459", Casemapping::rfc1459},
    {"CASEMAPPING=ascii CASEMAPPING=rfc1459", Casemapping::ascii},
    {"CASEMAPPING=rfc1459-strict", Casemapping::rfc1459_strict},
    {"CASEMAPPING=RFC1459", std::nullopt},
    {"CASEMAPPING=unicode CASEMAPPING=ascii", std::nullopt},  // only the first one counts
    {"CASEMAPPING= MODES=2", std::nullopt},
  };
  for (const auto& c : cases) {
    kivo_testing::LineFixture f;
    // Serves as a marker: a valid declaration empties the away cache, even when it names rfc1459,
    // which is already in use. An unknown or empty one must leave the entry alone.
    f.state().away_cache["bob"] = true;
    f.feed(":srv 005 me " + std::string(c.tokens) + " :are supported");
    Events want;
    // Just the row with MODES=2 also gives a Support event; its empty CASEMAPPING adds none.
    if (c.tokens.find("MODES=2") != std::string_view::npos)
      want.push_back(ev::Support{irc::PrefixMode::defaults(), std::nullopt, {"beI", "k", "l", "imnpst", 2}});
    if (c.declared) want.push_back(ev::Casemapping{*c.declared});
    EXPECT_EQ(f.events(), want) << c.tokens;
    EXPECT_EQ(f.state().casemapping, c.declared.value_or(Casemapping::rfc1459)) << c.tokens;
    EXPECT_EQ(f.state().away_cache.empty(), c.declared.has_value()) << c.tokens;
  }
}

TEST(Isupport, CasemappingRekeysTheChannelMaps) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  // Under rfc1459 "[" folds to "{".
  s.joined_channels = {{"#a{", "#A["}, {"#b", "#B"}};
  // New keys are folded from the spelling stored next to them: "#A[" gives "#a[" under ascii,
  // which could not be recovered from "#a{". "#gone{" has no entry in joined_channels, so there is
  // no spelling to fold and its key stays as it is.
  s.member_index = {{"#a{", {{"x{", "X["}, {"y", "Y"}}}, {"#gone{", {{"z", "Z"}}}};
  s.channel_settings = {{"#a{", {{U'n', ""}}}, {"#gone{", {{U't', ""}}}};
  s.quiet_who = {"#a{", "#b", "#gone{"};
  // Filled under the old key to show below that half-received names are not moved to the new one.
  kivo_testing::seed_names(s.pending_names, "#a{", {member("X[")});
  s.bot_nicks = {"x{"};

  f.feed(":srv 005 me CASEMAPPING=ascii :are supported");
  EXPECT_EQ(f.events(), Events{ev::Casemapping{Casemapping::ascii}});
  EXPECT_EQ(s.joined_channels, (std::map<std::string, std::string>{{"#a[", "#A["}, {"#b", "#B"}}));
  EXPECT_EQ(s.member_index,
            (irc::MemberIndex{{"#a[", {{"x[", "X["}, {"y", "Y"}}}, {"#gone{", {{"z", "Z"}}}}));
  EXPECT_EQ(s.channel_settings,
            (std::unordered_map<std::string, irc::ChannelSettings>{{"#a[", {{U'n', ""}}}, {"#gone{", {{U't', ""}}}}));
  // The set holds keys alone, so the new form has to come from joined_channels; "#gone{" is again
  // unchanged.
  EXPECT_EQ(s.quiet_who, (irc::QuietChannels{"#a[", "#b", "#gone{"}));
  // The other folded keys keep their old form.
  EXPECT_TRUE(s.pending_names.contains("#a{"));
  EXPECT_TRUE(s.bot_nicks.contains("x{"));

  // Back to rfc1459: two channels meet on one key and one of them remains.
  s.joined_channels = {{"#c[", "#c["}, {"#c{", "#c{"}};
  // Under ascii "#c[" and "#c{" are two channels; under rfc1459 both fold to "#c{".
  s.channel_settings = {{"#c[", {{U'n', ""}}}, {"#c{", {{U't', ""}}}};
  s.member_index = {{"#c[", {{"a", "A"}}}, {"#c{", {{"b", "B"}}}};
  f.feed(":srv 005 me CASEMAPPING=rfc1459 :are supported");
  // Only the number of entries and the surviving key are checked. Which of the two channels gives
  // its settings and members is left open.
  EXPECT_EQ(s.joined_channels.size(), 1u);
  EXPECT_TRUE(s.joined_channels.contains("#c{"));
  EXPECT_EQ(s.channel_settings.size(), 1u);
  EXPECT_EQ(s.member_index.size(), 1u);
  EXPECT_TRUE(s.member_index.contains("#c{"));
}

// Members of one channel that meet under the new mapping: one entry per folded nickname remains,
// holding one of the spellings that met, and the charges and the index by nickname follow. A
// channel of thousands of members, so that its table is filled again over many slots.
TEST(Isupport, CasemappingFoldsTheMembersAgain) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  s.casemapping = Casemapping::ascii;
  s.joined_channels = {{"#c", "#c"}};
  // Filling the table through this reference bypasses the code that keeps the charge and the index
  // by nickname, so both have to be brought up to date before the line is fed.
  auto& members = s.member_index["#c"];
  constexpr int pairs = 1500;
  for (int i = 0; i < pairs; ++i) {
    // "N[i]" and "n{i}" differ under ascii and meet under rfc1459; "solo" members meet no one.
    const std::string a = "N[" + std::to_string(i) + "]";
    const std::string b = "n{" + std::to_string(i) + "}";
    const std::string solo = "Solo" + std::to_string(i);
    // Keys are folded under ascii, which lowers letters only: for i = 7 they are "n[7]", "n{7}"
    // and "solo7", three separate entries. That makes 4500 members before the change.
    for (const auto& nick : {a, b, solo}) members.emplace(Casemapping(Casemapping::ascii).fold(nick), nick);
  }
  // Sets the charge to what the seeded entries really cost. Otherwise the comparison after the
  // change would start from a wrong figure.
  s.held.members = irc::recount_held(s).members;
  (void)s.member_channels_now();

  f.feed(":srv 005 me CASEMAPPING=rfc1459 :are supported");
  // The table is looked up again after the change instead of going through the reference used to
  // fill it.
  const auto& after = s.member_index.at("#c");
  // Each of the 1500 pairs shrinks to one entry and each solo member stays, so 3000 remain.
  ASSERT_EQ(after.size(), 2u * pairs);
  for (int i = 0; i < pairs; ++i) {
    const auto met = after.find("n{" + std::to_string(i) + "}");
    ASSERT_NE(met, after.end()) << i;
    // Either spelling may survive, so the test accepts both but nothing else.
    EXPECT_TRUE(met->second == "N[" + std::to_string(i) + "]" || met->second == "n{" + std::to_string(i) + "}")
        << met->second;
    EXPECT_EQ(after.at("solo" + std::to_string(i)), "Solo" + std::to_string(i));
  }
  // The rule every table keyed by nickname must keep: the key is the stored spelling folded under
  // the mapping in use. An entry left under its old key could no longer be found by lookup.
  for (const auto& [key, nickname] : after) EXPECT_EQ(key, s.casemapping.fold(nickname));
  EXPECT_EQ(s.held.members, irc::recount_held(s).members);
  // The size rules out entries left over from the nicknames that merged; the loop below rules out
  // missing ones.
  EXPECT_EQ(s.member_channels.size(), after.size());
  EXPECT_EQ(s.member_channels.recount(), s.member_channels.bytes());
  for (const auto& [key, nickname] : after) EXPECT_TRUE(s.member_channels.contains(key, after)) << key;
}


// A server may declare mapping after mapping: one declaration is made at once, the next waits
// until the interval has passed since it, and of those declared meanwhile the latest is made then
// (also when it is the mapping in use: the away cache is emptied and "casemapping" sent again).
TEST(Isupport, CasemappingChangesArePaced) {
  kivo_testing::LineFixture f;
  // One second between changes, which the times in the table are chosen around.
  f.limits().rekey_interval = std::chrono::seconds(1);
  auto& s = f.state();
  s.member_index = {{"#c", {{"x{", "X["}}}};
  // Hides the Step used by run(), because here each step also needs a time and the mapping
  // expected to be waiting.
  struct Step {
    std::string_view declared;  // empty: the loop's turn for the change that waits
    int at_ms;
    Events events;
    Casemapping in_use;
    std::optional<Casemapping> waiting;
  };
  // The change at 0 is made at once. Those at 100 and 200 wait, the later replacing the earlier;
  // at 999 one millisecond is still missing and at 1000 the change is made. The interval then
  // counts from 1000, so the next falls due at 2000, and the one after at 3000. At 4600 more than
  // a second has passed since then, so that declaration is made immediately.
  const std::vector<Step> steps = {
      {"ascii", 0, {ev::Casemapping{Casemapping::ascii}}, Casemapping::ascii, std::nullopt},
      {"rfc1459-strict", 100, {}, Casemapping::ascii, Casemapping::rfc1459_strict},
      {"rfc1459", 200, {}, Casemapping::ascii, Casemapping::rfc1459},
      {"", 999, {}, Casemapping::ascii, Casemapping::rfc1459},
      {"", 1000, {ev::Casemapping{Casemapping::rfc1459}}, Casemapping::rfc1459, std::nullopt},
      {"ascii", 1500, {}, Casemapping::rfc1459, Casemapping::ascii},
      {"rfc1459", 1600, {}, Casemapping::rfc1459, Casemapping::rfc1459},
      {"", 2000, {ev::Casemapping{Casemapping::rfc1459}}, Casemapping::rfc1459, std::nullopt},
      {"ascii", 2500, {}, Casemapping::rfc1459, Casemapping::ascii},
      {"", 3000, {ev::Casemapping{Casemapping::ascii}}, Casemapping::ascii, std::nullopt},
      {"", 4500, {}, Casemapping::ascii, std::nullopt},
      {"rfc1459", 4600, {ev::Casemapping{Casemapping::rfc1459}}, Casemapping::rfc1459, std::nullopt},
  };
  for (const auto& step : steps) {
    irc::LineValues values;
    // The time is passed in with the line, so the test needs no sleeping and can hit the edge of
    // the interval to the millisecond.
    values.now = irc::Clock::time_point(std::chrono::hours(1) + std::chrono::milliseconds(step.at_ms));
    Events got;
    if (step.declared.empty()) {
      irc::LineOutput out;
      // A waiting change needs no further line from the server; it is made when this is called
      // with a time at or past its due time, and does nothing otherwise.
      irc::apply_due_casemapping(s, values.now, out);
      // std::get throws if a step is a line to write, so this also asserts that the change
      // produces events alone.
      for (const auto& e : out.steps()) got.push_back(std::get<irc::Event>(e));
    } else {
      f.feed(":srv 005 me CASEMAPPING=" + std::string(step.declared) + " :are supported", values);
      got = f.events();
    }
    const auto trace = std::string(step.declared) + " at " + std::to_string(step.at_ms);
    EXPECT_EQ(got, step.events) << trace;
    EXPECT_EQ(s.casemapping, step.in_use) << trace;
    EXPECT_EQ(s.casemapping_due, step.waiting) << trace;
    // The tables always follow the mapping in use.
    EXPECT_TRUE(s.member_index.at("#c").contains(s.casemapping.fold("X["))) << trace;
  }
}

// --- names, modes, lists -------------------------------------------------------------------------

TEST(Numerics, NamesReplies) {
  // "BOB" in the second line is already listed as "bob": the event keeps the first entry with its
  // mode, user and host. A bare "@" or "+" names nobody and is skipped. Channels that were not
  // joined collect nothing. The first 366 hands the list over and empties it, so the second one
  // has nothing to report.
  kivo_testing::LineFixture f;
  f.state().joined_channels = {{"#chan", "#Chan"}};
  run(f, {
           {":srv 353 me = #Chan :@alice +bob!b@h carol", {}},
           {":srv 353 me = #chan :BOB @ +  dave", {}},
           {":srv 353 me = #other :x y", {}},
           {":srv 353 me #CHAN :erin", {}},  // without the channel-type symbol
           {":srv 366 me #other :End of /NAMES list.", {}},
           {":srv 366 me #CHAN :End of /NAMES list.",
            {ev::Members{"#CHAN", {member("alice", "o"), member("bob", "v", "b", "h"), member("carol"),
                                   member("dave"), member("erin")}}}},
           {":srv 366 me #CHAN :End again", {}},
         });
  // The member index keeps the latest spelling, "BOB", while the event above shows the first one.
  EXPECT_EQ(f.state().member_index["#chan"],
            (irc::ChannelMembers{
              {"alice", "alice"}, {"bob", "BOB"}, {"carol", "carol"}, {"dave", "dave"}, {"erin", "erin"}}));
  EXPECT_FALSE(f.state().pending_names.contains("#other"));
}

TEST(Numerics, NamesListIsBounded) {
  kivo_testing::LineFixture f;
  f.state().joined_channels = {{"#c", "#c"}};
  std::vector<irc::Member> many;
  // One short of the bound of 100000, so of the three names in the next line only "a" still fits.
  // The limit is applied per name, not per line.
  for (int i = 0; i < 99999; ++i) many.push_back(member("x" + std::to_string(i)));
  kivo_testing::seed_names(f.state().pending_names, "#c", std::move(many));
  f.feed(":srv 353 me = #c :a b c");
  EXPECT_EQ(f.state().pending_names.count("#c"), 100000u);
  // Checks that it was the first of the new names that got in, and that b and c were dropped
  // instead of pushing out older ones.
  EXPECT_EQ(f.state().pending_names.members("#c").back().nickname, "a");
}

TEST(Numerics, ListModeReplies) {
  kivo_testing::LineFixture f;
  f.state().joined_channels = {{"#chan", "#chan"}};
  // An entry may lack its setter and time, and a time that is not a number becomes no time; the
  // mask is kept in both cases. Entries are gathered separately for each mode, so the invite entry
  // from 346 waits for its own 347. An end reply with nothing gathered still reports an empty
  // list, but only for a joined channel.
  run(f, {
           {":srv 367 me #Chan *!*@a op 1700000000", {}},
           {":srv 367 me #chan *!*@b", {}},
           {":srv 367 me #chan *!*@c op notanumber", {}},
           {":srv 367 me #chan", {}},  // too few parameters
           {":srv 346 me #chan *!*@inv op 5", {}},
           {":srv 367 me #other *!*@x op 1", {}},
           {":srv 368 me #CHAN :End of channel ban list",
            {ev::ModeList{"#CHAN", U'b',
                          {{"*!*@a", "op", 1700000000u}, {"*!*@b", "", std::nullopt},
                           {"*!*@c", "op", std::nullopt}}}}},
           {":srv 349 me #chan :End of exception list", {ev::ModeList{"#chan", U'e', {}}}},
           {":srv 347 me #chan :End of invite list", {ev::ModeList{"#chan", U'I', {{"*!*@inv", "op", 5u}}}}},
           {":srv 368 me #other :End of channel ban list", {}},
         });
  // Reported lists must be removed, and "#other" must not have left an entry behind.
  EXPECT_TRUE(f.state().pending_lists.empty());
}

TEST(Numerics, ListModeListIsBounded) {
  kivo_testing::LineFixture f;
  f.state().joined_channels = {{"#c", "#c"}};
  // The list is keyed by folded channel and mode letter. It is filled to its bound with blank
  // entries, and the next ban is dropped.
  f.state().pending_lists[{"#c", U'b'}] = std::vector<irc::ModeListEntry>(10000);
  f.feed(":srv 367 me #c *!*@z op 1");
  EXPECT_EQ((f.state().pending_lists[{"#c", U'b'}].size()), 10000u);
}

TEST(Numerics, ChannelModesReply) {
  kivo_testing::LineFixture f;
  f.state().joined_channels = {{"#chan", "#chan"}};
  // A mode that the reply does not mention. It must be gone afterwards, since a 324 reply replaces
  // the settings and does not add to them.
  f.state().channel_settings["#chan"] = {{U'm', ""}};
  run(f, {
           {":srv 324 me #Chan +ntk key", {ev::ChannelModes{"#Chan", {{U'k', "key"}, {U'n', ""}, {U't', ""}}}}},
           {":srv 324 me #other +n", {}},
           {":srv 324 me #chan", {}},
         });
  // In "+ntk key" only 'k' takes an argument, so "key" goes to it although 'n' and 't' stand
  // before it.
  EXPECT_EQ(f.state().channel_settings["#chan"], (irc::ChannelSettings{{U'k', "key"}, {U'n', ""}, {U't', ""}}));
  // Missing arguments are tolerated.
  f.feed(":srv 324 me #chan +lk");
  // Both modes want an argument and none came: they are kept with empty text.
  EXPECT_EQ(f.events(), (Events{ev::ChannelModes{"#chan", {{U'k', ""}, {U'l', ""}}}}));
}

TEST(Numerics, TopicsVersionJoinAndPartFailures) {
  kivo_testing::LineFixture f;
  f.state().joined_channels = {{"#chan", "#chan"}};
  // Names half received for the channel, which the 442 at the end must discard together with the
  // channel itself.
  kivo_testing::seed_names(f.state().pending_names, "#chan", {member("a")});
  // A 332 with a fourth parameter is dropped because the topic must be a single one; "the :topic"
  // counts as two. The expected 474 text is taken from join_error, so the wording is kept in one
  // place.
  run(f, {
           {":srv 331 me #chan :No topic is set", {ev::Topic{"#chan", ""}}},
           {":srv 332 me #chan :the topic", {ev::Topic{"#chan", "the topic"}}},
           {":srv 332 me #chan the :topic", {}},
           {":srv 333 me #chan alice 1700000000", {}},
           {":srv 004 me srv ircd-1.2 iow bklmnst", {ev::ServerVersion{"ircd-1.2"}}},
           {":srv 004 me srv", {}},
           {":srv 474 me #banned :Cannot join channel (+b)",
            {ev::JoinFailed{"#banned", std::string(*irc::join_error(474))}}},
           {":srv 403 me", {}},
           {":srv 442 me #CHAN :You're not on that channel",
            {ev::PartFailed{"#CHAN", "The server says you are not on this channel."}}},
         });
  // The reply said "#CHAN" and the state held "#chan", so the removal goes by the folded name.
  EXPECT_TRUE(f.state().joined_channels.empty());
  EXPECT_TRUE(f.state().pending_names.empty());
}

TEST(Numerics, ChannelListing) {
  kivo_testing::LineFixture f;
  f.state().channel_list = std::make_shared<kivo_core::ChannelList>();
  f.state().channel_list->requested();
  // A user count that is not a number reads as 0 and the channel is kept, but a line without any
  // count is dropped. Of the three 322 lines two therefore become entries.
  run(f, {
           {":srv 321 me Channel :Users Name", {}},
           {":srv 322 me #a 12 :topic a", {}},
           {":srv 322 me #b many", {}},
           {":srv 322 me #c", {}},
           {":srv 323 me :End of /LIST", {}},
         });
  const auto info = f.state().channel_list->info("");
  EXPECT_EQ(info.status, kivo_core::ChannelListStatus::updated);
  ASSERT_EQ(info.entries.size(), 2u);
  EXPECT_EQ(info.total, 2u);
  // Goes by channel name, so the order of the entries does not matter.
  for (const auto& e : info.entries) {
    if (e.channel == "#a") { EXPECT_EQ(e, (kivo_core::ChannelEntry{"#a", 12, "topic a"})); }
    if (e.channel == "#b") { EXPECT_EQ(e, (kivo_core::ChannelEntry{"#b", 0, ""})); }
  }
}

// --- WHO and operators ---------------------------------------------------------------------------

TEST(Numerics, OperatorFlag) {
  kivo_testing::LineFixture f;
  // The event is sent only when the flag changes, hence the silence on the second 381. A 221
  // without modes is ignored and does not clear the flag. The 352 line also shows the operator
  // star, but the flag is already set by then.
  run(f, {
           {":srv 381 me :You are now an IRC operator", {ev::Oper{true}}},
           {":srv 381 me :again", {}},
           {":srv 221 me +iw", {ev::Oper{false}}},
           {":srv 221 me", {}},
           {":srv 221 me +O", {ev::Oper{true}}},
           {":srv 352 me #c u h srv ME H*@ :0 Me", {}},
         });
  // Clears the flag so that a WHO reply about the own nickname is what sets it again.
  f.state().oper = false;
  // "Me" matches the own nickname regardless of case, while the star on "other" says nothing about
  // this session. The updates at 315 include "ME" from the first run, since no 315 has come in
  // between, and spellings of one nickname are not merged. 'G' marks a member as away, 'H' as
  // present.
  run(f, {
           {":srv 352 me #c u h srv Me H* :0 Me", {ev::Oper{true}}},
           {":srv 352 me #c u h srv me G* :0 Me", {}},
           {":srv 352 me #c u h srv other H* :0 x", {}},
           {":srv 352 me #c u h srv", {}},
           {":srv 315 me #c :End of WHO list",
            {ev::MemberUpdates{{who("ME", "u", "h", false), who("Me", "u", "h", false), who("me", "u", "h", true),
                                who("other", "u", "h", false)}}}},
         });
}

TEST(Numerics, WhoQuietRefreshSendsOnlyAwayNews) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  s.away_cache = {{"alice", false}, {"bob", true}};
  // Marks the next WHO of this channel as a refresh the user did not ask for. The 315 uses the
  // mark up, so it has to be set again for the second round.
  s.quiet_who = {"#chan"};
  // Both replies agree with the away cache, so there is no news and not even an empty event.
  run(f, {
           {":srv 352 me #chan u h srv Alice H :0 A", {}},
           {":srv 352 me #chan u h srv bob G :0 B", {}},
           {":srv 315 me #CHAN :End of WHO list", {}},
         });
  EXPECT_TRUE(s.quiet_who.empty());
  EXPECT_TRUE(s.who_updates.empty());

  s.quiet_who = {"#chan"};
  // Alice changed from present to away. Carol was not in the cache, so even "present" is news. Bob
  // is as known and is left out.
  run(f, {
           {":srv 352 me #chan u h srv alice G :0 A", {}},
           {":srv 352 me #chan u h srv carol H :0 C", {}},
           {":srv 352 me #chan u h srv bob G :0 B", {}},
           {":srv 315 me #chan :End of WHO list",
            {ev::MemberUpdates{{away_only("alice", true), away_only("carol", false)}}}},
         });
  // The cache has taken in the new states, including the entry for carol, so a later refresh
  // compares against them.
  EXPECT_EQ(s.away_cache, (std::unordered_map<std::string, bool>{{"alice", true}, {"bob", true}, {"carol", false}}));

  // The same replies to a WHO the user asked for go out in full.
  run(f, {
           {":srv 352 me #chan u h srv alice G :0 A", {}},
           {":srv 315 me #chan :End of WHO list", {ev::MemberUpdates{{who("alice", "u", "h", true)}}}},
           {":srv 315 me :End of WHO list", {}},
         });
}

TEST(Numerics, WhoUpdatesAmendPendingNames) {
  kivo_testing::LineFixture f;
  // The names list is still open, with no 366 yet, so the WHO result has to be written into it.
  // Otherwise the later member list would lack the user, host and away state.
  kivo_testing::seed_names(f.state().pending_names, "#c", {member("alice")});
  f.feed(":srv 352 me #c ali host srv alice G :0 A");
  f.feed(":srv 315 me #c :End");
  EXPECT_EQ(f.state().pending_names.members("#c"),
            (std::vector<irc::Member>{{"alice", "", "ali", "host", true, false, ""}}));
}

TEST(Numerics, WhoBotFlagAndBounds) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  // The letter that marks a bot in the WHO flags. Without it the bot field of the updates would
  // stay unset, as in the earlier tests.
  s.channel_modes.bot_mode = irc::BotMode{true, U'B'};
  f.feed(":srv 352 me #c u h srv Robo HB :0 R");
  f.feed(":srv 352 me #c u h srv Bert B :0 x");  // the B of the first character is the away flag
  f.feed(":srv 315 me #c :End");
  EXPECT_EQ(f.events(), (Events{ev::MemberUpdates{{who("Robo", "u", "h", false, true),
                                                   who("Bert", "u", "h", false, false)}}}));
  // Stored folded, and only for the member whose flags carry the letter after the first character.
  EXPECT_EQ(s.bot_nicks, (std::unordered_set<std::string>{"robo"}));

  // Counts by the size of the set, which already holds "robo", so it stops at exactly 100000. The
  // next bot is then not remembered.
  for (int i = 0; s.bot_nicks.size() < 100000; ++i) s.bot_nicks.insert("bot" + std::to_string(i));
  f.feed(":srv 352 me #c u h srv Newbot HB :0 R");
  EXPECT_EQ(s.bot_nicks.size(), 100000u);
  EXPECT_FALSE(s.bot_nicks.contains("newbot"));

  s.who_updates.assign(100000, irc::MemberUpdate{});
  f.feed(":srv 352 me #c u h srv x H :0 x");
  EXPECT_EQ(s.who_updates.size(), 100000u);

  s.away_cache.clear();
  // Ends at 100001 entries, one above the bound. The end of a WHO then empties the whole cache
  // instead of trimming it.
  for (int i = 0; i <= 100000; ++i) s.away_cache.emplace("n" + std::to_string(i), false);
  // Removes the 100000 blank updates from the check above, so that the 315 deals with the cache
  // alone.
  s.who_updates.clear();
  f.feed(":srv 315 me #c :End");
  EXPECT_TRUE(s.away_cache.empty());
}

// --- what no handler consumed --------------------------------------------------------------------

TEST(Leftovers, ServerErrorsAndWhois) {
  kivo_testing::LineFixture f;
  // The first parameter, the own nickname, is left out of the events. Parameters between it and
  // the text are joined, giving "x y" for 434. A 401 yields two events because it is an error and
  // may also answer a WHOIS. A 500 without parameters is still reported, with empty fields.
  run(f, {
           {":srv 421 me FOO :Unknown command", {ev::ServerError{421, "FOO", "Unknown command"}}},
           {":srv 318 me bob :End of /WHOIS list.", {ev::Whois{"bob", 318, {"bob", "End of /WHOIS list."}}}},
           {":srv 311 me bob ~b host * :Bob", {ev::Whois{"bob", 311, {"bob", "~b", "host", "*", "Bob"}}}},
           {":srv 401 me ghost :No such nick",
            {ev::ServerError{401, "ghost", "No such nick"}, ev::Whois{"ghost", 401, {"ghost", "No such nick"}}}},
           {":srv 422 me :MOTD File is missing", {ev::ServerError{422, "", "MOTD File is missing"}}},
           {":srv 376 me :End of /MOTD command.", {}},
           {":srv 434 me x y :reserved", {ev::ServerError{434, "x y", "reserved"}}},
           {":srv 902 me :locked", {ev::ServerError{902, "", "locked"}}},
           {":srv 500", {ev::ServerError{500, "", ""}}},
           {":srv 250 me :stats", {}},
           {":srv 301 me", {}},
         });
}

TEST(Leftovers, TypingRefusal) {
  using namespace std::chrono_literals;
  kivo_testing::LineFixture f;
  auto& s = f.state();
  // Read once and passed in with each line, so the ages of 3 and 11 seconds are exact however long
  // the test runs.
  const auto now = irc::Clock::now();
  s.typing_sent = {{"bob", now - 3s}, {"old", now - 11s}};
  irc::LineValues values;
  values.now = now;

  // A 401 soon after a typing notice is taken as the answer to it: the server error is held back,
  // and the nickname moves from the sent notices to the refused ones. The Whois event is still
  // sent.
  f.feed(":srv 401 me Bob :No such nick", values);
  EXPECT_EQ(f.events(), (Events{ev::Whois{"Bob", 401, {"Bob", "No such nick"}}}));
  EXPECT_TRUE(s.typing_refused.contains("bob"));
  EXPECT_FALSE(s.typing_sent.contains("bob"));

  // Eleven seconds is too long ago for the error to belong to the notice, so it is shown and no
  // refusal is recorded.
  f.feed(":srv 404 me old :Cannot send", values);
  EXPECT_EQ(f.events(), (Events{ev::ServerError{404, "old", "Cannot send"}}));
  EXPECT_FALSE(s.typing_refused.contains("old"));

  // Refusals beyond the bound are dropped; the error stays hidden.
  for (int i = 0; s.typing_refused.size() < 100000; ++i) s.typing_refused.insert("t" + std::to_string(i));
  // Recent enough to count as a refusal, but the set is full.
  s.typing_sent = {{"carol", now - 1s}};
  f.feed(":srv 404 me carol :Cannot send", values);
  EXPECT_TRUE(f.events().empty());
  EXPECT_EQ(s.typing_refused.size(), 100000u);
  EXPECT_FALSE(s.typing_refused.contains("carol"));
}

TEST(Leftovers, MalformedNumericsFlood) {
  kivo_testing::LineFixture f;
  // Joined so that names lines for "#c" get past the channel check and reach the parsing of the
  // missing or empty name list.
  f.state().joined_channels = {{"#c", "#c"}};
  const char* lines[] = {":srv 005",     ":srv 005 me", ":srv 353",     ":srv 353 me", ":srv 366",  ":srv 352 me",
                         ":srv 324 me",  ":srv 367",    ":srv 368",     ":srv 315",    ":srv 221",  ":srv 442",
                         ":srv 001",     ":srv 004",    ":srv 322 me",  ":srv 332",    ":srv 433",  ":srv 999",
                         ":srv 353 me =", ":srv 353 me = #c", ":srv 353 me = #c :", ":srv 005 me PREFIX= CHANMODES="};
  // Repeated so that whatever one round leaves in the state meets the same short lines again. The
  // main demand is that handling them all runs through.
  for (int round = 0; round < 3; ++round)
    for (const char* line : lines) f.feed(line);
  // The cut-off 352 must not have queued an update with empty fields.
  EXPECT_TRUE(f.state().who_updates.empty());
}

}  // namespace
