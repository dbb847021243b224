/*
 * Checks how a client certificate and its private key are loaded, first from PEM text and then
 * from files. Certificates minted by the shared test authority go into ClientIdentity, and the
 * tests look either at the resulting chain or at the message the user would see. Text that was
 * read but does not form a matching pair gives one message, and a file that cannot be read gives
 * another, so the tests also fix which stage reports a failure.
 */
#include "tls/client_identity.hpp"

#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

namespace kivo_core::tls {
namespace {

using kivo_testing::KeyFormat;
using kivo_testing::KeyType;
using kivo_testing::Minted;
using kivo_testing::shared_ca;

constexpr std::string_view invalid = "Choose a valid PEM client certificate and matching private key.";
constexpr std::string_view unreadable = "Could not read the client certificate or key file.";

// Minted once, on first use, and then shared. Tests that need a different key or a changed text
// mint or copy their own.
const Minted& ec_client() {
  static const Minted m = shared_ca().client("ec-client", KeyType::ec_p256, KeyFormat::sec1);
  return m;
}

// Folds success and failure into one string, so a table row that loads by mistake shows up as "1
// certificates" instead of the expected message.
std::string outcome(const Result<ClientIdentity, TextError>& identity) {
  if (!identity) return identity.error().text;
  return std::to_string(identity->chain().size()) + " certificates";
}

TEST(ClientIdentityPem, LoadsEachKeyFormat) {
  for (const auto& c : kivo_testing::kClientKeyKinds) {
    const Minted m = shared_ca().client(c.name, c.key, c.format);
    const auto identity = ClientIdentity::from_pem(m.certificate_pem, m.key_pem);
    ASSERT_TRUE(identity) << c.name << ": " << identity.error().text;
    EXPECT_EQ(identity->chain(), std::vector<std::string>{m.der}) << c.name;
    EXPECT_NE(identity->private_key(), nullptr);
  }
}

TEST(ClientIdentityPem, KeepsTheChainInFileOrderAndFindsTheKeyBesideIt) {
  const Minted& m = ec_client();
  // The key comes first and the root last, so the loader has to pass over the key block without
  // losing the order of the two certificates around it.
  const std::string combined = m.key_pem + m.certificate_pem + shared_ca().root().certificate_pem;
  const auto identity = ClientIdentity::from_pem(combined, std::nullopt);
  ASSERT_TRUE(identity) << identity.error().text;
  EXPECT_EQ(identity->chain(), (std::vector<std::string>{m.der, shared_ca().root().der}));
}

TEST(ClientIdentityPem, RefusesWhatDoesNotMakeAMatchingPair) {
  const Minted& m = ec_client();
  const Minted other = shared_ca().client("other", KeyType::ec_p256, KeyFormat::sec1);
  const Minted rsa = shared_ca().client("rsa-for-mismatch", KeyType::rsa2048, KeyFormat::pkcs1);
  std::string relabelled = rsa.key_pem;  // PKCS #1 contents under the SEC1 label
  // The first replacement changes the BEGIN line. After it only the END line still holds the old
  // label, and rfind changes that one. The count 15 is the length of "RSA PRIVATE KEY"; the new
  // label is one character shorter.
  relabelled.replace(relabelled.find("RSA PRIVATE KEY"), 15, "EC PRIVATE KEY");
  relabelled.replace(relabelled.rfind("RSA PRIVATE KEY"), 15, "EC PRIVATE KEY");
  std::string broken_key = m.key_pem;
  // The position just after the first newline is the start of the block's body. An exclamation
  // mark is not in the Base64 alphabet, so the block can no longer be decoded.
  broken_key.insert(broken_key.find('\n') + 1, "!!!!\n");

  struct Case {
    const char* what;
    std::string certificate;
    std::optional<std::string> key;
  };
  // Every row must give the same message. In "key text without a key" the certificate text does
  // contain the right key, but a key text was passed as well, and only that one may be searched.
  const Case cases[] = {
      {"key of another certificate", m.certificate_pem, other.key_pem},
      {"RSA key for an EC certificate", m.certificate_pem, rsa.key_pem},
      {"no key anywhere", m.certificate_pem, std::nullopt},
      {"key text without a key", m.certificate_pem + m.key_pem, m.certificate_pem},
      {"no certificate", m.key_pem, m.key_pem},
      {"malformed key block", m.certificate_pem, broken_key},
      {"key under the wrong label", rsa.certificate_pem, relabelled},
      {"malformed certificate text", m.certificate_pem.substr(0, 40), m.key_pem},
      {"certificate that does not parse", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", m.key_pem},
  };
  for (const Case& c : cases) {
    // The views point into the strings of `cases`, which outlive the call. An empty optional is
    // passed on as "no key text given", which differs from an empty text.
    const auto identity = ClientIdentity::from_pem(
        c.certificate, c.key ? std::optional<std::string_view>(*c.key) : std::optional<std::string_view>());
    EXPECT_EQ(outcome(identity), invalid) << c.what;
  }
}

TEST(ClientIdentityFiles, ReadsBothFilesOrOneHoldingBoth) {
  const Minted& m = ec_client();
  EXPECT_EQ(outcome(ClientIdentity::from_files(m.certificate_path.string(), m.key_path.string())), "1 certificates");
  const auto both = shared_ca().write_file("both.pem", m.certificate_pem + m.key_pem);
  EXPECT_EQ(outcome(ClientIdentity::from_files(both.string(), std::nullopt)), "1 certificates");
}

TEST(ClientIdentityFiles, RefusesFilesItCannotRead) {
  const Minted& m = ec_client();
  const std::string certificate = m.certificate_path.string();
  // The key is good and the padding is only newlines, but 1 MiB of padding plus the key exceeds 1
  // MiB, so the size alone causes the refusal.
  const std::string too_large = shared_ca().write_file("large.key", m.key_pem + std::string(1024 * 1024, '\n')).string();
  const std::string missing = (shared_ca().folder() / "missing.pem").string();
  const std::string folder = shared_ca().folder().string();
  struct Case {
    std::string certificate;
    std::optional<std::string> key;
  };
  // Each row pairs one bad path with one good one, covering both positions: a missing file and a
  // folder as the certificate, then the same two and an oversized file as the key.
  const Case cases[] = {
      {missing, m.key_path.string()},
      {folder, m.key_path.string()},
      {certificate, missing},
      {certificate, folder},
      {certificate, too_large},
  };
  for (const Case& c : cases) {
    const auto identity = ClientIdentity::from_files(
        c.certificate, c.key ? std::optional<std::string_view>(*c.key) : std::optional<std::string_view>());
    EXPECT_EQ(outcome(identity), unreadable) << c.certificate << " " << c.key.value_or("-");
  }
}

}  // namespace
}  // namespace kivo_core::tls
