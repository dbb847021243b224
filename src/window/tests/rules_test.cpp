// The window layer's rules that need no window: links, the page's policy and origin, the
// permitted operations and the start-at-log-in entry.

#include "testing/temp_dir.hpp"
#include "window/autostart.hpp"
#include "window/content_policy.hpp"
#include "window/external_link.hpp"
#include "window/framework_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace kivo_desktop::window {
namespace {

// The table fixes what may be handed outside the program: an http or https scheme in either letter
// case, then "//", then a host. `is_external_link` has to refuse rather than repair, so a leading
// space, an inner space or a trailing line break makes an otherwise good address fail.
TEST(ExternalLink, OnlyHttpAndHttpsWithAHostLeave) {
  struct Case {
    const char* url;
    bool leaves;
  };
  for (const Case& c : {Case{"https://example.org/a?b#c", true}, Case{"http://example.org", true},
                        Case{"HTTPS://EXAMPLE.ORG/", true}, Case{"mailto:someone@example.org", false},
                        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                        Case{"kivo://localhost/index.html", false}, Case{"ftp://example.org/", false},
                        Case{"https://", false}, Case{"https:///path", false}, Case{"http:example.org", false},
                        Case{" https://example.org", false}, Case{"https://example.org/a b", false},
                        Case{"https://example.org/\n", false}, Case{"", false}}) {
    EXPECT_EQ(is_external_link(c.url), c.leaves) << c.url;
  }
}

// The base policy is compared as one string, so reordering directives or changing a separator
// fails here even where a browser would see no difference.
TEST(ContentPolicy, DirectivesInOrderAndTheScriptHashOnlyForTheEntryDocument) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost");
  const std::string hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  // The hash goes in as given, quotes included, in a `script-src` directive added at the end after
  // "; ". The asset path below gets the base policy although the same hash is passed: the path
  // decides, not only the hash.
  EXPECT_EQ(content_security_policy_for("/index.html", hash), content_security_policy() + "; script-src 'self' " + hash);
  EXPECT_EQ(content_security_policy_for("/assets/index-abc.js", hash), content_security_policy());
  EXPECT_EQ(content_security_policy_for("/index.html", ""), content_security_policy());

  EXPECT_TRUE(is_page_url("kivo://localhost/index.html"));
  EXPECT_FALSE(is_page_url("kivo://localhost.example.org/index.html"));
  EXPECT_FALSE(is_page_url("kivo://localhost"));
  EXPECT_FALSE(is_page_url("https://localhost/index.html"));
}

TEST(FrameworkOperations, ExactlyTwentyOneArePermitted) {
  // The set drops repeats, so the size counts distinct names: a name listed twice in place of
  // another gives 20 and fails.
  const std::set<std::string_view> unique(permitted_operations.begin(), permitted_operations.end());
  EXPECT_EQ(unique.size(), 21U);
  for (const auto name : permitted_operations) EXPECT_TRUE(is_permitted_operation(name)) << name;
  // Near misses are here on purpose: "Window.hide" and "window.hide " show that names are matched
  // whole, with case and spaces counting.
  for (const char* name : {"window.create", "window.set_size", "window.show", "Window.hide", "window.hide ",
                           "event.emit", "process.exit", "shell.open", "updater.install", ""}) {
    EXPECT_FALSE(is_permitted_operation(name)) << name;
  }
  EXPECT_EQ(operation_refused("window.create"), "Command window.create not allowed by ACL");
}

// Points XDG_CONFIG_HOME at a temporary directory for each test, so that enabling and disabling
// never touch the start-up entries of the person running the tests.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before `setenv`, which may invalidate the pointer `getenv` returned. The
    // optional keeps "not set" apart from "set but empty", so TearDown can restore either.
    saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  kivo_testing::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(AutostartTest, EnableWritesOneEntryAndDisableRemovesIt) {
  const Autostart autostart("kivo", "/opt/kivo/kivo.AppImage");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  ASSERT_TRUE(autostart.enable());  // twice is still one entry
  EXPECT_TRUE(autostart.is_enabled());
  // The entry's file name comes from the first constructor argument: "kivo" gives
  // autostart/kivo.desktop under the configuration directory.
  const auto entry = dir_.path() / "autostart" / "kivo.desktop";
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so a second entry appended by the repeated `enable` would show. A
  // file that cannot be opened reads as empty text and fails as well.
  EXPECT_EQ(text.str(),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=kivo\nComment=kivo start-up\n"
            "Exec=\"/opt/kivo/kivo.AppImage\"\nStartupNotify=false\nTerminal=false\n");
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // nothing to remove is no failure
}

TEST_F(AutostartTest, ExecLineQuotesWhatTheDesktopWouldReadOtherwise) {
  EXPECT_EQ(exec_quoted("/home/a b/kivo"), "\"/home/a b/kivo\"");
  // A desktop entry is unescaped twice, first as a string value and then as a quoted argument. So
  // $, ` and " each get two backslashes in the file: \\$ becomes \$ and then $.
  EXPECT_EQ(exec_quoted("/x/$HOME`id`\"q\"/k"), "\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\\\\\"/k\"");
  // By the same two passes one backslash in the path becomes four in the file. A percent sign is
  // doubled because a single one starts a field code in an Exec line.
  EXPECT_EQ(exec_quoted("/x/back\\slash/100%/k"), "\"/x/back\\\\\\\\slash/100%%/k\"");
  // A path with a line break cannot be written as one Exec line: refused, nothing written.
  const Autostart broken("kivo", "/tmp/evil\nExec=/bin/sh");
  // Written out as it stands, this path would end the first Exec line and begin another one naming
  // /bin/sh.
  EXPECT_FALSE(broken.enable());
  EXPECT_FALSE(broken.is_enabled());
}

}  // namespace
}  // namespace kivo_desktop::window
