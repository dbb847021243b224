/*
 * Runs tables of version texts through the semantic version parser and comparison, then tables of
 * signature comments through the check that ties a signature to the announced version. The
 * comparison tests call parse_semver and hand its results to compare, whose sign gives the order.
 * The signature test compares the full refusal sentence, so a change of wording fails here too.
 */
#include "update/semver.hpp"
#include "update/signed_version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_desktop::update {
namespace {

TEST(SemVer, Precedence) {
  // Each version ranks below the next.
  const std::vector<std::string> ascending = {
      "0.9.9",         "1.0.0-0.3.7",  "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",         "1.0.1",            "1.2.0",
      "1.10.0",        "2.0.0",        "10.0.0",      "18446744073709551615.0.0",
  };
  // Both directions are tested, so compare must change sign when its arguments are swapped. The
  // neighbours "1.0.0-beta.2" and "1.0.0-beta.11" show that numeric parts count as numbers: 2 is
  // below 11, though as text "11" would sort first.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  const std::pair<const char*, const char*> equal[] = {
      {"v2.1.0", "2.1.0"}, {"vv2.1.0", "v2.1.0"}, {"2.1.0+build.5", "2.1.0"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
  // The parse results are dereferenced unchecked, so a text added to this table must parse. Build
  // metadata after "+" has no weight, and repeated leading "v" letters are dropped.
  for (const auto& [a, b] : equal) EXPECT_TRUE(compare(*parse_semver(a), *parse_semver(b)) == 0) << a << " " << b;
}

TEST(SemVer, MalformedVersions) {
  // The last entry is one above 18446744073709551615, the largest unsigned 64-bit value, which the
  // ascending list accepts as a major number. A number that does not fit is refused, not wrapped
  // around.
  for (const char* text : {"", "v", "2", "2.1", "2.1.0.4", "02.1.0", "2.01.0", "2.1.x", "2.1.0-", "2.1.0-01",
                           "2.1.0-a..b", "2.1.0+", "2.1.0-a_b", " 2.1.0", "2.1.0 ", "V2.1.0", "-2.1.0",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

TEST(SignedVersion, TheSignatureMustNameTheAnnouncedVersion) {
  const std::string missing =
      "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
      "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  // Both versions are quoted as written, so a signed "v2.0.9" keeps its "v" in the message.
  const auto other = [](const std::string& signed_for, const std::string& announced) {
    return "The update was signed for version " + signed_for + " but the update endpoint announced version " +
           announced + ". The endpoint response may have been tampered with to force installing a different release.";
  };
  struct Case {
    std::string comment;
    std::string announced;
    std::string expected;  // "ok" or the sentence
  };
  const Case cases[] = {
      {"timestamp:1765700000\tfile:kivo.AppImage\tversion:2.1.0", "2.1.0", "ok"},
      {"version:2.1.0", "2.1.0", "ok"},
      {"version:v2.1.0\tfile:x", "2.1.0", "ok"},
      {"version:2.1.0", "v2.1.0", "ok"},
      {"version:2.1.0+build.7", "2.1.0", "ok"},
      {"version:2.1.0\tversion:2.0.0", "2.1.0", "ok"},  // the first field counts
      {"timestamp:1765700000\tfile:kivo.AppImage", "2.1.0", missing},
      {"", "2.1.0", missing},
      {"file:version:2.1.0", "2.1.0", missing},  // a field must begin with the tag
      {"timestamp:1 version:2.1.0", "2.1.0", missing},  // fields are split at tabs only
      {"Version:2.1.0", "2.1.0", missing},
      {"version:2.0.0", "2.1.0", other("2.0.0", "2.1.0")},
      {"file:x\tversion:v2.0.9", "v2.1.0", other("v2.0.9", "v2.1.0")},
      {"version:2.1.0-rc.1", "2.1.0", other("2.1.0-rc.1", "2.1.0")},
      {"version:", "2.1.0", other("", "2.1.0")},
      {"version:latest", "2.1.0", other("latest", "2.1.0")},
  };
  for (const auto& c : cases) {
    const auto r = check_signed_version(c.comment, c.announced);
    // Success is turned into "ok", which lets one column hold both outcomes.
    EXPECT_EQ(r ? std::string("ok") : r.error().text, c.expected) << c.comment;
  }
}

}  // namespace
}  // namespace kivo_desktop::update
