/*
 * Checks how typing states and network settings are read from JSON, including the exact error text
 * for input that is refused. Each table entry passes through read, which runs a reader over the
 * text and reduces the result to an Outcome; ok and fails build the expected Outcome, and one
 * comparison then covers success and failure alike. parse_typing is also tested directly on plain
 * text. Since error messages are compared in full, rewording one means changing the tables here.
 */
#include "irc/protocol/records.hpp"

#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo_core::irc {
namespace {

// What a reader answered, in one comparable form: the value or the error text.
template <class T>
struct Outcome {
  // Set on success, with error left empty; empty on failure, with error holding the text.
  std::optional<T> value;
  std::string error;
  // Compares the value and the error text, so T needs its own ==. A refusal with the wrong message
  // counts as a mismatch.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  // Lets the test library print an Outcome in a failure message; it needs a << for T as well.
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    if (o.value) return os << "value " << *o.value;
    return os << "error \"" << o.error << '"';
  }
};

// T appears in no parameter, so callers name it, as in read<Typing>(...), while the reader's type
// is deduced.
template <class T, class F>
Outcome<T> read(std::string_view text, F&& reader) {
  auto r = json::read_text(text, reader);
  if (r) return {*r, ""};
  return {std::nullopt, r.error().text};
}

// T is deduced from the value, unlike in fails, where the caller has to name it because a message
// says nothing about the type.
template <class T>
Outcome<T> ok(T value) {
  return {std::move(value), ""};
}
template <class T>
Outcome<T> fails(std::string text) {
  return {std::nullopt, std::move(text)};
}

// --- Typing ------------------------------------------------------------------------------

TEST(Typing, ParseIsExactAndCaseSensitive) {
  EXPECT_EQ(parse_typing("active"), Typing::active);
  EXPECT_EQ(parse_typing("paused"), Typing::paused);
  EXPECT_EQ(parse_typing("done"), Typing::done);
  // No trimming and no prefix matching: a space, a newline or a missing last letter is enough for
  // a refusal.
  for (std::string_view other : {"Active", " active", "active ", "", "DONE", "pause", "done\n"}) {
    EXPECT_EQ(parse_typing(other), std::nullopt) << '"' << other << '"';
  }
  // Ties the two directions together: the text written for a state must read back as that state.
  for (Typing t : {Typing::active, Typing::paused, Typing::done}) EXPECT_EQ(parse_typing(typing_text(t)), t);
}

TEST(Typing, ReadsFromJson) {
  struct Case {
    std::string_view json;
    Outcome<Typing> expected;
  };
  // A state may be a string or an object whose one key is the state and whose value is null, so
  // "paused" and {"paused":null} read the same. An empty object and one with two keys give the
  // same error, and a known key with a value other than null is refused for that value.
  const Case cases[] = {
      {R"("paused")", ok(Typing::paused)},
      {R"("done")", ok(Typing::done)},
      {R"({"paused":null})", ok(Typing::paused)},
      {R"({"active":null})", ok(Typing::active)},
      {R"("Active")", fails<Typing>("unknown variant `Active`, expected one of `active`, `paused`, `done`")},
      {R"("")", fails<Typing>("unknown variant ``, expected one of `active`, `paused`, `done`")},
      {R"({"Paused":null})", fails<Typing>("unknown variant `Paused`, expected one of `active`, `paused`, `done`")},
      {R"({"paused":null,"done":null})", fails<Typing>("invalid value: map, expected map with a single key")},
      {R"({})", fails<Typing>("invalid value: map, expected map with a single key")},
      {R"({"paused":1})", fails<Typing>("invalid type: integer `1`, expected unit")},
      {R"(3)", fails<Typing>("invalid type: integer `3`, expected string or map")},
      {R"(null)", fails<Typing>("invalid type: null, expected string or map")},
      {R"(["paused"])", fails<Typing>("invalid type: sequence, expected string or map")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read<Typing>(c.json, read_typing), c.expected) << c.json;
  }
}

// --- NetworkSettings -----------------------------------------------------------------------

NetworkSettings example_settings(std::optional<std::uint16_t> port) {
  // Port is the one field that varies between accepted cases; the rest must match the JSON
  // literals in the table below.
  return NetworkSettings{
      .name = "Example",
      .host = "irc.example.net",
      .port = port,
      .tls = true,
      .nickname = "kivo",
      .username = "kv",
      .realname = "Kivo Ünicode",
  };
}

TEST(NetworkSettings, ReadsFromJson) {
  struct Case {
    std::string_view json;
    Outcome<NetworkSettings> expected;
  };
  // Object keys may come in any order, and unknown ones such as "extra" are skipped along with
  // their nested values. A missing port and a null port both read as no port, while 0 is kept as a
  // real value; 65535 is the largest accepted, and 70000 or -1 fails the u16 range. The other six
  // fields are required, and a repeated key is an error rather than an overwrite. The array form
  // has no optional places: a list without a port must hold null there, and lengths 6 and 8 fail
  // with different messages.
  const Case cases[] = {
      // Object form.
      {R"({"name":"Example","host":"irc.example.net","port":6697,"tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       ok(example_settings(6697))},
      {R"({"realname":"Kivo Ünicode","username":"kv","nickname":"kivo","tls":true,"port":0,"host":"irc.example.net","name":"Example"})",
       ok(example_settings(0))},
      {R"({"name":"Example","host":"irc.example.net","port":null,"tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       ok(example_settings(std::nullopt))},
      {R"({"name":"Example","host":"irc.example.net","tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       ok(example_settings(std::nullopt))},
      {R"({"name":"Example","host":"irc.example.net","port":65535,"tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode","extra":[1,{"x":2}]})",
       ok(example_settings(65535))},
      {R"({"name":"Example","host":"irc.example.net","port":70000,"tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       fails<NetworkSettings>("invalid value: integer `70000`, expected u16")},
      {R"({"name":"Example","host":"irc.example.net","port":-1,"tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       fails<NetworkSettings>("invalid value: integer `-1`, expected u16")},
      {R"({"name":"Example","host":"irc.example.net","port":"6697","tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       fails<NetworkSettings>(R"(invalid type: string "6697", expected u16)")},
      {R"({"name":"Example","host":"irc.example.net","tls":"yes","nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       fails<NetworkSettings>(R"(invalid type: string "yes", expected a boolean)")},
      {R"({"name":null,"host":"irc.example.net","tls":true,"nickname":"kivo","username":"kv","realname":"Kivo Ünicode"})",
       fails<NetworkSettings>("invalid type: null, expected a string")},
      {R"({"name":"Example","host":"irc.example.net","tls":true,"nickname":"kivo","username":"kv"})",
       fails<NetworkSettings>("missing field `realname`")},
      {R"({"name":"Example","tls":true,"nickname":"kivo","username":"kv"})",
       fails<NetworkSettings>("missing field `host`")},
      {R"({"name":"Example","host":"irc.example.net","nickname":"kivo","username":"kv","realname":"r"})",
       fails<NetworkSettings>("missing field `tls`")},
      {R"({"name":"Example","name":"Other","host":"irc.example.net","tls":true,"nickname":"kivo","username":"kv","realname":"r"})",
       fails<NetworkSettings>("duplicate field `name`")},
      // Array form: the seven values in field order.
      {R"(["Example","irc.example.net",6697,true,"kivo","kv","Kivo Ünicode"])", ok(example_settings(6697))},
      {R"(["Example","irc.example.net",null,true,"kivo","kv","Kivo Ünicode"])", ok(example_settings(std::nullopt))},
      {R"(["Example","irc.example.net",null,true,"kivo","kv"])",
       fails<NetworkSettings>("invalid length 6, expected struct NetworkSettings with 7 elements")},
      {R"([])", fails<NetworkSettings>("invalid length 0, expected struct NetworkSettings with 7 elements")},
      {R"(["Example","irc.example.net",null,true,"kivo","kv","r","more"])",
       fails<NetworkSettings>("invalid length 8, expected fewer elements in array")},
      {R"(["Example","irc.example.net",6697,1,"kivo","kv","r"])",
       fails<NetworkSettings>("invalid type: integer `1`, expected a boolean")},
      // Neither an object nor an array.
      {R"("Example")", fails<NetworkSettings>(R"(invalid type: string "Example", expected struct NetworkSettings)")},
      {R"(null)", fails<NetworkSettings>("invalid type: null, expected struct NetworkSettings")},
  };
  for (const Case& c : cases) {
    // The JSON is printed on a mismatch, because the cases share this one line.
    EXPECT_EQ(read<NetworkSettings>(c.json, read_network_settings), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace kivo_core::irc
