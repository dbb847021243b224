/*
 * Covers the commands that take certificate files or fingerprints: setting and clearing a client
 * certificate, reading roots to trust, and trusting one fingerprint. Certificates are minted by a
 * shared test authority and written to real files, then the commands are called with JSON
 * arguments. Results are checked in two places, the answer itself and the stored server row,
 * because a refused command must leave the row as it was. Loading roots only answers with what it
 * read, while trusting a fingerprint changes the stored settings.
 */
#include "credential_fixture.hpp"

#include "base/base64.hpp"
#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using kivo_testing::KeyFormat;
using kivo_testing::KeyType;
using kivo_testing::Minted;
using kivo_testing::shared_ca;

constexpr std::string_view full_paths = "Choose the full path of the client certificate and key files.";
constexpr std::string_view unreadable_pem = "Choose a readable PEM file with the certificate to trust.";

// Makes a JSON string by adding quotes only, which is enough as long as the path has no quotes or
// backslashes.
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Adds file helpers and short ways to save and read back a server's certificate paths. The helpers
// return plain values that can be compared directly in tables of cases.
class CertificateTest : public CredentialTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& contents) {
    const auto path = dir_.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the contents are written
    // out before the path is handed to a command.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // command that simply opened the path would hang the test instead of failing it.
  std::filesystem::path fifo() {
    const auto path = dir_.path() / "fifo.pem";
    // mkfifo fails if the path exists, so a second call within one test would abort the run.
    if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
    return path;
  }
  // Takes cert and key as JSON text, not as bare paths, so that a case can pass null or a blank
  // string. Success gives the answer "null" and failure gives the error sentence, both as one
  // string to compare.
  std::string save(std::int64_t id, const std::string& cert, const std::string& key) {
    const Answer answer =
        call("save_client_certificate", on(id, R"("certPath":)" + cert + R"(,"keyPath":)" + key));
    return answer ? *answer : answer.error().text;
  }
  // Reads the row again on each call, so it shows what is stored now.
  std::pair<std::optional<std::string>, std::optional<std::string>> paths(std::int64_t id) {
    auto r = row(id);
    return {r.client_cert_path, r.client_key_path};
  }
};

TEST_F(CertificateTest, AClientCertificateIsReadBeforeItsPathsAreStored) {
  const Minted client = shared_ca().client("me", KeyType::ec_p256, KeyFormat::pkcs8);
  EXPECT_EQ(save(secure_, quoted(client.certificate_path), quoted(client.key_path)), "null");
  EXPECT_EQ(paths(secure_), std::make_pair(std::optional(client.certificate_path.string()),
                                           std::optional(client.key_path.string())));

  // A blank key path means the key sits in the certificate file.
  const auto both = write("both.pem", client.certificate_pem + client.key_pem);
  // After the C++ escapes are resolved, the JSON holds a space, a tab, a no-break space and
  // another space. All of it counts as blank, so the stored key path becomes empty instead of
  // keeping the one saved before.
  EXPECT_EQ(save(secure_, quoted(both), "\" \\t\\u00a0 \""), "null");
  EXPECT_EQ(paths(secure_), std::make_pair(std::optional(both.string()), std::optional<std::string>()));

  EXPECT_EQ(value_of(call("clear_client_certificate", on(secure_))), "null");
  EXPECT_EQ(paths(secure_), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
  // An id that matches no server is refused, not treated as already cleared.
  EXPECT_EQ(error_of(call("clear_client_certificate", on(987654))), "Server not found.");
}

TEST_F(CertificateTest, AClientCertificateThatCannotBeUsedLeavesThePathsAlone) {
  const Minted client = shared_ca().client("me", KeyType::ec_p256, KeyFormat::pkcs8);
  const Minted other = shared_ca().client("other", KeyType::ec_p256, KeyFormat::pkcs8);
  const auto cert = quoted(client.certificate_path);
  const auto key = quoted(client.key_path);
  // Made once, outside the table, because the helper cannot create the same path twice.
  const std::string fifo_path = quoted(fifo());
  // Each case spoils one thing and keeps the rest usable, so the sentence can be traced to that
  // one cause. "no key anywhere", for instance, passes a good certificate whose file holds no key.
  const struct {
    const char* what;
    std::int64_t id;
    std::string cert;
    std::string key;
    std::string_view answer;
  } cases[] = {
      {"relative certificate", secure_, R"("me.pem")", "null", full_paths},
      {"empty certificate", secure_, R"("")", "null", full_paths},
      {"relative key", secure_, cert, R"("me.key")", full_paths},
      {"key of another certificate", secure_, cert, quoted(other.key_path),
       "Choose a valid PEM client certificate and matching private key."},
      {"no key anywhere", secure_, cert, "null", "Choose a valid PEM client certificate and matching private key."},
      {"missing file", secure_, quoted(dir_.path() / "none.pem"), key,
       "Could not read the client certificate or key file."},
      {"a folder", secure_, quoted(dir_.path()), key, "Could not read the client certificate or key file."},
      {"a FIFO", secure_, fifo_path, key, "Could not read the client certificate or key file."},
      {"no such server", 987654, cert, key, "Server not found."},
      // The files are read first; the store then refuses what it cannot take.
      {"bouncer network", network_, cert, key, "Server not found."},
      {"without TLS", plain_, cert, key, "A client certificate requires a secure TLS connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(save(c.id, c.cert, c.key), c.answer);
  }
  // No path was stored earlier in this test, so each of the three servers must still have neither
  // a certificate nor a key path.
  for (const std::int64_t id : {secure_, plain_, network_})
    EXPECT_EQ(paths(id), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
}

TEST_F(CertificateTest, TrustedRootsAreReadInFileOrderAndNothingIsStored) {
  // Three different sorts, a root, a server certificate and a self-signed one, all of which the
  // command accepts and returns in the order of the file.
  const Minted roots[] = {shared_ca().root(), shared_ca().leaf("a.test"), shared_ca().self_signed("b.test")};
  const auto path = write("three.pem", roots[0].certificate_pem + roots[1].certificate_pem + roots[2].certificate_pem);
  // The full server list as text, compared again after the load to show that reading roots stores
  // nothing.
  const std::string before = with_db([](ServerStore& store) { return kivo_core::servers::to_json(*store.list()); });

  std::string expected = "[";
  for (const Minted& root : roots) {
    if (expected.size() > 1) expected += ",";
    // The certificate's binary form goes out as base64, next to its fingerprint.
    expected += R"({"der":")" + kivo_core::base64::encode(root.der) + R"(","sha256":")" + root.fingerprint + "\"}";
  }
  expected += "]";
  EXPECT_EQ(value_of(call("load_trusted_roots", "{\"path\":" + quoted(path) + "}")), expected);
  EXPECT_EQ(with_db([](ServerStore& store) { return kivo_core::servers::to_json(*store.list()); }), before);

  // Starts with a certificate that was accepted above and adds 1048576 newlines, so the file is
  // larger than 1 MiB and its size is the only thing wrong with it.
  const auto big = write("big.pem", roots[0].certificate_pem + std::string(1024 * 1024, '\n'));
  // A relative path, a folder, an oversized file, a FIFO, a missing file and an empty path all get
  // the same sentence.
  for (const std::string& refused : {std::string(R"("three.pem")"), quoted(dir_.path()), quoted(big), quoted(fifo()),
                                     quoted(dir_.path() / "none.pem"), std::string(R"("")")}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(error_of(call("load_trusted_roots", "{\"path\":" + refused + "}")), unreadable_pem);
  }
}

TEST_F(CertificateTest, ATrustedFingerprintIsStoredOnceWithTheServerWhoseSettingsApply) {
  const Minted leaf = shared_ca().leaf("irc.secure.test");
  std::string lower = leaf.fingerprint;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  EXPECT_EQ(value_of(call("trust_certificate", on(secure_, R"("fingerprint":")" + leaf.fingerprint + "\""))), "null");
  // The same fingerprint in lower case with a space in front. It is accepted, and the single entry
  // expected below shows that it is brought to the stored form before being compared with what is
  // there.
  EXPECT_EQ(value_of(call("trust_certificate", on(secure_, R"("fingerprint":" )" + lower + "\""))), "null");
  EXPECT_EQ(row(secure_).details.trusted_certificates, std::vector<std::string>{leaf.fingerprint});

  // From a bouncer network, the bouncer's settings change.
  EXPECT_EQ(value_of(call("trust_certificate", on(network_, R"("fingerprint":")" + leaf.fingerprint + "\""))), "null");
  // The command named the network, but the entry lands on the bouncer's row and the network's own
  // list stays empty.
  EXPECT_EQ(row(bouncer_).details.trusted_certificates, std::vector<std::string>{leaf.fingerprint});
  EXPECT_TRUE(row(network_).details.trusted_certificates.empty());

  EXPECT_EQ(error_of(call("trust_certificate", on(987654, R"("fingerprint":")" + leaf.fingerprint + "\""))),
            "This server no longer exists.");
  // Two bytes are far too short for a SHA-256 fingerprint, which has 32. The server does exist, so
  // the refusal comes from the value, and the check after it shows that nothing was stored.
  EXPECT_EQ(error_of(call("trust_certificate", on(plain_, R"("fingerprint":"AB:CD")"))),
            "A trusted certificate's fingerprint is not valid.");
  EXPECT_TRUE(row(plain_).details.trusted_certificates.empty());
}

}  // namespace
}  // namespace kivo_desktop::testing
