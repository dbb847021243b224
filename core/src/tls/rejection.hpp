#pragma once
// What a refused server certificate leaves behind, and the two errors that end a session on it.

#include <boost/system/result.hpp>

#include <optional>
#include <string>

namespace kivo_core::tls {

// A refused server certificate: its fingerprint and why it was refused, in one sentence.
struct Rejected {
  std::string fingerprint;
  std::string reason;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

// The certificate was refused and the user may review it (final: no reconnection).
struct CertificateRejected {
  [[nodiscard]] std::string display() const {
    return "The server's certificate is not trusted. Review it before connecting again.";
  }
  friend bool operator==(CertificateRejected, CertificateRejected) = default;
};

// The certificate was refused on a link that strict transport security demands be verified.
struct StrictCertificateRejected {
  [[nodiscard]] std::string display() const {
    return "This server requires a verified secure connection (STS), and its certificate could not be verified.";
  }
  friend bool operator==(StrictCertificateRejected, StrictCertificateRejected) = default;
};

[[noreturn]] void throw_exception_from_error(const CertificateRejected& e, const boost::source_location& loc);
[[noreturn]] void throw_exception_from_error(const StrictCertificateRejected& e, const boost::source_location& loc);

// The sentence for an OpenSSL certificate verification error (X509_V_ERR_...), or nothing for
// errors a pin must not override: revocation, and failures that are not the certificate's
// (memory, internal errors).
[[nodiscard]] std::optional<std::string> rejection_reason(int verify_error);

}  // namespace kivo_core::tls
