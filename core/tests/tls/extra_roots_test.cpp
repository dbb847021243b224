/*
 * Checks how extra trusted roots are read from a PEM file and how they survive being stored as
 * records of Base64 DER plus fingerprint. Both ways in end in the same ExtraRoots value, a list of
 * DER certificates whose order is kept. Each way has its own refusals: a file may be unreadable or
 * hold an unusable certificate, while stored records fail as a whole if one of them does not match
 * its fingerprint.
 */
#include "tls/extra_roots.hpp"

#include "base/base64.hpp"
#include "testing/test_ca.hpp"
#include "tls/fingerprint.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace kivo_core::tls {
namespace {

using kivo_testing::Minted;
using kivo_testing::shared_ca;

constexpr std::string_view unreadable = "Choose a readable PEM file with the certificate to trust.";
constexpr std::string_view unusable = "This file holds a certificate that cannot be used as a trusted root.";
constexpr std::string_view unreadable_records = "The trusted certificates could not be read. Choose the file again.";

std::string outcome(const Result<ExtraRoots, TextError>& roots) {
  if (!roots) return roots.error().text;
  return std::to_string(roots->certificates.size()) + " certificates";
}

// `pem` followed by text outside any block, `size` bytes in all.
std::string padded(const std::string& pem, std::size_t size) {
  std::string text = pem + "\n";
  // The resize fills up with 'x' to exactly `size` bytes. A size smaller than the PEM text would
  // cut the certificate instead, so callers pass far larger ones.
  text.resize(size, 'x');
  return text;
}

TEST(ExtraRootsFile, ReadsEveryCertificateInFileOrder) {
  const Minted root = shared_ca().root();
  const Minted leaf = shared_ca().leaf("irc.test");
  // The leading comment line and the private key between the certificates must be skipped without
  // disturbing the order of the two results.
  const auto path = shared_ca().write_file("two.pem", "comment\n" + leaf.certificate_pem + leaf.key_pem + root.certificate_pem);
  const auto roots = ExtraRoots::from_file(path.string());
  ASSERT_TRUE(roots) << roots.error().text;
  EXPECT_EQ(roots->certificates, (std::vector<std::string>{leaf.der, root.der}));
}

TEST(ExtraRootsFile, RefusesWhatIsNotAReadablePemFileOfCertificates) {
  const std::string pem = shared_ca().root().certificate_pem;
  const auto folder = shared_ca().folder();
  const auto cert = shared_ca().write_file("root-copy.pem", pem);
  std::filesystem::create_directory(folder / "a-folder");
  std::filesystem::create_symlink(cert, folder / "link-to-file");
  std::filesystem::create_symlink(folder / "a-folder", folder / "link-to-folder");
  std::filesystem::create_symlink(folder / "nothing-here", folder / "dangling-link");
  // Opening a FIFO for reading normally waits until a writer appears, and there is none here. A
  // loader that opened it that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

  // The PEM frame and the Base64 are well formed and only the decoded bytes are wrong. That
  // separates the "unusable" message from the "unreadable" one.
  std::string garbage_der = "-----BEGIN CERTIFICATE-----\n" + base64::encode("not DER") + "\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string path;
    std::string_view outcome;
  };
  // The size limit is inclusive: 1048576 bytes load and 1048577 do not. Cutting 20 bytes off the
  // end breaks the 26-byte END line, so that file holds no complete block. In the last row a good
  // certificate stands before the bad one, and the file is still refused.
  const Case cases[] = {
      {cert.string(), "1 certificates"},
      {(folder / "link-to-file").string(), "1 certificates"},  // links are followed
      {"root-copy.pem", unreadable},                            // relative
      {"", unreadable},
      {(folder / "a-folder").string(), unreadable},
      {(folder / "link-to-folder").string(), unreadable},
      {(folder / "dangling-link").string(), unreadable},
      {(folder / "fifo").string(), unreadable},
      {(folder / "missing.pem").string(), unreadable},
      {shared_ca().write_file("exactly-1mib.pem", padded(pem, 1024 * 1024)).string(), "1 certificates"},
      {shared_ca().write_file("over-1mib.pem", padded(pem, 1024 * 1024 + 1)).string(), unreadable},
      {shared_ca().write_file("empty.pem", "").string(), unreadable},
      {shared_ca().write_file("key-only.pem", shared_ca().root().key_pem).string(), unreadable},
      {shared_ca().write_file("truncated.pem", pem.substr(0, pem.size() - 20)).string(), unreadable},
      {shared_ca().write_file("garbage-der.pem", pem + garbage_der).string(), unusable},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(ExtraRoots::from_file(c.path)), c.outcome) << c.path;
}

TEST(ExtraRootsStored, RoundTripsThroughTrustedRecords) {
  const ExtraRoots roots{{shared_ca().root().der, shared_ca().leaf("irc.test").der}};
  const std::vector<TrustedRoot> records = roots.to_trusted();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (TrustedRoot{base64::encode(shared_ca().root().der), shared_ca().root().fingerprint}));
  const auto back = ExtraRoots::from_trusted(records);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, roots);
  // No records at all is a valid state that gives an empty set of roots, not an error.
  EXPECT_EQ(ExtraRoots::from_trusted({}).value(), ExtraRoots{});
}

TEST(ExtraRootsStored, RefusesRecordsThatDoNotMatch) {
  const TrustedRoot good = ExtraRoots{{shared_ca().root().der}}.to_trusted().front();
  std::string lower = good.sha256;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // In "Zh==" the letters stand for 25 and 33, in bits 011001 and 100001. The first eight bits are
  // 01100110, the letter f, and the remaining four are 0001 where strict Base64 demands zeros; the
  // proper form is "Zg==". The fingerprint of that row is right for "f", so only the encoding can
  // cause the refusal.
  const TrustedRoot bad_records[] = {
      {good.der, lower},                                     // fingerprints compare byte for byte
      {good.der, sha256_fingerprint("something else")},
      {good.der + "\n", good.sha256},                        // not strict Base64
      {"Zh==", sha256_fingerprint("f")},                     // stray bits in the padding
      {"", ""},
  };
  for (const TrustedRoot& bad : bad_records) {
    // The good record goes first, so the test also shows that one bad record discards the whole
    // list and not just itself.
    const std::vector<TrustedRoot> records = {good, bad};
    const auto roots = ExtraRoots::from_trusted(records);
    ASSERT_FALSE(roots) << bad.der << " " << bad.sha256;
    EXPECT_EQ(roots.error().text, unreadable_records);
  }
}

}  // namespace
}  // namespace kivo_core::tls
