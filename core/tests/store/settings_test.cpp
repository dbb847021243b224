/*
 * Runs the same checks over four settings documents: proxy, general, mentions and channel monitor.
 * Each is described once in a table that hides its type behind a read and a write working on JSON
 * text, so a single loop can store a text, read it through the typed call and compare the result.
 * Reading falls back to defaults for a missing document or missing keys, but refuses text that
 * does not parse and leaves it stored. The remaining tests cover what the table cannot: cleaning
 * of proxy values, replacement of earlier rows, and text that JSON cannot carry.
 */
#include "general/general_settings.hpp"
#include "mentions/rules.hpp"
#include "proxy/settings.hpp"
#include "servers/store/database.hpp"
#include "servers/store/settings.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kivo_core::servers {
namespace {

using testing::query_int;
using testing::test_now;

using mentions::MentionRules;
using mentions::MonitorRules;
using proxy::ProxyKind;
using proxy::ProxySettings;

// One document as the table tests see it: its typed read, written back as JSON text so that
// every document compares the same way, and its typed write from a JSON text.
struct Document {
  // Both the key of the row in the settings table and the label that tells failures of the loop
  // apart.
  std::string_view name;
  std::string_view unreadable;
  std::function<StoreResult<std::string>(ServerStore&)> read;
  std::function<StoreResult<void>(ServerStore&, std::string_view json)> write;
  std::string default_json;
  std::string valid;            // a stored text with every key
  std::string partial;          // a stored text with some keys
  std::string partial_as_read;  // what it reads as
};

// Turns typed member functions of the store into a table row without a type. T appears in no
// parameter, so callers must name it, and it serves only to build the default value.
template <class T, class Get, class Set, class Read, class ToJson>
Document document(std::string_view name, std::string_view unreadable, Get get, Set set, Read read, ToJson to_json,
                  std::string valid, std::string partial, std::string partial_as_read) {
  Document d;
  d.name = name;
  d.unreadable = unreadable;
  // The function pointer and the converter are captured by copy because the lambda outlives this
  // call. An error from the store is passed on, so the tests can compare its exact text.
  d.read = [get, to_json](ServerStore& store) -> StoreResult<std::string> {
    return to_json(KIVO_TRY((store.*get)()));
  };
  d.write = [set, read](ServerStore& store, std::string_view json) -> StoreResult<void> {
    auto value = read(json);
    // A mistake in the test's own JSON gets its own message, so it is not taken for a refusal by
    // the store.
    if (!value) return StoreError::invalid("test document does not read: " + value.error().text);
    return (store.*set)(*value);
  };
  d.default_json = to_json(T{});
  d.valid = std::move(valid);
  d.partial = std::move(partial);
  d.partial_as_read = std::move(partial_as_read);
  return d;
}

std::vector<Document> documents() {
  // Functions with several overloads cannot be passed to a template by name alone, as the compiler
  // could not choose one. Each lambda fixes the parameter type.
  const auto mention_json = [](const MentionRules& r) { return mentions::to_json(r); };
  const auto monitor_json = [](const MonitorRules& r) { return mentions::to_json(r); };
  const auto read_mentions = [](std::string_view t) { return mentions::read_mention_rules(t); };
  const auto read_monitor = [](std::string_view t) { return mentions::read_monitor_rules(t); };
  // An empty scope as the writer spells it, with this key order. The expected texts are compared
  // character by character, so the order matters.
  const std::string empty_scope = R"({"channels":[],"servers":[],"criteria":[]})";
  const auto general_json = [](const GeneralSettings& g) { return to_json(g); };
  const auto read_general = [](std::string_view t) { return read_general_settings(t); };
  const auto proxy_json = [](const ProxySettings& p) { return proxy::to_json(p); };
  const auto read_proxy = [](std::string_view t) { return proxy::read_proxy_settings(t); };
  // Each valid text must list its keys in the order in which they are written, as it has to
  // survive a read and a write unchanged. The partial texts use another order or an unknown key
  // such as "colour". Defaults differ by place: a missing caseInsensitive reads as true under
  // nickname but as false in a word rule.
  return {
      document<ProxySettings>("proxy", "The saved proxy settings are unreadable.", &ServerStore::proxy_settings,
                              &ServerStore::set_proxy_settings, read_proxy, proxy_json,
                              R"({"kind":"socks5","host":"proxy.example","port":1080,"username":"me"})",
                              R"({"port":8080,"kind":"http"})",
                              R"({"kind":"http","host":"","port":8080,"username":""})"),
      document<GeneralSettings>(
          "general", "The saved General settings are unreadable.", &ServerStore::general_settings,
          &ServerStore::set_general_settings, read_general, general_json,
          R"({"showJoin":false,"showPart":true,"showQuit":false,"showKick":true,"showNickChange":false,)"
          R"("replyVersion":true,"replyTime":false,"replyPing":true,"replySource":false,"keepRunning":true,)"
          R"("notifyDirect":false,"notifyMentions":true,"notifyChannel":true,"notifyContent":false,)"
          R"("notifySound":true,"sendTyping":true,"checkUpdates":true})",
          R"({"keepRunning":true,"showJoin":false,"colour":"blue"})",
          R"({"showJoin":false,"showPart":true,"showQuit":true,"showKick":true,"showNickChange":true,)"
          R"("replyVersion":true,"replyTime":true,"replyPing":true,"replySource":true,"keepRunning":true,)"
          R"("notifyDirect":true,"notifyMentions":true,"notifyChannel":false,"notifyContent":false,)"
          R"("notifySound":false,"sendTyping":false,"checkUpdates":false})"),
      document<MentionRules>(
          "mentions", "The saved mention settings are unreadable.", &ServerStore::mention_rules,
          &ServerStore::set_mention_rules, read_mentions, mention_json,
          R"({"nickname":{"include":)" + empty_scope + R"(,"exclude":{"channels":["#ops"],"servers":[],"criteria":[]},)"
              R"("caseInsensitive":false},"matches":[{"words":["deploy","été"],"caseInsensitive":true,"include":)" +
              empty_scope + R"(,"exclude":)" + empty_scope + "}]}",
          R"({"matches":[{"words":["x"]}]})",
          R"({"nickname":{"include":)" + empty_scope + R"(,"exclude":)" + empty_scope +
              R"(,"caseInsensitive":true},"matches":[{"words":["x"],"caseInsensitive":false,"include":)" +
              empty_scope + R"(,"exclude":)" + empty_scope + "}]}"),
      document<MonitorRules>(
          "channel_monitor", "The saved channel monitor settings are unreadable.", &ServerStore::monitor_rules,
          &ServerStore::set_monitor_rules, read_monitor, monitor_json,
          R"({"include":{"channels":["#a"],"servers":["Home"],"criteria":[{"users":["bob"],"channels":[],"server":"x"}]},)"
          R"("exclude":{"channels":["*"],"servers":[],"criteria":[]}})",
          R"({"exclude":{"channels":["*"]},"enabled":true})",
          R"({"include":)" + empty_scope + R"(,"exclude":{"channels":["*"],"servers":[],"criteria":[]}})"),
  };
}

class Settings : public testing::StoreTest {
 protected:
  // Rows changed by the connection so far: tells whether an operation wrote.
  std::int64_t writes() { return query_int(db(), "SELECT total_changes()").value_or(-1); }
};

TEST_F(Settings, EachDocumentReadsAbsentValidPartialAndRefusesWhatDoesNotRead) {
  for (const Document& d : documents()) {
    SCOPED_TRACE(d.name);
    // No row exists yet for this name, since every document in the loop is stored under its own.
    auto absent = d.read(store());
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(*absent, d.default_json);
    EXPECT_EQ(document(d.name), std::nullopt) << "reading stores no default";

    set_document(d.name, d.valid);
    auto valid = d.read(store());
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(*valid, d.valid);

    set_document(d.name, d.partial);
    auto partial = d.read(store());
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(*partial, d.partial_as_read);

    set_document(d.name, d.valid + " \r\n\t");
    EXPECT_TRUE(d.read(store())) << "white space may follow the document";

    // JSON of the wrong kind, an empty text and anything but white space after the document are
    // all refused. An empty stored text is therefore not treated like a missing row.
    const std::vector<std::string> unreadables = {"null", "5", "\"x\"", "true", "", "{", d.valid + " x",
                                                  d.valid + "{}", d.valid + ","};
    for (const std::string& unreadable : unreadables) {
      SCOPED_TRACE(unreadable);
      set_document(d.name, unreadable);
      // Counted after set_document, whose own write would otherwise be included.
      const std::int64_t before = writes();
      auto r = d.read(store());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), StoreError::invalid(std::string(d.unreadable)));
      EXPECT_EQ(r.error().display(), d.unreadable);
      EXPECT_EQ(document(d.name), unreadable) << "the stored text stays as it is";
      EXPECT_EQ(writes(), before);
    }

    // Another tool may have stored a value that is not text at all.
    testing::exec(db(), "UPDATE settings SET value=X'7B7D' WHERE name='" + std::string(d.name) + "'");
    // The storage type alone makes this fail, and with a database error. Text that does not parse
    // gives an invalid error instead, so callers can tell the two apart.
    auto blob = d.read(store());
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().kind(), StoreError::Kind::database);

    // A write replaces whatever was there, and the next read succeeds.
    auto written = d.write(store(), d.valid);
    // Writing does not read the old value first, so even a damaged document can be replaced by
    // saving the settings again.
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(document(d.name), d.valid);
    EXPECT_EQ(*d.read(store()), d.valid);
  }
}

TEST_F(Settings, NestedRecordsFailTheWholeDocument) {
  // A wrong type or a repeated key deep inside makes the document unreadable; no part is used.
  for (const char* text : {R"({"matches":[{"words":[1]}]})", R"({"nickname":{"caseInsensitive":null}})",
                           R"({"nickname":{"caseInsensitive":true,"caseInsensitive":false}})",
                           R"({"matches":[{"include":{"criteria":[{"server":null}]}}]})"}) {
    // The faults sit at different depths, down to a criterion inside a scope inside a word rule.
    // None of them may be skipped or replaced by a default.
    set_document("mentions", text);
    auto r = store().mention_rules();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "The saved mention settings are unreadable.");
  }
}

TEST_F(Settings, ProxySettingsAreStoredAsCleaningLeavesThem) {
  struct Case {
    ProxySettings given;
    // In the second table below this member holds the expected refusal message instead of a stored
    // text.
    const char* stored;
  };
  // The kind decides what is kept. Tor gets the fixed local address and port and loses the
  // username, none clears everything, and HTTP trims its texts and takes the brackets off an IPv6
  // address.
  const Case cases[] = {
      {{ProxyKind::tor, "", 0, "someone"}, R"({"kind":"tor","host":"127.0.0.1","port":9050,"username":""})"},
      {{ProxyKind::none, "proxy.example", 1080, "me"}, R"({"kind":"none","host":"","port":0,"username":""})"},
      {{ProxyKind::http, " [::1] ", 3128, " me "}, R"({"kind":"http","host":"::1","port":3128,"username":"me"})"},
  };
  for (const Case& c : cases) {
    auto r = store().set_proxy_settings(c.given);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(document("proxy"), c.stored);
  }

  // A refusal keeps the stored document.
  const Case refused[] = {
      {{ProxyKind::socks5, "", 1080, ""}, "Enter the proxy's address and port."},
      {{ProxyKind::socks5, "proxy.example", 0, ""}, "Enter the proxy's address and port."},
      {{ProxyKind::http, "proxy.example", 3128, "a:b"},
       "Enter a proxy username of at most 255 bytes, without a colon for HTTP proxies."},
  };
  for (const Case& c : refused) {
    auto r = store().set_proxy_settings(c.given);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid(c.stored));
    // The third case was the last one written successfully, so its text must still be there after
    // each refusal.
    EXPECT_EQ(document("proxy"), cases[2].stored);
  }

  // Reading does not clean: what another writer stored is returned as it is.
  set_document("proxy", R"({"kind":"socks5","host":" x ","port":0})");
  // The same values would be refused on saving because of port 0. The username missing from the
  // text reads as empty.
  EXPECT_EQ(*store().proxy_settings(), (ProxySettings{ProxyKind::socks5, " x ", 0, ""}));
  set_document("proxy", R"({"kind":"ftp"})");
  // A kind that is not known is not mapped to none; the whole document counts as unreadable.
  EXPECT_EQ(store().proxy_settings().error().text(), "The saved proxy settings are unreadable.");
}

TEST_F(Settings, WritingTwiceLeavesOneRowAndTheLastWriteWins) {
  MentionRules first;
  // The members are the words, the case flag and the two scopes, both left empty here.
  first.word_rules.push_back({{"a"}, false, {}, {}});
  MentionRules second;
  second.nickname.case_insensitive = false;
  ASSERT_TRUE(store().set_mention_rules(first));
  ASSERT_TRUE(store().set_mention_rules(second));
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM settings WHERE name='mentions'"), 1);
  // The second value has no word rules, so equality also shows that the rule from the first write
  // was replaced and not merged.
  EXPECT_EQ(*store().mention_rules(), second);
  EXPECT_EQ(document("mentions"), mentions::to_json(second));
  ASSERT_TRUE(store().set_monitor_rules(MonitorRules{}));
  // The monitor rules get a row of their own beside the mentions, which makes two.
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM settings"), 2);
}

TEST_F(Settings, ADocumentThatJsonCannotCarryIsRefusedAndNothingIsStored) {
  // A text that is not UTF-8 would be written as U+FFFD and come back as another document.
  MentionRules stored;
  stored.word_rules.push_back({{"kept"}, false, {}, {}});
  ASSERT_TRUE(store().set_mention_rules(stored));
  MentionRules broken;
  // In UTF-8 the byte E9 starts a sequence of three bytes, but the text ends here, so it is not
  // valid.
  broken.word_rules.push_back({{"caf\xE9"}, false, {}, {}});
  auto r = store().set_mention_rules(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::invalid("Could not save the settings."));
  // The earlier rules are still read back unchanged, so the refusal came before the stored row was
  // touched.
  EXPECT_EQ(*store().mention_rules(), stored);

  MonitorRules monitor;
  // The byte FF occurs nowhere in valid UTF-8. It sits in a nested scope this time, so the check
  // has to cover every text and not only the words.
  monitor.exclude.servers = {"\xFF"};
  EXPECT_EQ(store().set_monitor_rules(monitor).error().text(), "Could not save the settings.");
  // Nothing was stored under this name before, and the refused write did not create a row.
  EXPECT_EQ(document("channel_monitor"), std::nullopt);
}

TEST_F(Settings, TheRawDocumentsAreTheSettingsRows) {
  // The outer result succeeds and the optional inside it is empty: a missing row is not an error
  // at this level.
  EXPECT_EQ(*read_document(db(), "anything"), std::nullopt);
  ASSERT_TRUE(write_document(db(), "anything", "{\"a\":1}"));
  // Neither the name nor the shape of the JSON is checked here, so an array may replace an object.
  // Such checks belong to the typed calls.
  ASSERT_TRUE(write_document(db(), "anything", "[]"));
  EXPECT_EQ(*read_document(db(), "anything"), "[]");
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM settings"), 1);
}

}  // namespace
}  // namespace kivo_core::servers
