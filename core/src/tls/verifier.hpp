#pragma once
// Deciding whether a server certificate is trusted: the underlying chain verifier (system trust
// store, extra roots, or no roots at all) and the pin check wrapped around it.

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "tls/extra_roots.hpp"
#include "tls/rejection.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct x509_store_st;
struct x509_store_ctx_st;

namespace kivo_core::tls {

// Chains a server certificate must lead to. Every store certificate is a trust anchor, also one
// that is not self-signed (an intermediate or a server's own certificate the user trusts).
class Verifier {
 public:
  // The store certificates must chain to; null for a verifier without any root.
  [[nodiscard]] x509_store_st* store() const { return store_.get(); }
  [[nodiscard]] bool no_roots() const { return store_ == nullptr; }

  struct StoreRelease {
    void operator()(x509_store_st* store) const;
  };

 private:
  friend Result<std::shared_ptr<const Verifier>, TextError> platform_verifier(const ExtraRoots& extra);
  friend Result<std::shared_ptr<const Verifier>, TextError> proxied_verifier(std::span<const std::string> system,
                                                                             const ExtraRoots& extra);
  std::unique_ptr<x509_store_st, StoreRelease> store_;
};

// The system trust store as OpenSSL finds it (SSL_CERT_FILE and SSL_CERT_DIR, else the
// distribution's locations), plus the server's extra roots. Extra roots that do not parse are
// skipped. Fails with OpenSSL's error text only when the store cannot be built.
[[nodiscard]] Result<std::shared_ptr<const Verifier>, TextError> platform_verifier(const ExtraRoots& extra);

// For links through a proxy: a store of the system roots (see system_roots) and then the extra
// roots, each added only when it parses as a trust anchor. With none at all the verifier has no
// roots and refuses every certificate as signed by an unknown authority.
[[nodiscard]] Result<std::shared_ptr<const Verifier>, TextError> proxied_verifier(std::span<const std::string> system,
                                                                                  const ExtraRoots& extra);

// The pin check around the underlying verifier, created for one connection attempt. A
// certificate the verifier refuses for a reason other than revocation is still accepted when its
// fingerprint equals one of `trusted` byte for byte (`pinned` is then set); otherwise the refusal
// is recorded in `rejected` and the handshake fails.
struct Pinned {
  std::shared_ptr<const Verifier> inner;
  std::vector<std::string> trusted;  // empty in strict mode
  std::shared_ptr<Guarded<std::optional<Rejected>>> rejected;
  std::shared_ptr<std::atomic<bool>> pinned;

  // Fresh slot and flag; in strict mode no pin applies.
  [[nodiscard]] static Pinned make(std::shared_ptr<const Verifier> inner, std::vector<std::string> pins, bool strict);

  // Takes the record out of the slot; a poisoned slot counts as no record.
  [[nodiscard]] std::optional<Rejected> take_rejected() const;
  [[nodiscard]] bool was_pinned() const { return pinned->load(); }
};

// Verifies the chain OpenSSL prepared for the handshake (host name and purpose included) and
// applies the pins. True accepts the certificate. A link that was never given a server name
// (prepare_connection) is refused without a record.
[[nodiscard]] bool verify_server_certificate(const Pinned& pinned, x509_store_ctx_st* chain);

}  // namespace kivo_core::tls
