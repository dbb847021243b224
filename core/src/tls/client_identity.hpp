#pragma once
// The client certificate and private key the TLS handshake presents when the server asks for
// one (SASL EXTERNAL).

#include "base/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct x509_st;
struct evp_pkey_st;
struct stack_st_X509;

namespace kivo_core::tls {

// A shared, immutable certified key: the certificate chain and its loaded private key.
class ClientIdentity {
 public:
  // Reads both files (the key path may be absent when the certificate file also holds the key)
  // and loads them with from_pem. A file that is not a regular file of at most 1 MiB, or that
  // cannot be read, fails with "Could not read the client certificate or key file.". The file
  // contents are erased afterwards. Blocks the caller's thread.
  [[nodiscard]] static Result<ClientIdentity, TextError> from_files(std::string_view certificate_path,
                                                                    std::optional<std::string_view> key_path);

  // Every CERTIFICATE block of `certificate_pem` in order, and the first private key block
  // (PKCS #8, PKCS #1 RSA or SEC1 EC) of `key_pem`, or of `certificate_pem` without one. The key
  // must be RSA, ECDSA on P-256, P-384 or P-521, or Ed25519, and belong to the first
  // certificate. Every failure is "Choose a valid PEM client certificate and matching private
  // key.".
  [[nodiscard]] static Result<ClientIdentity, TextError> from_pem(std::string_view certificate_pem,
                                                                  std::optional<std::string_view> key_pem);

  // The certificates, DER, in file order; the first is the client's own.
  [[nodiscard]] const std::vector<std::string>& chain() const;

  // For the TLS set-up: the client's certificate, the certificates after it, and the key.
  [[nodiscard]] x509_st* certificate() const;
  [[nodiscard]] stack_st_X509* intermediates() const;
  [[nodiscard]] evp_pkey_st* private_key() const;

  struct Loaded;

 private:
  explicit ClientIdentity(std::shared_ptr<const Loaded> loaded) : loaded_(std::move(loaded)) {}
  std::shared_ptr<const Loaded> loaded_;
};

}  // namespace kivo_core::tls
