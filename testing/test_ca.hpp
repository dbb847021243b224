#pragma once
// A certificate authority for tests: mints a root and certificates signed by it (or
// self-signed) at test time, each written as PEM files into the authority's temp folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kivo_testing {

enum class KeyType { ec_p256, ec_p384, rsa2048, ed25519 };
// PKCS #8 ("PRIVATE KEY"), PKCS #1 ("RSA PRIVATE KEY", RSA only) or SEC1 ("EC PRIVATE KEY", EC only).
enum class KeyFormat { pkcs8, pkcs1, sec1 };
enum class Usage { server, client };

struct CertificateOrder {
  std::string name;                 // common name; files {name}-{serial}.crt and .key
  std::vector<std::string> hosts;   // subject alternative names: IP addresses or DNS names
  std::int64_t valid_from = -3600;  // seconds from now
  std::int64_t valid_until = 30 * 86400;
  bool self_signed = false;
  Usage usage = Usage::server;
  KeyType key = KeyType::ec_p256;
  KeyFormat format = KeyFormat::pkcs8;
};

struct Minted {
  std::filesystem::path certificate_path;
  std::filesystem::path key_path;
  std::string certificate_pem;
  std::string key_pem;
  std::string der;
  std::string fingerprint;  // upper-case colon form
};

class TestCa {
 public:
  // Mints the root (EC P-256, valid from an hour ago for 30 days) in a fresh temp folder, which
  // is removed with the authority.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  [[nodiscard]] const std::filesystem::path& folder() const;
  [[nodiscard]] const Minted& root() const;

  [[nodiscard]] Minted issue(const CertificateOrder& order);

  // Server certificates for `host` (a DNS name or an IP address).
  [[nodiscard]] Minted leaf(const std::string& host);
  [[nodiscard]] Minted expired(const std::string& host);
  [[nodiscard]] Minted not_yet_valid(const std::string& host);
  [[nodiscard]] Minted wrong_name(const std::string& host);  // issued for "other.{host}" only
  [[nodiscard]] Minted self_signed(const std::string& host);
  // A client certificate (extended key usage clientAuth) with the key written in `format`.
  [[nodiscard]] Minted client(const std::string& name, KeyType key, KeyFormat format);

  // Writes `contents` into the folder and gives the path.
  std::filesystem::path write_file(const std::string& name, const std::string& contents) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The authority every test of a process shares: minting a root is slow.
TestCa& shared_ca();

// Each kind of client key, in each format it can be written in.
struct ClientKeyKind {
  const char* name;
  KeyType key;
  KeyFormat format;
};
inline constexpr ClientKeyKind kClientKeyKinds[] = {
    {"rsa-pkcs8", KeyType::rsa2048, KeyFormat::pkcs8}, {"rsa-pkcs1", KeyType::rsa2048, KeyFormat::pkcs1},
    {"ec-sec1", KeyType::ec_p256, KeyFormat::sec1},    {"ec-pkcs8", KeyType::ec_p256, KeyFormat::pkcs8},
    {"p384-sec1", KeyType::ec_p384, KeyFormat::sec1},  {"ed25519", KeyType::ed25519, KeyFormat::pkcs8},
};

}  // namespace kivo_testing
