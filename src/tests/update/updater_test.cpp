// The updater against a loopback HTTPS server playing the release feed and its downloads, with
// a key pair made for the test.

#include "update/updater.hpp"

#include "base/base64.hpp"
#include "minisign_signer.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo_desktop::update {
namespace {

namespace fs = std::filesystem;
using kivo_desktop::testing::TestSigner;
using kivo_testing::FakeIrcServer;
using kivo_testing::Step;

// The literal is split after \x7f because "E" is a hex digit and would be taken into the escape.
// With 70020 bytes the package is larger than a single TLS record can carry, which is 16384 bytes.
const std::string kPackage = std::string("\x7f" "ELF new kivo image ") + std::string(70000, 'n');
// Fields are separated by tabs, and the version must match what the feed announces.
const std::string kSigned = "timestamp:1765700000\tfile:kivo-2.1.0.AppImage\tversion:2.1.0";

// `headers` is inserted between two complete header lines, so a header passed in must end with its
// own \r\n. The length is taken from the body, which means a truncated answer has to be written by
// hand.
std::string http_answer(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

FakeIrcServer::Options tls_options() {
  const auto leaf = kivo_testing::shared_ca().leaf("127.0.0.1");
  FakeIrcServer::Options options;
  options.tls = kivo_testing::TlsIdentity{leaf.certificate_pem, leaf.key_pem};
  return options;
}

// Gives a test its own folder with an old image, a signing key and a scripted TLS server. A test
// queues answers with serve(), builds a service from settings(), then calls check() and
// download_and_install() in that order. Answers are used in the order they were queued.
class UpdaterOverHttps : public ::testing::Test {
 protected:
  // The image is written in the body, when target_ is already set. Its mode 0755 is what a
  // successful install is later expected to keep.
  UpdaterOverHttps() : server_(tls_options()) {
    std::ofstream(target_, std::ios::binary) << "old image";
    fs::permissions(target_, fs::perms(0755));
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

  // Passing false leaves the test root out, so the server's certificate has no trusted issuer and
  // the handshake is refused.
  UpdaterSettings settings(bool trust_test_ca = true) const {
    UpdaterSettings s;
    s.endpoint = base() + "/stable/latest.json";
    s.public_key = signer_.public_key_base64();
    s.current_version = "2.0.0";
    s.https.user_agent = "kivo/2.0.0";
    s.https.step_timeout = std::chrono::seconds(5);
    if (trust_test_ca) s.https.extra_roots.certificates = {kivo_testing::shared_ca().root().der};
    return s;
  }

  // The lambda makes the install go to the test's file and not to the running program. It captures
  // the fixture, so the service must not outlive the test.
  UpdateService service(UpdaterSettings s) {
    return UpdateService(std::move(s), [this]() -> kivo_core::Result<fs::path, kivo_core::TextError> { return target_; });
  }

  // One connection: the client asks for `path`, the server answers `answer` and closes.
  void serve(const std::string& path, const std::string& answer) {
    // Host comes before User-Agent here, as in the client's request. The client opens a new
    // connection for every request, redirects included, so one call covers one hop.
    server_.add_connection({kivo_testing::expect("GET " + path + " HTTP/1.1"),
                            kivo_testing::expect("Host: 127.0.0.1:" + std::to_string(server_.port())),
                            kivo_testing::expect("User-Agent: kivo/2.0.0"), kivo_testing::expect(""),
                            kivo_testing::send_raw(answer), kivo_testing::close()});
  }

  // The signature file is encoded here, so callers pass its plain text. The package address
  // includes the server's port, which is known only at run time.
  std::string feed(const std::string& version, const std::string& signature_file,
                   const std::string& package_path = "/files/kivo-2.1.0.AppImage") const {
    return R"({"version":")" + version + R"(","notes":"Faster scrolling.","pub_date":"2026-12-01T10:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + base() + package_path + R"(","signature":")" +
           kivo_core::base64::encode(signature_file) + R"("}}})";
  }

  // Checks, then installs and expects the refusal `expected`, with the old image left in place.
  void expect_refused(UpdaterSettings s, const std::string& expected, const char* name) {
    auto updates = service(std::move(s));
    // The check succeeds even for a package that will be refused: the feed itself is valid, and
    // the signature is judged during the install.
    ASSERT_TRUE(updates.check()) << name;
    const auto installed = updates.download_and_install();
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error().text, expected) << name;
    expect_old_image_kept();
  }

  // The folder holds the untouched old image and nothing else.
  void expect_old_image_kept() {
    EXPECT_EQ(read_file(target_), "old image");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path());
    // Listing the whole folder also catches a staged file that was left behind, which would appear
    // as a second path.
    EXPECT_EQ(left, std::vector<fs::path>{target_});
  }

  // The order of these members matters: target_ is built from dir_, so dir_ has to be declared
  // before it. Destruction runs the other way, so the folder goes last.
  kivo_testing::TempDir dir_;
  fs::path target_ = dir_.path() / "kivo.AppImage";
  TestSigner signer_;
  FakeIrcServer server_;
};

TEST_F(UpdaterOverHttps, AGoodPackageReplacesTheImage) {
  // Three connections are needed in total: the feed, the redirect and the package itself.
  serve("/stable/latest.json", http_answer("200 OK", feed("2.1.0", signer_.sign(kPackage, kSigned))));
  // The package is fetched through a redirect, as download hosts do.
  serve("/files/kivo-2.1.0.AppImage", http_answer("302 Found", "", "Location: /cdn/kivo-2.1.0.AppImage\r\n"));
  serve("/cdn/kivo-2.1.0.AppImage", http_answer("200 OK", kPackage));

  auto updates = service(settings());
  const auto found = updates.check();
  ASSERT_TRUE(found) << found.error().text;
  // The answer is compared as exact JSON text, so the order of the keys and the lack of spaces are
  // part of the expectation.
  EXPECT_EQ(*found,
            R"({"version":"2.1.0","currentVersion":"2.0.0","notes":"Faster scrolling.","date":"2026-12-01T10:00:00Z"})");
  const auto installed = updates.download_and_install();
  ASSERT_TRUE(installed) << installed.error().text;

  EXPECT_EQ(read_file(target_), kPackage);
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The mode comes from the replaced image; the staged file alone would have had 0600.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(server_.finish(), std::vector<std::string>{});
}

TEST_F(UpdaterOverHttps, UpToDate) {
  // The package is valid and signed, so the equal version is the sole reason for having no offer.
  serve("/stable/latest.json", http_answer("200 OK", feed("2.0.0", signer_.sign(kPackage, "version:2.0.0"))));
  auto updates = service(settings());
  const auto found = updates.check();
  ASSERT_TRUE(found) << found.error().text;
  // No update is reported as the JSON value null, not as an error.
  EXPECT_EQ(*found, "null");
  // Only the feed answer was queued, so this refusal has to come without another request.
  const auto installed = updates.download_and_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "There is no update to install.");
  EXPECT_EQ(server_.finish(), std::vector<std::string>{});
}

TEST_F(UpdaterOverHttps, SignaturesThatDoNotNameTheAnnouncedVersionAreRefused) {
  struct Case {
    const char* name;
    std::string comment;
    std::string expected;
  };
  const Case cases[] = {
      {"no version", "timestamp:1765700000\tfile:kivo-2.1.0.AppImage",
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      {"another version", "timestamp:1765700000\tfile:kivo-2.0.5.AppImage\tversion:2.0.5",
       "The update was signed for version 2.0.5 but the update endpoint announced version 2.1.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    // The signature is genuine in both cases and covers the right package. Just its comment
    // differs, which isolates the version check.
    serve("/stable/latest.json", http_answer("200 OK", feed("2.1.0", signer_.sign(kPackage, c.comment))));
    expect_refused(settings(), c.expected, c.name);
  }
  // Refused before anything was downloaded.
  EXPECT_EQ(server_.finish(), std::vector<std::string>{});
  // Two cases with one feed request each make two connections; a download would have added a
  // third.
  EXPECT_EQ(server_.connections(), 2u);

  // Without the requirement the same package installs.
  serve("/stable/latest.json", http_answer("200 OK", feed("2.1.0", signer_.sign(kPackage, "timestamp:1"))));
  serve("/files/kivo-2.1.0.AppImage", http_answer("200 OK", kPackage));
  auto lenient = settings();
  // With the requirement off, a comment without a version field is accepted. The signature still
  // has to match the package.
  lenient.require_signed_version = false;
  auto updates = service(std::move(lenient));
  ASSERT_TRUE(updates.check());
  EXPECT_TRUE(updates.download_and_install());
  EXPECT_EQ(read_file(target_), kPackage);
}

TEST_F(UpdaterOverHttps, ATamperedPackageIsNotInstalled) {
  // A second key pair, whose signature is well formed but does not belong to the configured public
  // key.
  TestSigner stranger;
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    std::string expected;
  };
  // The first altered package is one byte longer, the second has the same length with a changed
  // first byte, so neither size nor content can go unnoticed. The `false` passed to sign() selects
  // the pure form named in the case.
  const Case cases[] = {
      {"package altered", signer_.sign(kPackage, kSigned), kPackage + "!",
       "The update signature does not match the downloaded file."},
      {"pure signature, package altered", signer_.sign(kPackage, kSigned, false), "x" + kPackage.substr(1),
       "The update signature does not match the downloaded file."},
      {"signed by someone else", stranger.sign(kPackage, kSigned), kPackage,
       "The update was signed with a different key than the one this copy of kivo trusts."},
  };
  for (const auto& c : cases) {
    serve("/stable/latest.json", http_answer("200 OK", feed("2.1.0", c.signature)));
    // A foreign key is recognised before the download, so no package answer is queued for it. One
    // that was queued would remain unused.
    if (c.expected.starts_with("The update signature does not match"))
      serve("/files/kivo-2.1.0.AppImage", http_answer("200 OK", c.served));
    expect_refused(settings(), c.expected, c.name);
  }
  EXPECT_EQ(server_.finish(), std::vector<std::string>{});
}

TEST_F(UpdaterOverHttps, FailedDownloadsLeaveTheImage) {
  // One signature serves every case, because these downloads fail before there is a complete
  // package to verify.
  const std::string signature = signer_.sign(kPackage, kSigned);
  const std::string host = "127.0.0.1";
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
    // The default of 1 GiB is far above the bodies used here, so the limit matters just for the
    // case that sets its own.
    std::uint64_t limit = std::uint64_t{1} << 30;
  };
  // The second answer promises 100000 bytes and delivers 9 before closing, which the client sees
  // as a partial message. The third has 2000 bytes against a limit of 1000. The last points to
  // plain HTTP, which is refused without a further connection.
  const Case cases[] = {
      {"not found", http_answer("404 Not Found", "gone"), host + " answered with HTTP status 404."},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly this",
       "The connection to " + host + " failed: partial message."},
      {"larger than allowed", http_answer("200 OK", std::string(2000, 'x')),
       "The answer from " + host + " is too large.", 1000},
      {"redirect to plain HTTP", http_answer("301 Moved", "", "Location: http://127.0.0.1/k\r\n"),
       host + " redirected to an address that is not HTTPS."},
  };
  for (const auto& c : cases) {
    serve("/stable/latest.json", http_answer("200 OK", feed("2.1.0", signature)));
    serve("/files/kivo-2.1.0.AppImage", c.answer);
    auto limited = settings();
    limited.package_limit = c.limit;
    expect_refused(std::move(limited), c.expected, c.name);
  }
  EXPECT_EQ(server_.finish(), std::vector<std::string>{});
}

TEST_F(UpdaterOverHttps, FeedFailures) {
  // The connections are used up in this order: a status error, a good status with a body that is
  // not JSON, and a client that breaks off the handshake.
  serve("/stable/latest.json", http_answer("500 Internal Server Error", ""));
  serve("/stable/latest.json", http_answer("200 OK", "<html>maintenance</html>"));
  server_.add_connection({kivo_testing::handshake_fails()});

  auto updates = service(settings());
  auto found = updates.check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "127.0.0.1 answered with HTTP status 500.");
  // The same service is asked again, which shows that a failed check does not block the next one.
  found = updates.check();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().text.starts_with("The update information could not be read: ")) << found.error().text;

  auto untrusting = service(settings(false));  // the test authority is not among the system's roots
  found = untrusting.check();
  ASSERT_FALSE(found);
  // Only the start is compared, since the reason after it comes from certificate verification.
  EXPECT_TRUE(found.error().text.starts_with("The certificate of 127.0.0.1 is not trusted: ")) << found.error().text;
  EXPECT_EQ(server_.finish(), std::vector<std::string>{});
}

// The test program is not a packaged image, so asking for its own install target has to fail with
// this advice.
TEST(UpdateTarget, AnUnpackagedBuildHasNothingToReplace) {
  const auto target = running_install_target();
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().text, "This copy of kivo cannot update itself. Updates come from your package manager.");
}

}  // namespace
}  // namespace kivo_desktop::update
