/*
 * Feeds small JSON documents to read_feed and address texts to the HTTPS URL functions. For feeds
 * there are three outcomes to tell apart: an offer, a readable feed with nothing to install, and
 * an error with a fixed prefix. The helpers build documents by joining raw JSON text, so a case
 * can break one part and leave the rest valid. The URL tests cover parsing, the Host header and
 * the resolving of redirect targets.
 */
#include "update/feed.hpp"
#include "update/https_url.hpp"

#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_desktop::update {
namespace {

// Stands in for a signature file. read_feed decodes its Base64 but does not verify it, so made-up
// key and signature lines are enough here.
const std::string kSignature = "untrusted comment: x\nRUQ\ntrusted comment: version:2.1.0\nAAAA\n";

// `platforms` is inserted as raw JSON, not as a quoted string, so the caller passes a whole object
// such as {}.
std::string feed(const std::string& version, const std::string& platforms) {
  return R"({"version":")" + version + R"(","notes":"Faster scrolling.","pub_date":"2026-12-01T10:00:00Z",)" +
         R"("platforms":)" + platforms + "}";
}
std::string package(const std::string& url = "https://dl.kivo.example/kivo-2.1.0.AppImage") {
  return R"({"url":")" + url + R"(","signature":")" + kivo_core::base64::encode(kSignature) + R"("})";
}

TEST(UpdateFeed, NewerReleaseForThisPlatform) {
  // The Windows entry is an empty object, which would fail for its missing `url` if it were read.
  // The test passes because entries for other platforms are skipped unread.
  const auto offer = read_feed(feed("v2.1.0", R"({"windows-x86_64":{},"linux-x86_64":)" + package() + "}"), "2.0.0");
  ASSERT_TRUE(offer) << offer.error().text;
  // The first check was for a readable feed, this one is for an offer inside it.
  ASSERT_TRUE(*offer);
  EXPECT_EQ(**offer, (UpdateOffer{"v2.1.0", "Faster scrolling.", "2026-12-01T10:00:00Z",
                                  "https://dl.kivo.example/kivo-2.1.0.AppImage", kSignature}));

  // Notes and date may be missing or null; unknown keys are skipped.
  const auto bare = read_feed(R"({"version":"2.1.0","notes":null,"extra":[1],"platforms":{"linux-x86_64":)" +
                                  package() + "}}",
                              "2.0.0");
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->notes, "");
  // A null `notes` becomes empty text, while a missing date stays absent.
  EXPECT_EQ((*bare)->date, std::nullopt);
}

TEST(UpdateFeed, NothingToOffer) {
  const std::string linux_only = R"({"linux-x86_64":)" + package() + "}";
  struct Case {
    const char* name;
    std::string document;
    std::string current;
  };
  // A release candidate ranks below its final release, so 2.0.0-rc.2 is no update for 2.0.0. In
  // the last case the version is newer, but the platform has no entry.
  const Case cases[] = {
      {"same version", feed("2.0.0", linux_only), "2.0.0"},
      {"same version with v", feed("v2.0.0", linux_only), "2.0.0"},
      {"older", feed("1.9.9", linux_only), "2.0.0"},
      {"pre-release of the running one", feed("2.0.0-rc.2", linux_only), "2.0.0"},
      {"no package for this platform", feed("2.1.0", R"({"windows-x86_64":{"url":"x","signature":"y"}})"), "2.0.0"},
  };
  for (const auto& c : cases) {
    const auto offer = read_feed(c.document, c.current);
    // Having nothing to offer is a success with an empty value, not an error.
    ASSERT_TRUE(offer) << c.name << ": " << offer.error().text;
    EXPECT_FALSE(*offer) << c.name;
  }
}

TEST(UpdateFeed, UnreadableFeeds) {
  const std::string prefix = "The update information could not be read: ";
  struct Case {
    const char* name;
    std::string document;
    std::string expected;
  };
  // The cases that reach the address and signature checks announce 2.1.0, because read_feed
  // returns early for a version that is not above the running 2.0.0. The feed with version "2.1"
  // has no packages at all and still fails, since the version is parsed before the package is
  // looked for.
  const Case cases[] = {
      {"not JSON", "<html>", prefix + "*"},
      {"not an object", "[]", prefix + "invalid type: sequence, expected struct Feed."},
      {"no version", R"({"platforms":{}})", prefix + "missing field `version`."},
      {"version twice", R"({"version":"2.1.0","version":"9.0.0","platforms":{}})",
       prefix + "duplicate field `version`."},
      {"platform twice",
       feed("2.1.0", R"({"linux-x86_64":)" + package() + R"(,"linux-x86_64":)" + package() + "}"),
       prefix + "duplicate field `linux-x86_64`."},
      {"no signature", feed("2.1.0", R"({"linux-x86_64":{"url":"https://a.example/k"}})"),
       prefix + "missing field `signature`."},
      {"version not semantic", feed("2.1", R"({})"), prefix + "\"2.1\" is not a version."},
      {"plain http package", feed("2.1.0", R"({"linux-x86_64":)" + package("http://a.example/k") + "}"),
       prefix + "the package address is not HTTPS."},
      {"signature not Base64",
       feed("2.1.0", R"({"linux-x86_64":{"url":"https://a.example/k","signature":"untrusted comment"}})"),
       prefix + "the package signature is not Base64."},
  };
  for (const auto& c : cases) {
    const auto offer = read_feed(c.document, "2.0.0");
    ASSERT_FALSE(offer) << c.name;
    // An expectation ending in "*" compares the prefix alone, as the rest is the JSON reader's own
    // wording.
    if (c.expected.ends_with('*')) EXPECT_TRUE(offer.error().text.starts_with(prefix)) << offer.error().text;
    else EXPECT_EQ(offer.error().text, c.expected) << c.name;
  }
}

TEST(HttpsUrl, Addresses) {
  struct Case {
    std::string text;
    std::optional<HttpsUrl> expected;
  };
  // An empty expectation means the address must be refused. Accepted addresses come out
  // normalised: the host in lower case and without IPv6 brackets, the port 443 when none is given,
  // the fragment dropped, and "/" put before a bare query, so "?x" becomes "/?x". Ports run from 1
  // to 65535. Spaces and line breaks are refused because the target is later written into the
  // request line.
  const Case cases[] = {
      {"https://updates.kivo.example/stable/latest.json", HttpsUrl{"updates.kivo.example", 443, "/stable/latest.json"}},
      {"HTTPS://Updates.Kivo.Example", HttpsUrl{"updates.kivo.example", 443, "/"}},
      {"https://127.0.0.1:8443/a?b=c#frag", HttpsUrl{"127.0.0.1", 8443, "/a?b=c"}},
      {"https://[::1]:8443/p", HttpsUrl{"::1", 8443, "/p"}},
      {"https://[::1]", HttpsUrl{"::1", 443, "/"}},
      {"https://h.example?x", HttpsUrl{"h.example", 443, "/?x"}},
      {"http://updates.kivo.example/", std::nullopt},
      {"ftp://x/", std::nullopt},
      {"https://", std::nullopt},
      {"https://user:pw@h.example/", std::nullopt},
      {"https://h.example:0/", std::nullopt},
      {"https://h.example:65536/", std::nullopt},
      {"https://h.example:/", std::nullopt},
      {"https://h.example:44x/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://h.example/a b", std::nullopt},
      {"https://h.example/a\r\nX: y", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_https_url(c.text);
    if (!c.expected) {
      EXPECT_FALSE(url) << c.text;
      continue;
    }
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(*url, *c.expected) << c.text;
  }
  // The default port is left out of the header, and an IPv6 host gets back the brackets that
  // parsing removed.
  EXPECT_EQ(host_header(HttpsUrl{"h.example", 443, "/"}), "h.example");
  EXPECT_EQ(host_header(HttpsUrl{"127.0.0.1", 8443, "/"}), "127.0.0.1:8443");
  EXPECT_EQ(host_header(HttpsUrl{"::1", 8443, "/"}), "[::1]:8443");
}

TEST(HttpsUrl, Redirects) {
  // The unusual port shows what is inherited: a path keeps host and port 8443, while a full
  // address without a port falls back to 443.
  const HttpsUrl base{"a.example", 8443, "/stable/latest.json"};
  EXPECT_EQ(*resolve_location(base, "/files/k.AppImage#x"), (HttpsUrl{"a.example", 8443, "/files/k.AppImage"}));
  EXPECT_EQ(*resolve_location(base, "https://cdn.example/k"), (HttpsUrl{"cdn.example", 443, "/k"}));
  EXPECT_FALSE(resolve_location(base, "http://cdn.example/k"));
  EXPECT_FALSE(resolve_location(base, "//cdn.example/k"));  // scheme-relative
  EXPECT_FALSE(resolve_location(base, "k.AppImage"));       // relative paths are not followed
  EXPECT_FALSE(resolve_location(base, "/a\nb"));
}

}  // namespace
}  // namespace kivo_desktop::update
