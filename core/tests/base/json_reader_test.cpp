/*
 * Exercises a JSON parser and the typed readers above it. parse turns text into a Value tree or an
 * error, and the scalar readers turn a Value into a C++ value or an error that names what was
 * found and what was expected. read_record applies a table of fields to an object or an array;
 * read_pair is the sample record built on it. read_text does the parsing and the reading in one
 * call.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kivo_core::json {
namespace {

TEST(JsonParse, KeepsMembersInOrderWithDuplicates) {
  auto v = parse(R"( {"b":1,"a":[true,null,"x"],"b":-2.5} )");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[0].value.integer, 1);
  EXPECT_EQ(v->members[1].value.items.size(), 3u);
  EXPECT_EQ(v->members[1].value.items[2].string, "x");
  EXPECT_EQ(v->members[2].value.kind, Value::Kind::floating);
  // With a duplicate key, find gives the first member: the 1 here, not the -2.5.
  EXPECT_EQ(v->find("b"), &v->members[0].value);
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  // The kind follows spelling and range: the first two fit a signed 64-bit integer,
  // 18446744073709551615 is 2^64 - 1 and needs the unsigned kind, and 1e3 is floating though its
  // value is whole.
  for (const Case& c : {Case{"0", Value::Kind::integer}, Case{"-9223372036854775808", Value::Kind::integer},
                        Case{"18446744073709551615", Value::Kind::unsigned_integer},
                        Case{"1.0", Value::Kind::floating}, Case{"1e3", Value::Kind::floating}}) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind, c.kind) << c.text;
  }
}

TEST(JsonParse, RefusesMalformedText) {
  struct Case {
    std::string_view text;
    std::string_view error_prefix;
  };
  // Columns count from 1, so the x in {} x stands at column 4. Text that merely stops too early,
  // such as nul, gets the EOF wording rather than a syntax error.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"{\"a\":", "EOF while parsing a value"},
      {"[1,2", "EOF while parsing a value"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{'a':1}", "syntax error"},
      {"[1,]", "syntax error"},
      {"\"\xff\"", "syntax error"},  // not UTF-8
      {"nul", "EOF while parsing a value"},
      {"{\"a\" 1}", "syntax error"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().text.substr(0, c.error_prefix.size()), c.error_prefix) << c.text << " -> " << v.error().text;
  }
}

TEST(JsonParse, RefusesNestingBeyondTheLimit) {
  // 64 levels are the most accepted; 65 are refused even though the brackets balance.
  EXPECT_TRUE(parse(std::string(64, '[') + std::string(64, ']')));
  auto deep = parse(std::string(65, '[') + std::string(65, ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text.find("recursion limit exceeded"), std::string::npos);
  EXPECT_FALSE(parse(std::string(100000, '[')));  // no stack exhaustion either
}

TEST(JsonRead, DescribesWhatItFound) {
  struct Case {
    const char* text;
    const char* expected_error;
  };
  // A wrong kind gives "invalid type", while an integer outside 0 to 65535 gives "invalid value".
  // 2.0 counts as a wrong kind although it equals a whole number.
  const Case cases[] = {
      {"\"80\"", "invalid type: string \"80\", expected u16"},
      {"1.5", "invalid type: floating point `1.5`, expected u16"},
      {"2.0", "invalid type: floating point `2.0`, expected u16"},
      {"null", "invalid type: null, expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
      {"[]", "invalid type: sequence, expected u16"},
      {"{}", "invalid type: map, expected u16"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16"},
      {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected u16"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = read_u16(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.expected_error);
  }
  EXPECT_EQ(*read_u16(*parse("65535")), 65535);
  EXPECT_EQ(read_bool(*parse("1")).error().text, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_string(*parse("false")).error().text, "invalid type: boolean `false`, expected a string");
}

TEST(JsonRead, VariantAndFieldWording) {
  const std::string_view three[] = {"active", "paused", "done"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view one[] = {"a"};
  EXPECT_EQ(unknown_variant("x", three).text, "unknown variant `x`, expected one of `active`, `paused`, `done`");
  EXPECT_EQ(unknown_variant("x", two).text, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", one).text, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_field("z", two).text, "unknown field `z`, expected `a` or `b`");
  EXPECT_EQ(missing_field("name").text, "missing field `name`");
  EXPECT_EQ(duplicate_field("name").text, "duplicate field `name`");
}

struct Pair {
  std::string name;
  std::optional<std::uint16_t> port;
  bool tls = false;
};

// Fills p through lambdas that capture it by reference, so p must stay alive until read_record
// returns. An error from a lambda becomes the result of the whole read.
ReadResult<Pair> read_pair(const Value& v, RecordOptions options = {}) {
  Pair p;
  // The order matters: array elements are matched to fields by position, and {} reports name, the
  // first required field. The trailing true on port lets its key be absent; tls has no such mark,
  // so leaving it out is an error despite the default in Pair.
  const Field fields[] = {
      {"name", [&](const Value& x) -> ReadResult<void> { p.name = KIVO_TRY(read_string(x)); return {}; }},
      {"port",
       [&](const Value& x) -> ReadResult<void> {
         // null leaves the port empty, while other values go through read_u16, so 70000 is still
         // refused.
         p.port = KIVO_TRY(read_optional<std::uint16_t>(x, read_u16));
         return {};
       },
       true},
      {"tls", [&](const Value& x) -> ReadResult<void> { p.tls = KIVO_TRY(read_bool(x)); return {}; }},
  };
  KIVO_TRY_VOID(read_record(v, "Pair", fields, options));
  return p;
}

TEST(JsonRecord, ReadsObjectsAndArrays) {
  struct Case {
    const char* text;
    const char* error;  // null: reads
  };
  // An object may omit port, but an array must supply all three elements, with null for no port.
  // Elements are read before a surplus is noticed, so in ["a",1,5,4] the bad 5 is reported and not
  // the extra 4.
  const Case cases[] = {
      {R"({"name":"a","tls":true})", nullptr},
      {R"({"tls":true,"name":"a","port":null,"extra":[1]})", nullptr},
      {R"(["a",6667,true])", nullptr},
      {R"(["a",null,true])", nullptr},
      {R"({"tls":true})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `tls`"},
      {R"({"name":"a","name":"b","tls":true})", "duplicate field `name`"},
      {R"({"name":1,"tls":"x"})", "invalid type: integer `1`, expected a string"},
      {R"({"tls":"x"})", "invalid type: string \"x\", expected a boolean"},  // read before "missing"
      {R"({"name":"a","port":70000,"tls":true})", "invalid value: integer `70000`, expected u16"},
      {R"(["a",1])", "invalid length 2, expected struct Pair with 3 elements"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements"},
      {R"(["a",1,true,4])", "invalid length 4, expected fewer elements in array"},
      {R"(["a",1,5,4])", "invalid type: integer `5`, expected a boolean"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair"},
      {R"(null)", "invalid type: null, expected struct Pair"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text, [](const Value& v) { return read_pair(v); });
    if (c.error == nullptr) {
      // The streamed message is evaluated only on failure, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(r) << c.text << " -> " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text, c.error) << c.text;
    }
  }
  auto p = read_text(R"(["n",6697,true])", [](const Value& v) { return read_pair(v); });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "n");
  EXPECT_EQ(p->port, 6697);
  EXPECT_TRUE(p->tls);
}

TEST(JsonRecord, OptionsRefuseArraysAndUnknownKeys) {
  // Both settings differ from the defaults used above, under which an array reads and the unknown
  // key extra is ignored.
  RecordOptions strict{.allow_array = false, .deny_unknown = true};
  auto arr = read_text(R"(["a",1,true])", [&](const Value& v) { return read_pair(v, strict); });
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().text, "invalid type: sequence, expected struct Pair");
  auto extra = read_text(R"({"name":"a","tls":true,"x":1})", [&](const Value& v) { return read_pair(v, strict); });
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().text, "unknown field `x`, expected one of `name`, `port`, `tls`");
}

}  // namespace
}  // namespace kivo_core::json
