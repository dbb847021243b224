/*
 * Checks how one on-connect entry, typed as a slash command, becomes an action: a raw line to
 * send, a change of the user's own modes, or a delay. One table pairs accepted entries with the
 * exact action, the other pairs refused entries with the exact error text. Both hand parse a
 * single entry and look at its result, so nothing is sent and no delay is waited for. Command
 * names count in any letter case, and a command such as /motd or /ns goes out as a raw line with
 * its name in upper case.
 */
#include "on_connect.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kivo_core::on_connect {

// GoogleTest finds this printer by argument-dependent lookup, which would not see it inside the
// unnamed namespace below; without it a failed comparison would not show the action readably. The
// last branch calls std::get without a test, so an action of a further type would throw there.
void PrintTo(const OnConnectAction& a, std::ostream* os) {
  if (const auto* raw = std::get_if<Raw>(&a)) *os << "Raw \"" << raw->line << '"';
  else if (const auto* modes = std::get_if<OwnModes>(&a)) *os << "OwnModes \"" << modes->modes << '"';
  else *os << "Delay " << std::get<Delay>(a).duration.count() << 's';
}

namespace {

using namespace std::chrono_literals;

struct Case {
  const char* entry;
  OnConnectAction expected;
};

TEST(OnConnect, Actions) {
  // Free text gets a colon so that it stays one parameter: "see you" becomes ":see you". A
  // separator with nothing after it still counts for /part and /topic, which then send an empty
  // text, but not for /kick and /away. The argument of /mode decides its action: "+ix" or "-w"
  // changes the user's own modes, while "#kivo +m" is sent as a raw line.
  const Case cases[] = {
      {"/join #kivo", Raw{"JOIN #kivo"}},
      {"/JOIN #kivo key", Raw{"JOIN #kivo key"}},
      {"/j   #a,#b", Raw{"JOIN #a,#b"}},
      {"/join", Raw{"JOIN "}},
      {"/join #x  ", Raw{"JOIN #x  "}},  // trailing white space stays
      {"/join \u3000#x", Raw{"JOIN #x"}},  // leading Unicode white space goes
      {"/part #kivo see you", Raw{"PART #kivo :see you"}},
      {"/leave #kivo    bye ", Raw{"PART #kivo :bye "}},
      {"/part #kivo", Raw{"PART #kivo"}},
      {"/part #kivo ", Raw{"PART #kivo :"}},
      {"/topic #kivo New topic", Raw{"TOPIC #kivo :New topic"}},
      {"/topic #kivo ", Raw{"TOPIC #kivo :"}},
      {"/topic #kivo", Raw{"TOPIC #kivo"}},
      {"/kick #kivo spammer go away", Raw{"KICK #kivo spammer :go away"}},
      {"/kick #kivo spammer   go", Raw{"KICK #kivo spammer :go"}},
      {"/kick #kivo spammer", Raw{"KICK #kivo spammer"}},
      {"/kick #kivo spammer   ", Raw{"KICK #kivo spammer"}},
      {"/kick #kivo", Raw{"KICK #kivo"}},
      {"/msg NickServ identify me", Raw{"PRIVMSG NickServ :identify me"}},
      {"/privmsg bob    hello ", Raw{"PRIVMSG bob :hello "}},
      {"/Query bob hi", Raw{"PRIVMSG bob :hi"}},
      {"/notice bob hi there", Raw{"NOTICE bob :hi there"}},
      {"/away gone fishing", Raw{"AWAY :gone fishing"}},
      {"/away", Raw{"AWAY"}},
      {"/away   ", Raw{"AWAY"}},
      {"/mode +ix", OwnModes{"+ix"}},
      {"/MODE -w", OwnModes{"-w"}},
      {"/mode #kivo +m", Raw{"MODE #kivo +m"}},
      {"/mode", Raw{"MODE"}},
      {"/raw PRIVMSG x :y  ", Raw{"PRIVMSG x :y  "}},
      {"/quote   CAP LS", Raw{"CAP LS"}},
      {"/delay 1", Delay{1s}},
      {"/delay 60", Delay{60s}},
      {"/delay +5", Delay{5s}},
      {"/delay  007 ", Delay{7s}},
      {"/whois bob", Raw{"WHOIS bob"}},
      {"/WhoIs bob", Raw{"WHOIS bob"}},
      {"/motd", Raw{"MOTD"}},
      {"/ns identify pw", Raw{"NS identify pw"}},
      {"/", Raw{""}},  // refused later by the session's raw sending
      {"/ join #x", Raw{" join #x"}},
  };
  for (const Case& c : cases) {
    auto action = parse(c.entry);
    // ASSERT leaves the test at the first entry that fails, because the next line reads the action
    // and needs a value.
    ASSERT_TRUE(action) << c.entry << ": " << action.error().display();
    EXPECT_EQ(*action, c.expected) << c.entry;
  }
}

TEST(OnConnect, Refusals) {
  struct Refusal {
    const char* entry;
    const char* error;
  };
  // The error names the command as it was typed, in lower case, and keeps an alias: "/QUOTE" is
  // reported as /quote, not as /raw. White space before the slash is refused too. For /delay, one
  // plus sign is accepted but two are not, and a number too large for an integer type gets the
  // same answer as 61.
  const Refusal cases[] = {
      {"", "Start each command with /."},
      {"join #kivo", "Start each command with /."},
      {" /join #kivo", "Start each command with /."},
      {"/QUIT bye", "/quit cannot run on connect."},
      {"/Me waves", "/me cannot run on connect."},
      {"/ame", "/ame cannot run on connect."},
      {"/list", "/list cannot run on connect."},
      {"/ctcp bob VERSION", "/ctcp cannot run on connect."},
      {"/keyx", "/keyx cannot run on connect."},
      {"/clear", "/clear cannot run on connect."},
      {"/ignore bob", "/ignore cannot run on connect."},
      {"/unignore bob", "/unignore cannot run on connect."},
      {"/setkey k", "/setkey cannot run on connect."},
      {"/delkey", "/delkey cannot run on connect."},
      {"/showkey", "/showkey cannot run on connect."},
      {"/NOTICE+ x y", "/notice+ cannot run on connect."},
      {"/Disconnect", "/disconnect cannot run on connect."},
      {"/MSG bob", "/msg needs a target and a message."},
      {"/msg bob    ", "/msg needs a target and a message."},
      {"/privmsg", "/privmsg needs a target and a message."},
      {"/query bob \u3000", "/query needs a target and a message."},
      {"/notice bob", "/notice needs a target and a message."},
      {"/raw", "/raw needs a line to send."},
      {"/QUOTE    ", "/quote needs a line to send."},
      {"/delay 0", "/delay takes 1 to 60 seconds."},
      {"/delay 61", "/delay takes 1 to 60 seconds."},
      {"/delay -1", "/delay takes 1 to 60 seconds."},
      {"/delay 1.5", "/delay takes 1 to 60 seconds."},
      {"/delay five", "/delay takes 1 to 60 seconds."},
      {"/delay", "/delay takes 1 to 60 seconds."},
      {"/delay +", "/delay takes 1 to 60 seconds."},
      {"/delay ++5", "/delay takes 1 to 60 seconds."},
      {"/delay 5 s", "/delay takes 1 to 60 seconds."},
      {"/delay 99999999999999999999999", "/delay takes 1 to 60 seconds."},
  };
  for (const Refusal& c : cases) {
    auto action = parse(c.entry);
    // An entry that is accepted by mistake has no error to read, so the test stops here instead of
    // going on to the text comparison.
    ASSERT_FALSE(action) << c.entry;
    EXPECT_EQ(action.error().display(), c.error) << c.entry;
  }
}

}  // namespace
}  // namespace kivo_core::on_connect
