#pragma once
// The TLS client configuration of one connection attempt: TLS 1.2 and 1.3, the pinned verifier,
// the client certificate when there is one, and the flags that tell afterwards whether that
// certificate went out over TLS 1.2.

#include "base/result.hpp"
#include "tls/client_identity.hpp"
#include "tls/verifier.hpp"

#include <atomic>
#include <memory>
#include <optional>

struct ssl_ctx_st;

namespace kivo_core::tls {

// Flags of one attempt, both false at first; read them once the handshake has ended.
struct CertificateExposure {
  // The client certificate was handed to the handshake (the server asked for one and the key can
  // sign with a scheme the server offered).
  std::shared_ptr<std::atomic<bool>> selected;
  // A TLS 1.2 handshake signature of the server passed verification; never set on TLS 1.3.
  std::shared_ptr<std::atomic<bool>> verified;

  // Both: the client certificate travelled in the clear of a TLS 1.2 handshake.
  [[nodiscard]] bool certificate_sent_over_tls12() const { return selected->load() && verified->load(); }
};

// Owns one reference to an OpenSSL client context (SSL_CTX). Each link made from it runs the
// verifier and sets the exposure flags; give each link its name with prepare_connection (a link
// without one is refused). Leave the verification mode and callbacks as they are set here.
class ClientConfig {
 public:
  // Takes over one reference to `ctx`.
  explicit ClientConfig(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ClientConfig(ClientConfig&& other) noexcept;
  ClientConfig& operator=(ClientConfig&& other) noexcept;
  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;
  ~ClientConfig();

  [[nodiscard]] ssl_ctx_st* native_handle() const { return ctx_; }
  // Gives the reference to a new owner (an asio::ssl::context, say), which frees it.
  [[nodiscard]] ssl_ctx_st* release();

 private:
  ssl_ctx_st* ctx_ = nullptr;
};

struct TlsClient {
  ClientConfig config;
  CertificateExposure exposure;
};

// Builds the configuration: protocol versions TLS 1.2 and 1.3 only; `verifier` decides about
// the server certificate (the handshake fails when it refuses); `identity`, when given, is
// offered when the server asks for a client certificate, otherwise none is. No ALPN. TLS 1.2
// suites are the forward-secret AEAD ones (ECDHE with AES-GCM or ChaCha20-Poly1305), so every
// TLS 1.2 handshake carries a server signature; TLS 1.3 suites and groups are OpenSSL's
// defaults; renegotiation is refused. Fails with OpenSSL's error text.
[[nodiscard]] Result<TlsClient, TextError> tls_client_config(Pinned verifier,
                                                             const std::optional<ClientIdentity>& identity);

}  // namespace kivo_core::tls
