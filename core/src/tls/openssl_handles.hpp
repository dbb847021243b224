#pragma once
// Owning handles for OpenSSL objects and the library's error text. Include from .cpp files only:
// it brings in the OpenSSL headers.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <string_view>

namespace kivo_core::tls::detail {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

// Parses exactly one DER certificate; trailing bytes make it fail.
[[nodiscard]] X509Ptr parse_certificate(std::string_view der);
// Parses a certificate that can serve as a trust anchor: one whose subject and public key can
// be taken out of it.
[[nodiscard]] X509Ptr parse_trust_anchor(std::string_view der);
// The DER encoding of a parsed certificate.
[[nodiscard]] std::string certificate_der(const X509* certificate);

// The text of the oldest error queued on this thread ("unknown error" when none is queued),
// then clears the queue.
[[nodiscard]] std::string take_error_text();

}  // namespace kivo_core::tls::detail
