/*
 * Checks the IRC line parser by comparing its results with values written out by hand. Whole lines
 * go through a table of text and expected parts, and lines that cannot be read go through a second
 * table of text and error. The remaining tests look at one property each: command and numeric
 * recognition, BATCH references, large counts of tags and parameters, and tag lookup. Since a
 * message hands out views into its own text, copying, moving and rewriting are tested apart from
 * parsing.
 */
#include "irc/protocol/message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kivo_core::irc::Command;
using kivo_core::irc::Message;
using kivo_core::irc::ParseError;
using kivo_core::irc::Prefix;
using kivo_core::irc::Tag;

// The parts a line must parse into, held as owned strings so that a comparison does not depend on
// the lifetime of the message.
struct Expected {
  // A vector of pairs rather than a map, because order and repeated keys count: "d=x;d=y" must
  // yield both entries. A tag without a value holds nullopt, not an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> tags;
  std::optional<std::string> prefix;  // "S:name" or "U:nick|user|host"
  std::string command;
  Command id;
  std::vector<std::string> params;
};

std::string describe_prefix(const std::optional<Prefix>& p) {
  if (!p) return "none";
  if (p->kind == Prefix::Kind::Server) return "S:" + std::string(p->name);
  return "U:" + std::string(p->name) + "|" + std::string(p->user) + "|" + std::string(p->host);
}

// The trace names the line in each failure below. A failed ASSERT returns from this helper only,
// so the loop that calls it still goes on to the remaining table rows.
void expect_parsed(const std::string& line, const Expected& want) {
  SCOPED_TRACE(line);
  auto parsed = Message::parse(line);
  ASSERT_TRUE(parsed) << to_string(parsed.error());
  const Message& m = *parsed;
  std::vector<std::pair<std::string, std::optional<std::string>>> tags;
  // Keys and values are copied out of the message, keeping a tag without a value distinct from one
  // with text, so the result can be compared with the owned strings in the table.
  for (const Tag& t : m.tags())
    tags.emplace_back(std::string(t.key), t.value ? std::optional<std::string>(std::string(*t.value)) : std::nullopt);
  EXPECT_EQ(tags, want.tags);
  EXPECT_EQ(describe_prefix(m.prefix()), want.prefix.value_or("none"));
  EXPECT_EQ(m.command(), want.command);
  EXPECT_EQ(m.command_id(), want.id);
  std::vector<std::string> params(m.params().begin(), m.params().end());
  EXPECT_EQ(params, want.params);
  // The received text must come back unchanged, even where parsing drops something, such as the
  // runs of spaces in the MODE row.
  EXPECT_EQ(m.raw(), line);
}

TEST(MessageParse, Lines) {
  const std::vector<std::pair<std::string, Expected>> table = {
      {"PING :irc.example.net", {{}, std::nullopt, "PING", Command::PING, {"irc.example.net"}}},
      {":alice!al@host.example PRIVMSG #kivo :hello there",
       {{}, "U:alice|al|host.example", "PRIVMSG", Command::PRIVMSG, {"#kivo", "hello there"}}},
      {":irc.example.net 001 kivo :Welcome to the network",
       {{}, "S:irc.example.net", "001", Command::Numeric, {"kivo", "Welcome to the network"}}},
      // A prefix without '.', '!' or '@' is a nickname; "nick@host" and "nick!user" are user prefixes.
      {":bob QUIT", {{}, "U:bob||", "QUIT", Command::QUIT, {}}},
      {":bob@h.example AWAY", {{}, "U:bob||h.example", "AWAY", Command::AWAY, {}}},
      {":bob!b JOIN #a", {{}, "U:bob|b|", "JOIN", Command::JOIN, {"#a"}}},
      // Unknown commands and letter case stay as received.
      {":srv.example TAGMSG #a", {{}, "S:srv.example", "TAGMSG", Command::Other, {"#a"}}},
      {"privmsg #a :x", {{}, std::nullopt, "privmsg", Command::PRIVMSG, {"#a", "x"}}},
      {"1234 x", {{}, std::nullopt, "1234", Command::Other, {"x"}}},
      {"999 x", {{}, std::nullopt, "999", Command::Numeric, {"x"}}},
      // Parameters: runs of spaces separate, a trailing one keeps its spaces and may be empty.
      {"MODE  #a   +o  bob  ", {{}, std::nullopt, "MODE", Command::MODE, {"#a", "+o", "bob"}}},
      {"TOPIC #a :", {{}, std::nullopt, "TOPIC", Command::TOPIC, {"#a", ""}}},
      {"PRIVMSG #a ::-) ok  ", {{}, std::nullopt, "PRIVMSG", Command::PRIVMSG, {"#a", ":-) ok  "}}},
      {"005 k A=1 B=2 C D E F G H I J K L M N O P Q :are supported",
       {{}, std::nullopt, "005", Command::Numeric,
        {"k", "A=1", "B=2", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q",
         "are supported"}}},
      // Tags: order and duplicates kept, "key" and "key=" have no value, escapes undone.
      {"@time=2024-01-01T00:00:00.000Z;msgid=abc;bot;account= :n!u@h PRIVMSG #a :hi",
       {{{"time", "2024-01-01T00:00:00.000Z"}, {"msgid", "abc"}, {"bot", std::nullopt}, {"account", std::nullopt}},
        "U:n|u|h", "PRIVMSG", Command::PRIVMSG, {"#a", "hi"}}},
      {R"(@a=x\:y\sz\\w\r\n;b=\q;d=x;d=y;c=end\ TAGMSG #a)",
       {{{"a", "x;y z\\w\r\n"}, {"b", "q"}, {"d", "x"}, {"d", "y"}, {"c", "end"}}, std::nullopt, "TAGMSG",
        Command::Other, {"#a"}}},
      // A value that unescapes to nothing is no value either.
      {R"(@k=\;batch=\;m=\\ PRIVMSG #c :hi)",
       {{{"k", std::nullopt}, {"batch", std::nullopt}, {"m", "\\"}}, std::nullopt, "PRIVMSG", Command::PRIVMSG,
        {"#c", "hi"}}},
      {"@;;=v;+draft/reply=1; NOTICE * :x",
       {{{"+draft/reply", "1"}}, std::nullopt, "NOTICE", Command::NOTICE, {"*", "x"}}},
      {"@batch=ref1 :s.example BATCH +ref1 chathistory #a",
       {{{"batch", "ref1"}}, "S:s.example", "BATCH", Command::BATCH, {"+ref1", "chathistory", "#a"}}},
  };
  for (const auto& [line, want] : table) expect_parsed(line, want);
}

TEST(MessageParse, RejectsWhatItCannotRead) {
  // Spaces alone count as an empty line, while tags or a prefix with nothing after them lack a
  // command. A prefix needs a name: in ":!u@h" the nickname before '!' is empty, so the user and
  // host do not save it.
  const std::vector<std::pair<std::string, ParseError>> table = {
      {"", ParseError::Empty},
      {"   ", ParseError::Empty},
      {"@a=b", ParseError::MissingCommand},
      {"@a=b   ", ParseError::MissingCommand},
      {":server.example", ParseError::MissingCommand},
      {"@a :nick  ", ParseError::MissingCommand},
      {": PRIVMSG #a :x", ParseError::EmptyPrefix},
      {":!u@h PRIVMSG #a :x", ParseError::EmptyPrefix},
  };
  for (const auto& [line, error] : table) {
    auto parsed = Message::parse(line);
    // This ASSERT ends the whole test at the first line that parses, since there would be no error
    // to read from it.
    ASSERT_FALSE(parsed) << line;
    EXPECT_EQ(parsed.error(), error) << line;
  }
}

TEST(MessageParse, KnownCommandsAndNumerics) {
  auto welcome = *Message::parse(":s 001 k :hi");
  EXPECT_EQ(welcome.numeric(), 1);
  EXPECT_TRUE(welcome.known());
  EXPECT_TRUE(welcome.is_numeric(1));
  auto sasl = *Message::parse(":s 904 k :failed");
  EXPECT_EQ(sasl.numeric(), 904);
  EXPECT_FALSE(sasl.known());  // a numeric reply, outside the classic list
  EXPECT_TRUE(Message::parse("CAP * LS :sasl")->known());
  EXPECT_TRUE(Message::parse("ACCOUNT bob")->known());
  EXPECT_FALSE(Message::parse("SETNAME :x")->known());
  EXPECT_FALSE(Message::parse("FAIL CHATHISTORY X")->known());
  // A command given as a word has no numeric value at all, which differs from a numeric of 0.
  EXPECT_EQ(Message::parse("PRIVMSG a b")->numeric(), std::nullopt);
}

TEST(MessageParse, BatchReferences) {
  // The sign is split off the first parameter, the second becomes the type and whatever follows
  // goes to params, so "#chan" is at index 0 there although it is the third parameter of the line.
  auto open = *Message::parse("BATCH +abc draft/multiline #chan extra");
  auto ref = open.batch();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->sign, '+');
  EXPECT_EQ(ref->reference, "abc");
  EXPECT_EQ(ref->type, "draft/multiline");
  ASSERT_EQ(ref->params.size(), 2u);
  EXPECT_EQ(ref->params[0], "#chan");
  EXPECT_EQ(ref->params[1], "extra");

  auto close = *Message::parse("BATCH -abc");
  ASSERT_TRUE(close.batch());
  EXPECT_EQ(close.batch()->sign, '-');
  EXPECT_EQ(close.batch()->reference, "abc");
  EXPECT_TRUE(close.batch()->type.empty());
  EXPECT_TRUE(close.batch()->params.empty());

  EXPECT_FALSE(Message::parse("BATCH abc x")->batch());  // no sign: a plain BATCH line
  EXPECT_FALSE(Message::parse("BATCH :")->batch());
  EXPECT_FALSE(Message::parse("PRIVMSG +abc x")->batch());
}

TEST(MessageParse, LongLinesAndManyParts) {
  // Builds 20 tags and 40 parameters. "\\s" in the source is the escape \s in the line, so
  // "k19=v\s19" must read back as "v 19". The ';' after the last tag must not add a 21st one.
  std::string line = "@";
  for (int i = 0; i < 20; ++i) line += "k" + std::to_string(i) + "=v\\s" + std::to_string(i) + ";";
  line += " CMD";
  for (int i = 0; i < 40; ++i) line += " p" + std::to_string(i);
  auto m = Message::parse(line);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tags().size(), 20u);
  EXPECT_EQ(m->tags()[19].key, "k19");
  EXPECT_EQ(m->tags()[19].value, "v 19");
  ASSERT_EQ(m->params().size(), 40u);
  EXPECT_EQ(m->params()[39], "p39");
  // Index 40 is one past the last parameter; param() answers with empty text there, unlike
  // indexing params().
  EXPECT_EQ(m->param(40), "");
}

// Copies and moves keep every view pointing into their own text, also for lines short enough to
// live inside the string object itself.
TEST(MessageParse, CopiesAndMovesStayValid) {
  for (const std::string& line : {std::string("@a=\\s :n!u@h X y :z"), std::string("A b"),
                                 std::string("@t=1 :n!u@h PRIVMSG #a :") + std::string(300, 'x')}) {
    std::optional<Message> original(*Message::parse(line));
    Message copy = *original;
    Message moved = std::move(*original);
    // Destroying the source here means that neither the copy nor the moved message can still lean
    // on its text in the comparisons below.
    original.reset();
    // Built empty and then assigned, so that copy assignment is exercised as well as the copy
    // constructor above.
    Message assigned;
    assigned = copy;
    Message expected = *Message::parse(line);
    EXPECT_EQ(copy, expected) << line;
    EXPECT_EQ(moved, expected) << line;
    EXPECT_EQ(assigned, expected) << line;
    EXPECT_EQ(copy.debug_string(), expected.debug_string());
    std::vector<Message> many;
    for (int i = 0; i < 50; ++i) many.push_back(copy);  // reallocation moves them all
    for (const auto& m : many) EXPECT_EQ(m, expected);
  }
}

TEST(MessageParse, RewritingKeepsTheRest) {
  // The parameters are "+r", "draft/multiline" and "#chan", so param(2) below is "#chan". It is a
  // view into the text that set_params replaces, and must still be read correctly.
  auto m = *Message::parse("@time=t;msgid=m :alice!a@h BATCH +r draft/multiline #chan");
  m.set_command("PRIVMSG");
  m.set_params({m.param(2), "line one\nline two"});  // a view into the message itself
  EXPECT_EQ(m.command_id(), Command::PRIVMSG);
  // Equality with a freshly parsed line shows that the tags and the prefix survived the rewrite.
  // The newline stays inside the trailing parameter and does not end the line.
  EXPECT_EQ(m, *Message::parse("@time=t;msgid=m :alice!a@h PRIVMSG #chan :line one\nline two"));
  m.set_param(0, "kivo");
  EXPECT_EQ(m.param(0), "kivo");
  EXPECT_EQ(m.param(1), "line one\nline two");
  EXPECT_EQ(m.tag_value("msgid"), "m");
  Message copy = m;
  EXPECT_EQ(copy, m);
}

TEST(MessageParse, TagLookupTakesTheFirst) {
  auto m = *Message::parse("@batch;batch=b1;time=x;time=y PRIVMSG a b");
  // find_tag tells a tag that is present without a value from one that is absent; tag_value alone
  // returns nullopt for the "batch" tag here even though it is present.
  ASSERT_NE(m.find_tag("batch"), nullptr);
  EXPECT_EQ(m.tag_value("batch"), std::nullopt);  // the first "batch" has no value and decides
  EXPECT_EQ(m.tag_value("time"), "x");
  EXPECT_EQ(m.find_tag("Time"), nullptr);  // keys are compared exactly
}

}  // namespace
