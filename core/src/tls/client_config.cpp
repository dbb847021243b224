#include "tls/client_config.hpp"

#include "tls/openssl_handles.hpp"

#include <utility>

namespace kivo_core::tls {

namespace {

constexpr const char* tls12_suites = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!PSK";

// What the handshake callbacks of one context share; freed with the context.
struct AttemptState {
  Pinned pinned;
  CertificateExposure exposure;
};

void free_state(void*, void* state, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<AttemptState*>(state); }

int state_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_state);
  return index;
}

int verify_chain(X509_STORE_CTX* chain, void* state) {
  return verify_server_certificate(static_cast<AttemptState*>(state)->pinned, chain) ? 1 : 0;
}

std::size_t read_u24(const unsigned char* p) {
  return (std::size_t{p[0]} << 16) | (std::size_t{p[1]} << 8) | std::size_t{p[2]};
}

// Whether an outgoing Certificate message carries a certificate (an empty list answers a request
// without one).
bool carries_certificate(const unsigned char* message, std::size_t length, int version) {
  std::size_t list = 4;  // after the handshake header
  if (version == TLS1_3_VERSION) {
    if (length < 5) return false;
    list += 1 + message[4];  // certificate_request_context
  }
  return length >= list + 3 && read_u24(message + list) > 0;
}

// Suites whose server key exchange the server signs.
bool signed_key_exchange(const SSL_CIPHER* suite) {
  if (suite == nullptr) return false;
  const int kx = SSL_CIPHER_get_kx_nid(suite);
  const int auth = SSL_CIPHER_get_auth_nid(suite);
  return (kx == NID_kx_ecdhe || kx == NID_kx_dhe) &&
         (auth == NID_auth_rsa || auth == NID_auth_ecdsa || auth == NID_auth_dss);
}

// The client-certificate tracker: the client's Certificate message shows whether the certificate
// was handed over. OpenSSL sends an empty one when the key cannot sign with any scheme the
// server offered.
void track_client_certificate(const unsigned char* message, std::size_t length, int version,
                              const CertificateExposure& exposure) {
  if (carries_certificate(message, length, version)) exposure.selected->store(true);
}

// The TLS 1.2 witness: the client writes its key exchange only after the server's signed key
// exchange passed verification, so that message witnesses the signature check.
void witness_tls12_signature(SSL* ssl, const CertificateExposure& exposure) {
  const SSL_CIPHER* suite = SSL_get_pending_cipher(ssl);
  if (suite == nullptr) suite = SSL_get_current_cipher(ssl);
  if (signed_key_exchange(suite)) exposure.verified->store(true);
}

// Watches the handshake messages the client writes.
void observe_message(int write_p, int, int content_type, const void* buffer, std::size_t length, SSL* ssl,
                     void* state) {
  if (write_p == 0 || content_type != SSL3_RT_HANDSHAKE || length < 4) return;
  const auto* message = static_cast<const unsigned char*>(buffer);
  const CertificateExposure& exposure = static_cast<AttemptState*>(state)->exposure;
  const int version = SSL_version(ssl);
  if (message[0] == SSL3_MT_CERTIFICATE) track_client_certificate(message, length, version, exposure);
  if (message[0] == SSL3_MT_CLIENT_KEY_EXCHANGE && version == TLS1_2_VERSION) witness_tls12_signature(ssl, exposure);
}

TextError library_error() { return TextError::of(detail::take_error_text()); }

}  // namespace

ClientConfig::ClientConfig(ClientConfig&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

ClientConfig& ClientConfig::operator=(ClientConfig&& other) noexcept {
  if (this != &other) {
    SSL_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

ClientConfig::~ClientConfig() { SSL_CTX_free(ctx_); }

ssl_ctx_st* ClientConfig::release() { return std::exchange(ctx_, nullptr); }

Result<TlsClient, TextError> tls_client_config(Pinned verifier, const std::optional<ClientIdentity>& identity) {
  ERR_clear_error();
  detail::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return library_error();

  CertificateExposure exposure{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  auto* state = new AttemptState{std::move(verifier), exposure};
  if (state_index() < 0 || SSL_CTX_set_ex_data(ctx.get(), state_index(), state) != 1) {
    delete state;
    return library_error();
  }
  // From here on the context owns the state.

  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx.get(), tls12_suites) != 1)
    return library_error();
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);

  const Verifier& inner = *state->pinned.inner;
  if (!inner.no_roots()) SSL_CTX_set1_cert_store(ctx.get(), inner.store());
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), verify_chain, state);

  SSL_CTX_set_msg_callback(ctx.get(), observe_message);
  SSL_CTX_set_msg_callback_arg(ctx.get(), state);

  if (identity && SSL_CTX_use_cert_and_key(ctx.get(), identity->certificate(), identity->private_key(),
                                           identity->intermediates(), 1) != 1)
    return library_error();

  return TlsClient{ClientConfig(ctx.release()), std::move(exposure)};
}

}  // namespace kivo_core::tls
