/*
 * Checks the exact bytes the JSON writer appends: string escaping with repair of invalid UTF-8,
 * and compact objects and arrays whose members keep the order of the calls.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

namespace kivo_core::json {
namespace {

TEST(JsonWriter, EscapesAndKeepsUtf8) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC/", "\"\xC3\xA9\xE2\x82\xAC/\""},
      {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, ObjectsAndArraysAreCompactAndOrdered) {
  std::string out;
  ObjectWriter o(out);
  o.string("z", "1");
  o.optional_string("a", std::nullopt);
  o.integer("n", -5);
  {
    // The array writes into the same string as o, so a must end before o adds the next member.
    ArrayWriter a(o.key("list"));
    write_uint(a.next(), 18446744073709551615u);
    write_char(a.next(), U'\u00E9');
    a.end();
  }
  o.boolean("b", false);
  o.end();
  EXPECT_EQ(out, "{\"z\":\"1\",\"a\":null,\"n\":-5,\"list\":[18446744073709551615,\"\xC3\xA9\"],\"b\":false}");
}

}  // namespace
}  // namespace kivo_core::json
