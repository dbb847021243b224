#include "tls/verifier.hpp"

#include "tls/fingerprint.hpp"
#include "tls/openssl_handles.hpp"

#include <openssl/x509v3.h>

#include <algorithm>

namespace kivo_core::tls {

void Verifier::StoreRelease::operator()(x509_store_st* store) const { X509_STORE_free(store); }

namespace {

detail::X509StorePtr new_store() {
  detail::X509StorePtr store(X509_STORE_new());
  if (store) {
    // Any certificate of the store is an anchor, as the user expects of an extra root.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  }
  return store;
}

// Adds a certificate that parses as a trust anchor; others are skipped. Gives whether one was
// added.
bool add_anchor(X509_STORE* store, std::string_view der) {
  const detail::X509Ptr certificate = detail::parse_trust_anchor(der);
  if (!certificate) return false;
  const bool added = X509_STORE_add_cert(store, certificate.get()) == 1;
  ERR_clear_error();
  return added;
}

}  // namespace

Result<std::shared_ptr<const Verifier>, TextError> platform_verifier(const ExtraRoots& extra) {
  detail::X509StorePtr store = new_store();
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) return TextError::of(detail::take_error_text());
  ERR_clear_error();  // missing default locations are not an error
  for (const std::string& der : extra.certificates) (void)add_anchor(store.get(), der);
  auto verifier = std::make_shared<Verifier>();
  verifier->store_.reset(store.release());
  return std::shared_ptr<const Verifier>(std::move(verifier));
}

Result<std::shared_ptr<const Verifier>, TextError> proxied_verifier(std::span<const std::string> system,
                                                                    const ExtraRoots& extra) {
  detail::X509StorePtr store = new_store();
  if (!store) return TextError::of(detail::take_error_text());
  std::size_t anchors = 0;
  for (const std::string& der : system) anchors += add_anchor(store.get(), der) ? 1 : 0;
  for (const std::string& der : extra.certificates) anchors += add_anchor(store.get(), der) ? 1 : 0;
  auto verifier = std::make_shared<Verifier>();
  if (anchors > 0) verifier->store_.reset(store.release());
  return std::shared_ptr<const Verifier>(std::move(verifier));
}

Pinned Pinned::make(std::shared_ptr<const Verifier> inner, std::vector<std::string> pins, bool strict) {
  Pinned pinned;
  pinned.inner = std::move(inner);
  if (!strict) pinned.trusted = std::move(pins);
  pinned.rejected = std::make_shared<Guarded<std::optional<Rejected>>>();
  pinned.pinned = std::make_shared<std::atomic<bool>>(false);
  return pinned;
}

std::optional<Rejected> Pinned::take_rejected() const {
  auto slot = rejected->lock();
  if (!slot) return std::nullopt;
  return std::exchange(**slot, std::nullopt);
}

namespace {

// Whether the link was given the name to check the certificate against (prepare_connection).
bool names_a_server(X509_STORE_CTX* chain) {
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(chain);
  if (X509_VERIFY_PARAM_get0_host(param, 0) != nullptr) return true;
  char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
  OPENSSL_free(ip);
  ERR_clear_error();
  return ip != nullptr;
}

}  // namespace

bool verify_server_certificate(const Pinned& pinned, x509_store_ctx_st* chain) {
  // Without a name any trusted certificate would pass for any server: refuse such a link
  // outright, as a fault of the set-up rather than of the certificate.
  if (!names_a_server(chain)) {
    X509_STORE_CTX_set_error(chain, X509_V_ERR_APPLICATION_VERIFICATION);
    return false;
  }
  int result = 0;
  if (pinned.inner->no_roots()) {
    X509_STORE_CTX_set_error(chain, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  } else {
    result = X509_verify_cert(chain);
  }
  if (result > 0) return true;
  if (result < 0) return false;  // the verification itself broke down: nothing to pin

  const auto reason = rejection_reason(X509_STORE_CTX_get_error(chain));
  X509* leaf = X509_STORE_CTX_get0_cert(chain);
  if (!reason || leaf == nullptr) return false;

  std::string fingerprint = sha256_fingerprint(detail::certificate_der(leaf));
  if (std::find(pinned.trusted.begin(), pinned.trusted.end(), fingerprint) != pinned.trusted.end()) {
    pinned.pinned->store(true);
    X509_STORE_CTX_set_error(chain, X509_V_OK);
    return true;
  }
  auto slot = pinned.rejected->lock();
  if (slot) **slot = Rejected{std::move(fingerprint), *reason};
  return false;
}

}  // namespace kivo_core::tls
