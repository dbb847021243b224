#include "tls/rejection.hpp"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

namespace kivo_core::tls {
namespace {

// The handshake tests meet the common codes; these are the ones a test server does not easily
// produce.
TEST(RejectionReason, GroupsOpenSslCodesIntoTheUsersReasons) {
  const std::string not_trusted = "It is not signed by a certificate authority this computer trusts.";
  struct Case {
    int code;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {X509_V_ERR_CERT_REVOKED, std::nullopt},  // never pinnable
      {X509_V_ERR_OUT_OF_MEM, std::nullopt},
      {X509_V_ERR_UNSPECIFIED, std::nullopt},
      {X509_V_OK, std::nullopt},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, not_trusted},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, not_trusted},
      {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, not_trusted},
      {X509_V_ERR_CERT_UNTRUSTED, not_trusted},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, "It was issued for another server name."},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, "It could not be verified (certificate signature failure)."},
      {X509_V_ERR_INVALID_CA, "It could not be verified (invalid CA certificate)."},
  };
  for (const Case& c : cases) EXPECT_EQ(rejection_reason(c.code), c.reason) << c.code;
}

TEST(RejectionErrors, HaveTheirSentences) {
  EXPECT_EQ(CertificateRejected{}.display(), "The server's certificate is not trusted. Review it before connecting again.");
  EXPECT_EQ(StrictCertificateRejected{}.display(),
            "This server requires a verified secure connection (STS), and its certificate could not be verified.");
}

}  // namespace
}  // namespace kivo_core::tls
