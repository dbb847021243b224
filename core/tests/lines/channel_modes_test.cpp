/*
 * Checks how the prefix and mode classes a server announces steer the reading of MODE words, NAMES
 * entries and message targets, and how the resulting events correct pending member lists. The
 * ChannelModes tests mostly run tables of cases against default or freshly configured values. The
 * amend tests seed a PendingNames, pass events to it and read the lists back. The step tests send
 * raw lines through channel_mode_step on one session state, where settings carry over from row to
 * row, so the order of those rows matters.
 */
#include "irc/session/channel_modes.hpp"
#include "irc/protocol/event.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace irc = kivo_core::irc;
using kivo_core::Casemapping;

namespace {

using Words = std::vector<std::string_view>;

// Passes the words as pointer and length, so an empty Words becomes a length of zero, which the
// rows without words rely on.
irc::ModeWords span(const Words& w) { return irc::ModeWords(w.data(), w.size()); }

// Starts from the default prefixes, so a value that set_prefixes refuses shows up as the defaults
// in the result.
irc::ChannelModes with_prefixes(std::string_view value) {
  irc::ChannelModes m;
  m.set_prefixes(value);
  return m;
}

// Indexes symbols by the length of letters, so there must be at least as many symbols as letters.
// With UTF-32 text each element is one character, and a star lines up with one letter.
std::vector<irc::PrefixMode> pairs(std::u32string_view letters, std::u32string_view symbols) {
  std::vector<irc::PrefixMode> out;
  for (std::size_t i = 0; i < letters.size(); ++i) out.push_back({letters[i], symbols[i]});
  return out;
}

TEST(ChannelModes, SetPrefixes) {
  struct Case {
    std::string_view value;
    std::vector<irc::PrefixMode> want;
  };
  // Letters and symbols are paired up to the shorter side: "(ov)@" and "(o)@+" both give just o
  // with "@". "()" is well formed and empties the list, unlike an empty string, which leaves it as
  // it was.
  const std::vector<Case> cases = {
    {"(qaohv)~&@%+", irc::PrefixMode::defaults()},
    {"(ohv)@%+", pairs(U"ohv", U"@%+")},
    {"(ov)@", pairs(U"o", U"@")},
    {"(o)@+", pairs(U"o", U"@")},
    {"()", {}},
    {"ov)@+", irc::PrefixMode::defaults()},  // wrong shape: unchanged
    {"(ov@+", irc::PrefixMode::defaults()},
    {"", irc::PrefixMode::defaults()},
    {"(yo)\u2605@", pairs(U"yo", U"\u2605@")},  // a symbol beyond ASCII is one character
  };
  for (const auto& c : cases) EXPECT_EQ(with_prefixes(c.value).prefixes, c.want) << c.value;

  // The table feeds the reading of nicknames: "%" now stands for h, and the star for y. The last
  // check has a mode letter beyond ASCII, which must come out whole in modes, not as a single
  // byte.
  EXPECT_EQ(with_prefixes("(ohv)@%+").member("%bob")->modes, "h");
  EXPECT_EQ(with_prefixes("(yo)\u2605@").member("\u2605@bob")->modes, "yo");
  EXPECT_EQ(with_prefixes("(\u00e9o)\u2605@").member("\u2605bob")->modes, "\u00e9");
}

TEST(ChannelModes, SetArguments) {
  struct Case {
    std::string_view value;
    std::vector<std::string> want;  // A, B, C, D
  };
  // Three groups are enough and leave the flags empty, while two are refused and the defaults
  // stay. ",,," is a valid value with four empty groups, so it clears every class. Groups after
  // the fourth are dropped.
  const std::vector<Case> cases = {
    {"beI,k,l,imnpst", {"beI", "k", "l", "imnpst"}},
    {"b,k,l", {"b", "k", "l", ""}},
    {"b,k", {"beI", "k", "l", "imnpst"}},  // too few groups: unchanged
    {"", {"beI", "k", "l", "imnpst"}},
    {"beI,k,l,imnpst,XYZ", {"beI", "k", "l", "imnpst"}},
    {",,,", {"", "", "", ""}},
    {"bqeI,kfL,lj,CKMNOPQRSTcimnprst", {"bqeI", "kfL", "lj", "CKMNOPQRSTcimnprst"}},
  };
  for (const auto& c : cases) {
    irc::ChannelModes m;
    m.set_arguments(c.value);
    EXPECT_EQ((std::vector<std::string>{m.lists, m.argument_always, m.argument_when_set, m.flags}), c.want)
      << c.value;
    EXPECT_EQ(m.support(), (irc::ModeSupport{c.want[0], c.want[1], c.want[2], c.want[3], 3})) << c.value;
  }
}

TEST(ChannelModes, MemberAndListChanges) {
  using MC = irc::MemberChange;
  using LC = irc::ListChange;
  struct Case {
    Words words;
    std::vector<MC> members;
    std::vector<LC> lists;
  };
  // A sign holds until the next one, and each letter that needs an argument takes the next unused
  // word. In "+o-v+b" o takes alice, v takes bob and b takes the mask. In "+bo" with one word b
  // uses it up, so o yields no change. In "-lo" l takes nothing when removed, so alice goes to o;
  // in "+lo" l takes "10" first.
  const std::vector<Case> cases = {
    {{"+o-v+b", "alice", "bob", "*!*@x"}, {{U'o', true, "alice"}, {U'v', false, "bob"}}, {{U'b', true, "*!*@x"}}},
    {{"+o"}, {}, {}},
    {{"+bo", "mask"}, {}, {{U'b', true, "mask"}}},
    {{"+ob", "mask"}, {{U'o', true, "mask"}}, {}},
    // C takes an argument only when set, D none, letters of no class none.
    {{"+lo", "10", "alice"}, {{U'o', true, "alice"}}, {}},
    {{"-lo", "alice"}, {{U'o', false, "alice"}}, {}},
    {{"+kXo-b", "key", "alice", "m"}, {{U'o', true, "alice"}}, {{U'b', false, "m"}}},
    {{"-k+v", "old", "bob"}, {{U'v', true, "bob"}}, {}},
    // A list letter without its mask ends the list walk; member walk goes on.
    {{"+bv", "mask1"}, {}, {{U'b', true, "mask1"}}},
    {{"+beI", "a", "b"}, {}, {{U'b', true, "a"}, {U'e', true, "b"}}},
    {{"+-+o", "x"}, {{U'o', true, "x"}}, {}},
    {{"o", "x"}, {{U'o', true, "x"}}, {}},  // the walk starts adding
    {{""}, {}, {}},
    {{}, {}, {}},
  };
  const irc::ChannelModes m;
  for (const auto& c : cases) {
    std::string label;
    for (auto w : c.words) label.append(w).append(" ");
    // The two walks report different letters from the same words. Each still has to step over the
    // arguments of letters it does not report, or the letters after them would get the wrong word.
    EXPECT_EQ(m.member_changes(span(c.words)), c.members) << label;
    EXPECT_EQ(m.list_changes(span(c.words)), c.lists) << label;
  }
}

TEST(ChannelModes, ClassOrderPrefixBeforeLists) {
  // A letter that is both a prefix mode and a list mode follows the prefix mode.
  irc::ChannelModes m;
  // The default prefixes already contain q, so naming it among the lists puts it in both classes.
  m.set_arguments("bqeI,k,l,imnpst");
  const Words w = {"+q", "alice"};
  EXPECT_EQ(m.member_changes(span(w)), (std::vector<irc::MemberChange>{{U'q', true, "alice"}}));
  EXPECT_TRUE(m.list_changes(span(w)).empty());
}

TEST(ChannelModes, ApplySettings) {
  using S = irc::ChannelSettings;
  struct Case {
    S before;
    Words words;
    bool lenient;
    bool result;
    S after;
  };
  // The result tells whether the words could be applied, not whether something changed. Strictly,
  // one missing argument refuses the whole change: "+kl" with just "key" stores nothing, not even
  // k. Leniently, k gets "key" and l an empty argument. "-kl" with "key" works either way, since l
  // needs no argument when removed. A list without words gives false even when lenient, while a
  // single empty word gives true.
  const std::vector<Case> cases = {
    {{}, {"+kl", "key"}, false, false, {}},
    {{{U'n', ""}}, {"+kl", "key"}, false, false, {{U'n', ""}}},
    {{}, {"+kl", "key"}, true, true, {{U'k', "key"}, {U'l', ""}}},
    {{{U'k', "key"}, {U'l', "5"}}, {"-kl", "key"}, false, true, {}},
    {{{U'k', "key"}, {U'l', "5"}, {U'n', ""}}, {"-l+t"}, false, true, {{U'k', "key"}, {U'n', ""}, {U't', ""}}},
    {{}, {"+X"}, false, true, {{U'X', ""}}},
    {{{U'X', ""}}, {"-X"}, false, true, {}},
    {{}, {"+ntl", "20"}, false, true, {{U'l', "20"}, {U'n', ""}, {U't', ""}}},
    {{{U'l', "20"}}, {"+l", "30"}, false, true, {{U'l', "30"}}},
    // Prefix and list letters consume their arguments and change nothing.
    {{}, {"+obk", "alice", "mask", "key"}, false, true, {{U'k', "key"}}},
    {{}, {"+ok", "alice"}, false, false, {}},
    {{}, {"+ok", "alice"}, true, true, {{U'k', ""}}},
    {{}, {"+bo"}, true, true, {}},
    {{}, {"+bo"}, false, false, {}},
    {{{U'k', "a"}}, {"-k"}, false, false, {{U'k', "a"}}},
    {{{U'k', "a"}}, {"-k"}, true, true, {}},
    {{{U'n', ""}}, {}, true, false, {{U'n', ""}}},
    {{{U'n', ""}}, {""}, false, true, {{U'n', ""}}},
  };
  const irc::ChannelModes m;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A copy, because apply_settings changes its first argument in place. In every row with a
    // false result the settings must equal those before the call.
    auto settings = c.before;
    EXPECT_EQ(m.apply_settings(settings, span(c.words), c.lenient), c.result) << "case " << i;
    EXPECT_EQ(settings, c.after) << "case " << i;
  }
}

TEST(ChannelModes, ModeSettingsAscend) {
  // The order is by character code, which puts upper case first: C (67), k (107), t (116).
  const irc::ChannelSettings s = {{U't', ""}, {U'k', "key"}, {U'C', ""}};
  EXPECT_EQ(irc::mode_settings(s),
            (std::vector<irc::ModeSetting>{{U'C', ""}, {U'k', "key"}, {U't', ""}}));
}

TEST(ChannelModes, Mute) {
  struct Case {
    std::string_view chanmodes;  // empty: the default classes
    std::string_view prefix;
    std::optional<irc::ExtBan> extban;
    std::optional<irc::Mute> want;
  };
  // A q that is a list mode and not a prefix mode wins, with no mask text; the second row frees q
  // by replacing the default prefixes. Otherwise the mute is a b mode whose mask starts with the
  // extban text: "~" and q give "~q:", an empty prefix and m give "m:". An empty prefix with q,
  // the "$" prefix, or types with neither q nor m give no mute.
  const std::vector<Case> cases = {
    {"", "", std::nullopt, std::nullopt},
    {"bqeI,k,l,imnpst", "(ohv)@%+", std::nullopt, irc::Mute{U'q', ""}},
    {"beI,k,l,imnpst", "", irc::ExtBan{"~", "qjnr"}, irc::Mute{U'b', "~q:"}},
    {"beI,k,l,imnpst", "", irc::ExtBan{"", "mjnr"}, irc::Mute{U'b', "m:"}},
    {"bqeI,k,l,imnpst", "", std::nullopt, std::nullopt},  // q is a prefix mode by default
    {"bqeI,k,l,imnpst", "", irc::ExtBan{"~", "q"}, irc::Mute{U'b', "~q:"}},
    {"", "", irc::ExtBan{"$", "qm"}, std::nullopt},
    {"", "", irc::ExtBan{"~", "jnr"}, std::nullopt},
    {"", "", irc::ExtBan{"", "qjnr"}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    irc::ChannelModes m;
    const auto& c = cases[i];
    if (!c.chanmodes.empty()) m.set_arguments(c.chanmodes);
    if (!c.prefix.empty()) m.set_prefixes(c.prefix);
    m.extban = c.extban;
    EXPECT_EQ(m.mute(), c.want) << "case " << i;
  }
}

TEST(ChannelModes, NamesEntries) {
  struct Case {
    std::string_view entry;
    std::optional<irc::Member> want;
  };
  // Returns an optional so that the rows can hold either a member or nullopt. Fields not set here
  // keep their defaults and take part in the comparison.
  const auto member = [](std::string nick, std::string modes, std::string user, std::string host, bool bot) {
    irc::Member m;
    m.nickname = std::move(nick);
    m.modes = std::move(modes);
    m.user = std::move(user);
    m.host = std::move(host);
    m.bot = bot;
    return std::optional<irc::Member>(m);
  };
  // Leading symbols become modes in the order they stand, repeats included: "@@bob" gives "oo".
  // User and host are split off after "!", so "nick@host" without one is a nickname as a whole.
  // The host starts after the first "@", which makes "u@h@x" user u at "h@x". An entry with no
  // nickname left after its symbols is refused. ChanServ is marked as a bot by its name alone.
  const std::vector<Case> cases = {
    {"@+alice!ali@somehost", member("alice", "ov", "ali", "somehost", false)},
    {"alice", member("alice", "", "", "", false)},
    {"@", std::nullopt},
    {"", std::nullopt},
    {"@+!u@h", std::nullopt},
    {"nick!user", member("nick", "", "user", "", false)},
    {"nick@host", member("nick@host", "", "", "", false)},
    {"nick!u@h@x", member("nick", "", "u", "h@x", false)},
    {"@@bob", member("bob", "oo", "", "", false)},
    {"+ChanServ", member("ChanServ", "v", "", "", true)},
    {"~&@%+x", member("x", "qaohv", "", "", false)},
  };
  const irc::ChannelModes m;
  for (const auto& c : cases) EXPECT_EQ(m.member(c.entry), c.want) << c.entry;
}

TEST(ChannelModes, KnownServices) {
  irc::ChannelModes m;
  // Names match without regard to case but as a whole, so neither a longer name nor a shortened
  // one counts.
  EXPECT_TRUE(m.known_service("NICKSERV"));
  EXPECT_TRUE(m.known_service("groupserv"));
  EXPECT_FALSE(m.known_service("NickServ2"));
  EXPECT_FALSE(m.known_service("Nick"));
  // Once a bot mode is set, names are no longer used to recognise services. The check through
  // member() shows that parsed entries follow the same rule.
  m.bot_mode = irc::BotMode{true, std::nullopt};
  EXPECT_FALSE(m.known_service("NICKSERV"));
  EXPECT_FALSE(m.member("NickServ")->bot);
}

TEST(ChannelModes, ChannelOfTarget) {
  const irc::ChannelModes m;
  struct Case {
    std::string_view target;
    std::optional<std::string_view> want;
  };
  // Prefix symbols are taken off the front before the rest is judged. For "&local" the default
  // table removes "&", and "local" is not a channel.
  const std::vector<Case> cases = {
    {"+#chan", "#chan"}, {"@#chan", "#chan"}, {"#chan", "#chan"}, {"!chan", std::nullopt},
    {"@", std::nullopt}, {"", std::nullopt}, {"nick", std::nullopt},
    {"&local", std::nullopt},  // "&" is the symbol of the default prefix mode a
  };
  for (const auto& c : cases) EXPECT_EQ(m.channel_of(c.target), c.want) << c.target;
  // Without a prefix mode for "&" the character stays and marks a channel. In "@+&x" the two known
  // symbols are removed and the walk stops at "&".
  const auto ov = with_prefixes("(ov)@+");
  EXPECT_EQ(ov.channel_of("&local"), "&local");
  EXPECT_EQ(ov.channel_of("@+&x"), "&x");
}

TEST(ChannelModes, RenameMember) {
  // The new nickname folds to the key bob, which is already taken in #a. One entry must remain,
  // with the new spelling "Bob". Channel #b does not hold alice, so the rename must not add anyone
  // there.
  irc::MemberIndex index = {{"#a", {{"alice", "Alice"}, {"bob", "bob"}}}, {"#b", {{"carol", "carol"}}}};
  irc::rename_member(index, Casemapping(), "ALICE", "Bob");
  EXPECT_EQ(index["#a"], (irc::ChannelMembers{{"bob", "Bob"}}));
  EXPECT_EQ(index["#b"], (irc::ChannelMembers{{"carol", "carol"}}));

  irc::MemberIndex braces = {{"#a", {{"x{", "x{"}}}};
  irc::rename_member(braces, Casemapping(), "X[", "y");  // rfc1459: [ folds to {
  EXPECT_EQ(braces["#a"], (irc::ChannelMembers{{"y", "y"}}));
}

// --- amend ---------------------------------------------------------------------------------------

irc::Member named(std::string nick, std::string modes = "") {
  irc::Member m;
  m.nickname = std::move(nick);
  m.modes = std::move(modes);
  return m;
}

// Keeps the order of the list, so the comparisons below also check where a member stands.
std::vector<std::string> nicks(const std::vector<irc::Member>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.nickname);
  return out;
}

TEST(Amend, MemberModes) {
  struct Case {
    std::string modes;
    char32_t mode;
    bool granted;
    std::string want;
  };
  // Granting puts the letter at the end, after removing an earlier copy: "ov" with o granted
  // becomes "vo". Taking a mode away removes every copy, so "vov" without v is "o". A mode that
  // was not held changes nothing.
  const std::vector<Case> cases = {
    {"v", U'o', true, "vo"},   {"vov", U'v', false, "o"}, {"o", U'o', true, "o"},
    {"", U'v', false, ""},     {"ov", U'o', true, "vo"},
  };
  for (const auto& c : cases) {
    irc::PendingNames pending;
    // The event below names "#C" and "BOB", so both channel and nickname have to match after
    // folding. Carol is there to show that other members of the channel keep their modes.
    kivo_testing::seed_names(pending, "#c", {named("Bob", c.modes), named("carol", "x")});
    irc::amend(pending, Casemapping(), irc::events::MemberMode{"#C", "BOB", c.mode, c.granted});
    EXPECT_EQ(pending.members("#c")[0].modes, c.want) << c.modes;
    EXPECT_EQ(pending.members("#c")[1].modes, "x");
  }
}

TEST(Amend, MembersComeAndGo) {
  const Casemapping cm;
  irc::PendingNames pending;
  kivo_testing::seed_names(pending, "#a", {named("alice"), named("bob")});
  kivo_testing::seed_names(pending, "#b", {named("Bob"), named("carol")});

  // The join goes to the list seeded as "#a" and is placed at its end. The repeated ALICE must
  // neither add a second entry nor change the spelling already there.
  irc::amend(pending, cm, irc::events::MemberJoined{"#A", named("dave")});
  irc::amend(pending, cm, irc::events::MemberJoined{"#a", named("ALICE")});  // already listed
  // A join for a channel without a pending list is dropped and must not create one.
  irc::amend(pending, cm, irc::events::MemberJoined{"#other", named("erin")});
  EXPECT_EQ(nicks(pending.members("#a")), (std::vector<std::string>{"alice", "bob", "dave"}));
  EXPECT_FALSE(pending.contains("#other"));

  // The rename reaches both lists, though they spell the nickname differently, and the member
  // keeps its place in each.
  irc::amend(pending, cm, irc::events::MemberRenamed{"BOB", "robert", {}});
  EXPECT_EQ(nicks(pending.members("#a")), (std::vector<std::string>{"alice", "robert", "dave"}));
  EXPECT_EQ(nicks(pending.members("#b")), (std::vector<std::string>{"robert", "carol"}));

  // Leaving and being kicked affect just the channel named in the event, in contrast to the quit
  // below, which removes the member from both lists.
  irc::amend(pending, cm, irc::events::MemberLeft{"#a", "Dave", ""});
  irc::amend(pending, cm, irc::events::MemberKicked{"#b", "carol", "op", ""});
  EXPECT_EQ(nicks(pending.members("#a")), (std::vector<std::string>{"alice", "robert"}));
  EXPECT_EQ(nicks(pending.members("#b")), (std::vector<std::string>{"robert"}));

  irc::amend(pending, cm, irc::events::MemberQuit{"Robert", "bye", {}});
  EXPECT_EQ(nicks(pending.members("#a")), (std::vector<std::string>{"alice"}));
  // Removing the last member leaves #b with no members to report.
  EXPECT_TRUE(pending.members("#b").empty());
}

TEST(Amend, UpdatesTakePresentFieldsInOrder) {
  irc::PendingNames pending;
  auto old = named("alice");
  // Neither update has a user, so this value must survive them.
  old.user = "old";
  kivo_testing::seed_names(pending, "#a", {old, named("bob")});
  kivo_testing::seed_names(pending, "#b", {named("ALICE")});
  irc::MemberUpdate first;
  first.nickname = "Alice";
  first.host = "h1";
  first.away = true;
  // Leaves away unset, so the true from the first update must remain, while its host replaces "h1"
  // with "h2".
  irc::MemberUpdate second;
  second.nickname = "alice";
  second.host = "h2";
  second.account = "acc";
  irc::amend(pending, Casemapping(), irc::events::MemberUpdates{{first, second}});
  // Held in named locals because the loop below takes the addresses of their first elements.
  const auto a = pending.members("#a");
  const auto b = pending.members("#b");
  for (const auto* m : {&a[0], &b[0]}) {
    EXPECT_EQ(m->user, m == &a[0] ? "old" : "");
    EXPECT_EQ(m->host, "h2");
    EXPECT_TRUE(m->away);
    EXPECT_EQ(m->account, "acc");
  }
  // Compared as a whole member, so a change to any compared field of bob would be noticed.
  EXPECT_EQ(a[1], named("bob"));
}

TEST(Amend, NothingWithoutPendingLists) {
  irc::PendingNames pending;
  irc::amend(pending, Casemapping(), irc::events::MemberJoined{"#a", named("x")});
  EXPECT_TRUE(pending.empty());
}

// --- the channel-mode step -------------------------------------------------------------------

struct StepFixture {
  // The session state lives as long as the fixture, so settings made by one run are seen by the
  // next.
  kivo_testing::LineFixture f;
  irc::LineOutput out;

  // Takes one raw line, which must parse since it is dereferenced right away, and returns the
  // events of that line alone because out is cleared first.
  std::vector<irc::Event> run(std::string_view raw) {
    out.clear();
    auto line = irc::Message::parse(raw);
    EXPECT_TRUE(line);
    irc::LineValues values;
    // The source is filled for every prefix, but sender_nick just for a user prefix. A server such
    // as "irc.example" is therefore a source without a sender nickname, and a line without a
    // prefix has neither.
    if (line->prefix()) values.source = line->prefix()->name;
    if (line->prefix() && line->prefix()->kind == irc::Prefix::Kind::User) values.sender_nick = line->prefix()->name;
    irc::channel_mode_step(f.state(), *line, values, out);
    std::vector<irc::Event> got;
    // std::get throws if a step holds something other than an event, so a test would also fail on
    // an outgoing line.
    for (const auto& step : out.steps()) got.push_back(std::get<irc::Event>(step));
    return got;
  }
};

TEST(ChannelModeStep, EventsInOrder) {
  StepFixture s;
  s.f.state().joined_channels["#chan"] = "#Chan";
  struct Case {
    std::string_view line;
    std::vector<irc::Event> want;
  };
  using namespace irc::events;
  // Settings build up over the rows: {n, t} after the second, {k, n, t} after "+k-b", {k, t} after
  // "-n". The event lists all settings in order, not just the changed ones, and follows the member
  // and list events even when its letter came first. In "-k+l x" k uses the only argument and l
  // has none, so the whole change is refused and the next row still finds the key. Channel names
  // are reported as the line spelled them.
  const std::vector<Case> cases = {
    {":op!u@h MODE #Chan +o-v+b alice bob *!*@x",
     {MemberMode{"#Chan", "alice", U'o', true}, MemberMode{"#Chan", "bob", U'v', false},
      ModeListChanged{"#Chan", U'b', "*!*@x", true, "op"}}},
    {":op!u@h MODE #Chan +nt", {ChannelModes{"#Chan", {{U'n', ""}, {U't', ""}}}}},
    {":op!u@h MODE #Chan +t", {}},  // already set
    {":irc.example MODE #CHAN +k-b secret :*!*@y",
     {ModeListChanged{"#CHAN", U'b', "*!*@y", false, "irc.example"},
      ChannelModes{"#CHAN", {{U'k', "secret"}, {U'n', ""}, {U't', ""}}}}},
    {":op!u@h MODE #Chan +l", {}},  // strict: l lacks its argument
    {":op!u@h MODE #Chan -k+l x", {}},
    {"MODE #Chan -n", {ChannelModes{"#Chan", {{U'k', "secret"}, {U't', ""}}}}},
    {":op!u@h MODE #other +o-t alice", {MemberMode{"#other", "alice", U'o', true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(s.run(c.line), c.want) << c.line;
  // A channel that was not joined still gets its member events, but its "-t" gives no event and
  // leaves no settings entry behind.
  EXPECT_FALSE(s.f.state().channel_settings.contains("#other"));
}

TEST(ChannelModeStep, MemberModesAmendPendingNames) {
  StepFixture s;
  kivo_testing::seed_names(s.f.state().pending_names, "#chan", {named("Alice", "v")});
  // The returned events are ignored here, because the step itself has to amend the pending list in
  // the state. The line spells channel and nickname differently from the seeded entry, and o is
  // added after the existing v.
  s.run(":op!u@h MODE #CHAN +o alice");
  EXPECT_EQ(s.f.state().pending_names.members("#chan")[0].modes, "vo");
}

}  // namespace
