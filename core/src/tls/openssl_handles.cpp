#include "tls/openssl_handles.hpp"

namespace kivo_core::tls::detail {

X509Ptr parse_certificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* const end = p + der.size();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!certificate || p != end) {
    ERR_clear_error();
    return nullptr;
  }
  return certificate;
}

X509Ptr parse_trust_anchor(std::string_view der) {
  X509Ptr certificate = parse_certificate(der);
  if (!certificate || X509_get_subject_name(certificate.get()) == nullptr ||
      X509_get_X509_PUBKEY(certificate.get()) == nullptr)
    return nullptr;
  return certificate;
}

std::string certificate_der(const X509* certificate) {
  const int n = i2d_X509(certificate, nullptr);
  if (n <= 0) return {};
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(certificate, &p) != n) return {};
  return der;
}

std::string take_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  // The reason string alone reads as a sentence fragment ("no such file"), the way the
  // connect phase shows library errors; fall back to the full code text.
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace kivo_core::tls::detail
