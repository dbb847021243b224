#include "tls/system_roots.hpp"

#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kivo_core::tls {
namespace {

using kivo_testing::TestCa;

TEST(SystemRoots, LoadsOnceAndSharesTheList) {
  std::vector<const std::vector<std::string>*> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &system_roots(); });
  for (auto& t : threads) t.join();
  for (const auto* list : seen) EXPECT_EQ(list, &system_roots());
  EXPECT_EQ(system_roots(), load_system_roots());
}

TEST(SystemRoots, ReadsTheBundleAndHashNamedFilesKeepingEachCertificateOnce) {
  TestCa ca;
  const auto a = ca.leaf("a.test");
  const auto b = ca.leaf("b.test");
  const auto c = ca.leaf("c.test");
  const auto d = ca.leaf("d.test");
  const auto bundle = ca.write_file("bundle.pem", a.certificate_pem + ca.root().key_pem + b.certificate_pem);
  const auto folder = ca.folder() / "certs";
  const auto more = ca.folder() / "more";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(more);
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  write(folder / "0a1b2c3d.1", b.certificate_pem);  // already in the bundle
  write(folder / "0a1b2c3d.0", c.certificate_pem);
  write(folder / "by-name.pem", d.certificate_pem);  // not a hash name: skipped
  write(folder / "ffffffff.0", a.certificate_pem.substr(0, 100) + c.certificate_pem);  // malformed: skipped
  write(more / "12345678.0", d.certificate_pem);

  EXPECT_EQ(load_root_certificates(bundle.string(), folder.string() + "::" + more.string()),
            (std::vector<std::string>{a.der, b.der, c.der, d.der}));
  EXPECT_EQ(load_root_certificates("", folder.string()), (std::vector<std::string>{c.der, b.der}));
  EXPECT_TRUE(load_root_certificates((ca.folder() / "missing").string(), "/nonexistent").empty());
}

}  // namespace
}  // namespace kivo_core::tls
