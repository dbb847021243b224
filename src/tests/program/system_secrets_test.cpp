// `SystemSecrets` against a real Secret Service. Each case runs this test binary again inside a
// private bus session that the test starts with dbus-run-session: once with gnome-keyring on the
// bus, once with a bare bus that can start nothing. The inner runs are the `InSession` tests,
// which skip unless the outer test set KIVO_SECRET_SESSION.

#include "secrets/system_secrets.hpp"
#include "testing/daemon.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kivo_desktop::testing {
namespace {

using namespace std::string_literals;
using kivo_core::credentials::CredentialError;

constexpr std::string_view service = "xx.kivo.client";

// Unlocks a new keyring daemon on the session bus and waits, for up to five seconds, until its
// Secret Service owns its bus name: the unlock call returns before the daemon it starts does.
constexpr const char* start_keyring =
    "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1; "
    "tries=0; "
    "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do "
    "tries=$((tries + 1)); [ $tries -le 100 ] || { echo 'the keyring did not take its bus name' >&2; exit 1; }; "
    "sleep 0.05; "
    "done";

std::string session_kind() {
  const char* kind = std::getenv("KIVO_SECRET_SESSION");
  return kind == nullptr ? "" : kind;
}

// --- Inside the session ---------------------------------------------------------------------

TEST(SystemSecretsInSession, Keyring) {
  if (session_kind() != "keyring") GTEST_SKIP() << "runs inside SystemSecretsTest.AgainstGnomeKeyring";
  SystemSecrets secrets;
  EXPECT_EQ(secrets.get(service, "server:1:pass").error(), CredentialError::NotFound);
  EXPECT_EQ(secrets.remove(service, "server:1:pass").error(), CredentialError::NotFound);

  const std::string bytes = "kivo-sasl-1\0me\0p\xc3\xa4ss\0\xff"s;
  ASSERT_TRUE(secrets.set(service, "server:1:sasl", bytes));
  auto read = secrets.get(service, "server:1:sasl");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->view(), bytes);

  ASSERT_TRUE(secrets.set(service, "server:1:sasl", "second"));
  EXPECT_EQ(secrets.get(service, "server:1:sasl")->view(), "second");
  // Another service or account is another item.
  EXPECT_EQ(secrets.get("xx.other.client", "server:1:sasl").error(), CredentialError::NotFound);
  EXPECT_EQ(secrets.get(service, "server:1").error(), CredentialError::NotFound);

  // An item of another program that also answers to the pair makes the pair ambiguous.
  ASSERT_TRUE(secrets.set(service, "server:2:pass", "ours"));
  ASSERT_EQ(std::system("printf theirs | secret-tool store --label=other service xx.kivo.client "
                        "username server:2:pass extra 1"),
            0);
  EXPECT_EQ(secrets.get(service, "server:2:pass").error(), CredentialError::StoreUnavailable);

  EXPECT_TRUE(secrets.remove(service, "server:1:sasl"));
  EXPECT_EQ(secrets.get(service, "server:1:sasl").error(), CredentialError::NotFound);
  EXPECT_EQ(secrets.remove(service, "server:1:sasl").error(), CredentialError::NotFound);
}

TEST(SystemSecretsInSession, BareBus) {
  if (session_kind() != "bare") GTEST_SKIP() << "runs inside SystemSecretsTest.OnABareBus";
  SystemSecrets secrets;
  EXPECT_EQ(secrets.get(service, "proxy").error(), CredentialError::StoreUnavailable);
  EXPECT_EQ(secrets.set(service, "proxy", "x").error(), CredentialError::StoreUnavailable);
  EXPECT_EQ(secrets.remove(service, "proxy").error(), CredentialError::StoreUnavailable);

  // A keyring that comes up later is not tried again: the failed first use stands.
  ASSERT_EQ(std::system(start_keyring), 0);
  ASSERT_EQ(std::system("printf v | secret-tool store --label=probe service probe username probe"), 0)
      << "the keyring did not come up";
  EXPECT_EQ(secrets.get(service, "proxy").error(), CredentialError::StoreUnavailable);
  EXPECT_EQ(secrets.set(service, "proxy", "x").error(), CredentialError::StoreUnavailable);
  EXPECT_EQ(secrets.remove(service, "proxy").error(), CredentialError::StoreUnavailable);
}

// --- Starting the sessions -----------------------------------------------------------------

class SystemSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_kind().empty()) GTEST_SKIP() << "already inside a session";
    for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      if (!kivo_testing::find_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    for (const char* folder : {"home", "data", "runtime"}) {
      std::filesystem::create_directory(dir_.path() / folder);
      std::filesystem::permissions(dir_.path() / folder, std::filesystem::perms::owner_all);
    }
  }

  // Runs `argv` with the session's environment; answers its wait status. Its output goes to
  // `output()`.
  int run(const std::string& kind, const std::vector<std::string>& argv) {
    std::vector<std::string> env = {"KIVO_SECRET_SESSION=" + kind, "HOME=" + (dir_.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (dir_.path() / "runtime").string(),
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("UBSAN_OPTIONS=")) env.emplace_back(entry);
    }
    // GIO keeps a few bytes of every secret-item proxy it initialises asynchronously for the
    // rest of the process; the leak checker is told to look past that one place, which it can
    // only name with full stacks (GLib is built without frame pointers).
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "fast_unwind_on_malloc=0");
    const auto suppressions = dir_.path() / "leaks.supp";
    std::ofstream(suppressions) << "leak:secret_item_new_for_dbus_path\n";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env.push_back("LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + (lsan ? ":" : "") +
                  "suppressions=" + suppressions.string());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
  }

  static std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
  std::string output_path() const { return (dir_.path() / "output.txt").string(); }
  std::string output() const { return kivo_testing::read_file(output_path()); }

  void expect_passed(int status, const std::string& test) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    EXPECT_NE(output().find("[       OK ] SystemSecretsInSession." + test), std::string::npos) << output();
  }

  kivo_testing::TempDir dir_;
};

TEST_F(SystemSecretsTest, AgainstGnomeKeyring) {
  const int status =
      run("keyring", {"dbus-run-session", "--", "sh", "-c", std::string(start_keyring) + "; exec \"$@\"", "sh",
                      self(), "--gtest_filter=SystemSecretsInSession.Keyring"});
  expect_passed(status, "Keyring");
}

TEST_F(SystemSecretsTest, OnABareBus) {
  // A session bus without service folders: nothing can be started on demand.
  const auto config = dir_.path() / "bare-bus.conf";
  std::ofstream(config) << kivo_testing::bare_session_bus_config(dir_.path());
  const int status = run("bare", {"dbus-run-session", "--config-file=" + config.string(), "--", self(),
                                  "--gtest_filter=SystemSecretsInSession.BareBus"});
  expect_passed(status, "BareBus");
}

}  // namespace
}  // namespace kivo_desktop::testing
