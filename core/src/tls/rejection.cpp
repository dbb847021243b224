/*
 * Turns OpenSSL verification codes into sentences for the user, and turns the two certificate
 * errors into exceptions.
 */
#include "tls/rejection.hpp"

#include <openssl/x509_vfy.h>

#include <stdexcept>

namespace kivo_core::tls {

// boost::system::result finds this through argument-dependent lookup when value() is called on a
// result holding the error, so it must stay in the error type's namespace.
void throw_exception_from_error(const CertificateRejected& e, const boost::source_location&) {
  throw std::runtime_error(e.display());
}

void throw_exception_from_error(const StrictCertificateRejected& e, const boost::source_location&) {
  throw std::runtime_error(e.display());
}

std::optional<std::string> rejection_reason(int verify_error) {
  switch (verify_error) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_OUT_OF_MEM:
    case X509_V_ERR_CERT_REVOKED:
      return std::nullopt;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "It has expired.";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "It is not valid yet.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "It is not signed by a certificate authority this computer trusts.";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "It was issued for another server name.";
    // A code not named above still gets a sentence, which lets a matching pin accept the
    // certificate; a code no pin may override belongs in the first group.
    default:
      return "It could not be verified (" + std::string(X509_verify_cert_error_string(verify_error)) + ").";
  }
}

}  // namespace kivo_core::tls
