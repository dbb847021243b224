/*
 * Checks how a program learns the kind of package it came in and whether it can replace itself.
 * The kind is a word recorded in the executable, while the path of a running AppImage comes from
 * the APPIMAGE variable; support for updates depends on both. The first tests call the parsing and
 * path functions directly. The MarkedExecutable tests mark copies of a probe program with the
 * mark-package script and run them, so the kind is read back by a separate process.
 */
#include "update/package_kind.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using kivo_desktop::PackageKind;

namespace {

TEST(PackageKind, FieldWords) {
  struct Case {
    std::string field;
    PackageKind kind;
  };
  // The explicit length 11 keeps the three NULs after the 8 letters; a plain literal would stop at
  // the first. Trailing NULs count as padding, so a field of 14 NULs equals an empty one, and the
  // rest must match exactly.
  const Case cases[] = {
      {"appimage", PackageKind::appimage},
      {std::string("appimage\0\0\0", 11), PackageKind::appimage},
      {"nsis", PackageKind::nsis},
      {"deb", PackageKind::deb},
      {"rpm", PackageKind::rpm},
      {"msi", PackageKind::msi},
      {"", PackageKind::unmarked},
      {std::string(14, '\0'), PackageKind::unmarked},
      {"AppImage", PackageKind::unmarked},
      {"appimagex", PackageKind::unmarked},
      {" deb", PackageKind::unmarked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kivo_desktop::parse_package_kind(c.field), c.kind) << '"' << c.field << '"';
  }
}

TEST(PackageKind, AnUnpackagedBuildCannotUpdateItself) {
  EXPECT_EQ(kivo_desktop::recorded_package_kind(), PackageKind::unmarked);
  EXPECT_FALSE(kivo_desktop::updates_supported());
}

TEST(PackageKind, FileToReplace) {
  kivo_testing::TempDir dir;
  const fs::path image = dir.path() / "kivo.AppImage";
  std::ofstream(image) << "image";
  const fs::path exe = dir.path() / "kivo.exe";
  std::ofstream(exe) << "exe";
  // These strings must outlive `cases`, which keeps only their c_str() pointers.
  const std::string image_text = image.string();
  const std::string missing = (dir.path() / "gone.AppImage").string();
  const std::string folder = dir.path().string();

  struct Case {
    const char* name;
    PackageKind kind;
    const char* appimage;
    std::optional<fs::path> self;
    std::optional<fs::path> expected;
  };
  // The kind picks the source: appimage uses the image name and never falls back to the
  // executable, nsis uses the executable, and the others give nothing even when both paths exist.
  const Case cases[] = {
      {"image named by its runtime", PackageKind::appimage, image_text.c_str(), exe, image},
      {"image runtime gave nothing", PackageKind::appimage, nullptr, exe, std::nullopt},
      {"image runtime gave an empty name", PackageKind::appimage, "", exe, std::nullopt},
      {"relative image name", PackageKind::appimage, "kivo.AppImage", exe, std::nullopt},
      {"image no longer there", PackageKind::appimage, missing.c_str(), exe, std::nullopt},
      {"image name is a folder", PackageKind::appimage, folder.c_str(), exe, std::nullopt},
      {"installer: the executable", PackageKind::nsis, nullptr, exe, exe},
      {"installer, executable unknown", PackageKind::nsis, nullptr, std::nullopt, std::nullopt},
      {"debian package", PackageKind::deb, image_text.c_str(), exe, std::nullopt},
      {"rpm package", PackageKind::rpm, image_text.c_str(), exe, std::nullopt},
      {"msi installer", PackageKind::msi, image_text.c_str(), exe, std::nullopt},
      {"unmarked", PackageKind::unmarked, image_text.c_str(), exe, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kivo_desktop::image_path_for(c.kind, c.appimage, c.self), c.expected) << c.name;
  }
}

// Marks copies of a small probe program the way the packaging step does and runs them.
class MarkedExecutable : public ::testing::Test {
 protected:
  // Marking changes the file, so each test works on its own copy. copy_file throws if the target
  // exists, so a name can be used once per test.
  fs::path copy(const std::string& name) {
    fs::path target = dir_.path() / name;
    fs::copy_file(KIVO_PACKAGE_PROBE, target);
    return target;
  }
  static int mark(const fs::path& exe, const std::string& kind) {
    std::string command = std::string(KIVO_SCRIPTS_DIR) + "/mark-package '" + exe.string() + "' '" + kind + "' 2>/dev/null";
    int status = std::system(command.c_str());
    // std::system gives a wait status, so the script's exit code has to be extracted; -1 means it
    // did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs `exe` with APPIMAGE set to `appimage` (unset when empty) and gives its one line.
  static std::string run(const fs::path& exe, const std::string& appimage) {
    // `env -u` removes an APPIMAGE inherited from the environment of the test run, which could
    // otherwise change the answer.
    std::string command = appimage.empty() ? "env -u APPIMAGE '" + exe.string() + "'"
                                           : "env APPIMAGE='" + appimage + "' '" + exe.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // This text equals no expected line, so the comparison in the caller fails and shows it.
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
  }

  kivo_testing::TempDir dir_;
};

TEST_F(MarkedExecutable, KindDecidesWhetherTheSameProgramUpdatesItself) {
  const fs::path exe = copy("kivo");
  // APPIMAGE names an existing file here and for "deb", so only the kind can be what rules out
  // updates.
  EXPECT_EQ(run(exe, exe.string()), "kind= supported=0\n");

  ASSERT_EQ(mark(exe, "deb"), 0);
  EXPECT_EQ(run(exe, exe.string()), "kind=deb supported=0\n");

  ASSERT_EQ(mark(exe, "appimage"), 0);  // marking again replaces the kind
  EXPECT_EQ(run(exe, exe.string()), "kind=appimage supported=1\n");
  EXPECT_EQ(run(exe, ""), "kind=appimage supported=0\n");  // not started from an image

  ASSERT_EQ(mark(exe, "nsis"), 0);
  // An nsis program replaces its own executable and needs no APPIMAGE.
  EXPECT_EQ(run(exe, ""), "kind=nsis supported=1\n");
}

TEST_F(MarkedExecutable, MarkingRefusesUnknownKindsAndUnmarkedFiles) {
  const fs::path exe = copy("kivo");
  EXPECT_EQ(mark(exe, "snap"), 2);
  // The refused marking left the copy as it was.
  EXPECT_EQ(run(exe, exe.string()), "kind= supported=0\n");

  const fs::path plain = dir_.path() / "plain";
  std::ofstream(plain) << "not an executable";
  // The kind is valid but the file is not an executable: exit code 1, against 2 for an unknown
  // kind.
  EXPECT_EQ(mark(plain, "appimage"), 1);
}

}  // namespace
