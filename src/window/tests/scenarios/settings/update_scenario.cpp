// Updating a copy that is a single-file image, from the General page, against a release feed on
// loopback HTTPS signed with a key made here: a tampered package is refused with its sentence and
// the copy stays as it was and keeps running; a good one replaces the image and the program
// restarts from it.

#include "../harness/scenario_test.hpp"
#include "settings_steps.hpp"

#include "base/base64.hpp"
#include "minisign_signer.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

namespace kivo_scenarios {
namespace {

// The whole file in one read: the image is the size of the program, and a byte at a time through
// a stream iterator took most of a minute in a sanitizer build.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string http_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The loopback release feed: each request answered once, in the order they are expected.
class ReleaseFeed {
 public:
  ReleaseFeed() : server_(options()) {}

  [[nodiscard]] std::string base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
  void expect_client(std::string version) { client_version_ = std::move(version); }

  // Answers the next GET of `path` with `body`.
  void serve(const std::string& path, const std::string& body) {
    server_.add_connection({kivo_testing::expect("GET " + path + " HTTP/1.1"),
                            kivo_testing::expect("Host: 127.0.0.1:" + std::to_string(server_.port())),
                            kivo_testing::expect("User-Agent: kivo/" + client_version_), kivo_testing::expect(""),
                            kivo_testing::send_raw(http_answer(body)), kivo_testing::close()});
  }
  std::vector<std::string> finish() { return server_.finish(); }

 private:
  static kivo_testing::FakeIrcServer::Options options() {
    const auto leaf = kivo_testing::shared_ca().leaf("127.0.0.1");
    kivo_testing::FakeIrcServer::Options o;
    o.tls = kivo_testing::TlsIdentity{leaf.certificate_pem, leaf.key_pem};
    return o;
  }

  kivo_testing::FakeIrcServer server_;
  std::string client_version_;
};

TEST_F(PageScenario, ASingleFileCopyRefusesATamperedPackageThenUpdatesItselfAndRestarts) {
  static int run = 0;
  const std::string profile = "update-" + std::to_string(++run);
  const auto home = ScenarioWindow::data_home_for(profile);
  std::filesystem::remove_all(home);
  // The copy, alone in its folder, of a build marked as a single-file image.
  const auto folder = home / "image";
  std::filesystem::create_directories(folder);
  const auto image = folder / "kivo.AppImage";
  std::filesystem::copy_file(KIVO_FEED_PROGRAM, image);
  const std::string original = contents(image);

  kivo_desktop::testing::TestSigner signer;
  ReleaseFeed feed;
  const auto root = home / "feed-root.der";
  std::ofstream(root, std::ios::binary) << kivo_testing::shared_ca().root().der;
  const std::map<std::string, std::string> environment = {
      {"APPIMAGE", image.string()},
      {"KIVO_FEED_ENDPOINT", feed.base() + "/stable/latest.json"},
      {"KIVO_FEED_KEY", signer.public_key_base64()},
      {"KIVO_FEED_ROOT", root.string()}};
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  auto window = std::make_unique<ScenarioWindow>(profile, image.string());
  for (const auto& entry : environment) unsetenv(entry.first.c_str());
  PageDriver& page = window->page();
  feed.expect_client(std::string(window->invoke("about").at("version").as_string()));

  // The new release: a script that notes how it was started.
  const auto restarted = home / "restarted";
  const std::string package = "#!/bin/sh\necho \"$@\" > '" + restarted.string() + "'\n";
  const std::string announced = R"({"version":"99.0.0","notes":"A test release.","pub_date":"2026-12-01T10:00:00Z",)"
                                R"("platforms":{"linux-x86_64":{"url":")" + feed.base() + R"(/files/kivo.AppImage",)" +
                                R"("signature":")" +
                                kivo_core::base64::encode(signer.sign(
                                    package, "timestamp:1765700000\tfile:kivo.AppImage\tversion:99.0.0")) +
                                R"("}}})";

  open_settings_page(page, "General");
  // The General page's own button; the toast of the offer has one too, above the open dialog.
  const Locator install = button("Install and restart").inside(role("dialog"));
  const Locator toast_install = button("Install and restart").inside(css("[data-sonner-toast]"));
  // A package altered on its way, installed from the toast: refused, the copy unchanged and still
  // running, and the settings still open with the refusal on their page.
  feed.serve("/stable/latest.json", announced);
  feed.serve("/files/kivo.AppImage", package + "# altered\n");
  page.click(button("Check now"));
  page.wait_for(status_saying("kivo 99.0.0 is available."));
  // A toast on its way in is not there to click yet: the first frames with it can take a while.
  page.wait_until("the offer's toast to show",
                  "(() => { const t = document.querySelector('[data-sonner-toast]'); if (!t) return false;"
                  " const r = t.getBoundingClientRect();"
                  " return getComputedStyle(t).opacity === '1' && r.bottom <= innerHeight; })()",
                  "document.querySelector('[data-sonner-toast]')?.outerHTML.slice(0, 300) ?? 'no toast'");
  // A click made while it still moves can miss its button, and a person clicks again (a second
  // click while the update is under way does nothing). A click that started the update closes
  // the toast, though a slow download may keep the offer's status a while longer: then there is
  // nothing left to click.
  for (int attempt = 0; attempt < 3; ++attempt) {
    page.click(toast_install);
    if (eventually([&] { return !page.shows(status_saying("kivo 99.0.0 is available.")) || !page.shows(toast_install); },
                   std::chrono::seconds(5))) {
      break;
    }
  }
  page.wait_for(status_saying("The update could not be installed: The update signature does not match the downloaded file.")
                    .inside(role("dialog")));
  EXPECT_EQ(contents(image), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "something was left beside the image";
  EXPECT_FALSE(std::filesystem::exists(restarted));
  EXPECT_TRUE(window->invoke("about").is_object());

  // The same release served whole: installed over the image, which the program restarts from.
  feed.serve("/stable/latest.json", announced);
  feed.serve("/files/kivo.AppImage", package);
  page.click(button("Check now"));
  page.wait_for(status_saying("kivo 99.0.0 is available."));
  page.click(install);
  ASSERT_TRUE(eventually([&] { return !contents(restarted).empty(); })) << "the new image did not start";
  EXPECT_EQ(contents(restarted), "--automation\n");
  EXPECT_EQ(contents(image), package);
  EXPECT_EQ(feed.finish(), std::vector<std::string>{});
  window.reset();
}

}  // namespace
}  // namespace kivo_scenarios
