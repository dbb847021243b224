/*
 * Checks how the general settings are written to JSON, read back and shared between threads. The
 * reading tests feed accepted and refused documents to read_general_settings and compare the
 * record or the error text, with the default record as the base for whatever a document leaves
 * out. The sharing tests use copies of one SharedGeneral, a writer thread racing a reader, and a
 * poisoned lock that must end the process.
 */
#include "general/general_settings.hpp"
#include "general/shared_general.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kivo_core {
namespace {

// Compared byte for byte, so key order and the lack of spaces count. The same order gives the
// positions in the array form: showJoin is first, checkUpdates is the seventeenth and last.
constexpr std::string_view defaults_json =
    R"({"showJoin":true,"showPart":true,"showQuit":true,"showKick":true,"showNickChange":true,)"
    R"("replyVersion":true,"replyTime":true,"replyPing":true,"replySource":true,"keepRunning":false,)"
    R"("notifyDirect":true,"notifyMentions":true,"notifyChannel":false,"notifyContent":false,)"
    R"("notifySound":false,"sendTyping":false,"checkUpdates":false})";

TEST(GeneralSettings, DefaultRecordWritesEveryKeyInOrder) {
  EXPECT_EQ(to_json(GeneralSettings{}), defaults_json);
}

// Each of the four switches is set to the opposite of its default, so a reader that skipped one of
// them would return a different record.
TEST(GeneralSettings, WritingAndReadingRoundTripsEverySwitch) {
  GeneralSettings s;
  s.showQuit = false;
  s.keepRunning = true;
  s.notifySound = true;
  s.checkUpdates = true;
  const std::string text = to_json(s);
  // Looks at the text itself, because a writer and reader that shared the same wrong key would
  // still round-trip.
  EXPECT_NE(text.find(R"("showQuit":false)"), std::string::npos);
  auto back = read_general_settings(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);
}

// The default record with one switch changed, chosen through a pointer to member.
GeneralSettings with(bool GeneralSettings::*field, bool value) {
  GeneralSettings s;
  s.*field = value;
  return s;
}

TEST(GeneralSettings, AcceptedDocuments) {
  struct Case {
    const char* text;
    GeneralSettings expected;
  };
  // Missing keys and missing trailing array entries keep their defaults, and unknown keys are
  // skipped whatever they hold. "[false]" therefore changes showJoin alone.
  const Case cases[] = {
      {"{}", GeneralSettings{}},
      {R"({"keepRunning":true})", with(&GeneralSettings::keepRunning, true)},
      {R"({"extra":{"a":[1,{"b":null}]},"more":[1,2],"none":null,"sendTyping":true})",
       with(&GeneralSettings::sendTyping, true)},
      {R"({"ShowJoin":false,"showjoin":false})", GeneralSettings{}},  // keys are exact
      {"[false]", with(&GeneralSettings::showJoin, false)},
      {"[]", GeneralSettings{}},
      {"[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true]",
       [] {
         GeneralSettings s;
         // These six are off by default; the other eleven are on already, so this equals seventeen
         // times true.
         s.keepRunning = s.notifyChannel = s.notifyContent = s.notifySound = s.sendTyping = s.checkUpdates = true;
         return s;
       }()},
      {" \t\r\n{\"notifyDirect\":false} \n\t\r", with(&GeneralSettings::notifyDirect, false)},
  };
  for (const Case& c : cases) {
    auto s = read_general_settings(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().display();
    EXPECT_EQ(*s, c.expected) << c.text;
    // The same document goes through the overload for parsed values too, and both ways must give
    // the same record.
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed);
    auto from_value = read_general_settings(*parsed);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, c.expected) << c.text;
  }
}

TEST(GeneralSettings, RefusedDocuments) {
  struct Case {
    const char* text;
    const char* error;  // exact where the wording is ours to fix, else empty
  };
  // A repeated key is refused even when both values agree. Eighteen entries are one more than
  // there are switches, and a vertical tab is not JSON whitespace, so it counts as trailing text.
  const Case cases[] = {
      {R"({"showJoin":true,"showJoin":true})", "duplicate field `showJoin`"},
      {R"({"showJoin":false,"replyPing":true,"showJoin":true})", "duplicate field `showJoin`"},
      {R"({"showJoin":null})", "invalid type: null, expected a boolean"},
      {R"({"showJoin":1})", ""},
      {R"({"showJoin":"true"})", ""},
      {"[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true]",
       "invalid length 18, expected fewer elements in array"},
      {"[true,0]", ""},
      {"true", "invalid type: boolean `true`, expected struct GeneralSettings"},
      {"null", ""},
      {R"("showJoin")", ""},
      {"{} {}", ""},
      {"{}x", ""},
      {"{}\v", ""},
      {"", ""},
      {"{", ""},
  };
  for (const Case& c : cases) {
    auto s = read_general_settings(c.text);
    ASSERT_FALSE(s) << c.text;
    // An empty `error` asks only that there is some message, leaving its wording open.
    if (*c.error != '\0') EXPECT_EQ(s.error().display(), c.error) << c.text;
    else EXPECT_FALSE(s.error().display().empty()) << c.text;
  }
}

TEST(SharedGeneral, StartsWithDefaultsAndSharesOneRecordBetweenCopies) {
  SharedGeneral shared;
  EXPECT_EQ(shared.get(), GeneralSettings{});
  SharedGeneral copy = shared;
  GeneralSettings changed;
  changed.replyVersion = false;
  copy.set(changed);
  EXPECT_FALSE(shared.get().replyVersion);

  GeneralSettings seen;
  std::thread reader([&] { seen = shared.get(); });
  // Joining first makes the write to `seen` complete and visible before it is compared.
  reader.join();
  EXPECT_EQ(seen, changed);
}

TEST(SharedGeneral, ReadersSeeOneRecordOrTheOtherNeverAMixture) {
  SharedGeneral shared;
  GeneralSettings all_off;
  // Only the switches that start on need clearing; the other six are off in a default record.
  for (bool* b : {&all_off.showJoin, &all_off.showPart, &all_off.showQuit, &all_off.showKick,
                  &all_off.showNickChange, &all_off.replyVersion, &all_off.replyTime, &all_off.replyPing,
                  &all_off.replySource, &all_off.notifyDirect, &all_off.notifyMentions})
    *b = false;
  GeneralSettings all_on = all_off;
  for (bool* b : {&all_on.showJoin, &all_on.showPart, &all_on.showQuit, &all_on.showKick, &all_on.showNickChange,
                  &all_on.replyVersion, &all_on.replyTime, &all_on.replyPing, &all_on.replySource,
                  &all_on.keepRunning, &all_on.notifyDirect, &all_on.notifyMentions, &all_on.notifyChannel,
                  &all_on.notifyContent, &all_on.notifySound, &all_on.sendTyping, &all_on.checkUpdates})
    *b = true;
  std::thread writer([&] {
    // Even rounds store all_off and odd ones all_on, so neighbouring writes differ in all
    // seventeen switches and a torn read would show.
    for (int i = 0; i < 20000; ++i) shared.set(i % 2 ? all_on : all_off);
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    // Read once into a copy: separate get() calls in the comparison could each return a different,
    // valid record.
    const GeneralSettings s = shared.get();
    // The default record is also allowed, since the reader may get there before the first set().
    if (s != all_on && s != all_off && s != GeneralSettings{}) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// Each EXPECT_DEATH runs its statement in a child process, so the parent survives the first and
// its lock is still poisoned for the second. GoogleTest runs suites named *DeathTest ahead of the
// others.
TEST(SharedGeneralDeathTest, APoisonedLockEndsTheProcess) {
  SharedGeneral shared;
  shared.poison_for_test();
  EXPECT_DEATH((void)shared.get(), "settings lock poisoned");
  EXPECT_DEATH(shared.set(GeneralSettings{}), "settings lock poisoned");
}

}  // namespace
}  // namespace kivo_core
