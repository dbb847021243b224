/*
 * Turns a PEM file chosen by the user into a list of DER root certificates, and converts that list
 * to and from its stored records. Both ways in are all or nothing: one bad block, certificate or
 * record fails the whole call. Only from_file parses the certificates; from_trusted relies on
 * Base64 and the fingerprint alone.
 */
#include "tls/extra_roots.hpp"

#include "base/base64.hpp"
#include "tls/fingerprint.hpp"
#include "tls/limited_file.hpp"
#include "tls/openssl_handles.hpp"
#include "tls/pem.hpp"

namespace kivo_core::tls {

namespace {

constexpr std::string_view unreadable_file = "Choose a readable PEM file with the certificate to trust.";
constexpr std::string_view unusable_root = "This file holds a certificate that cannot be used as a trusted root.";
constexpr std::string_view unreadable_records = "The trusted certificates could not be read. Choose the file again.";

TextError error(std::string_view text) { return TextError::of(std::string(text)); }

}  // namespace

Result<ExtraRoots, TextError> ExtraRoots::from_file(std::string_view path) {
  if (path.empty() || path.front() != '/') return error(unreadable_file);
  const auto contents = read_limited_file(path);
  if (!contents) return error(unreadable_file);
  const auto blocks = read_pem_blocks(contents->view());
  if (!blocks) return error(unreadable_file);

  ExtraRoots roots;
  for (const PemBlock& block : *blocks)
    if (block.kind == PemKind::certificate) roots.certificates.emplace_back(block.der.view());
  if (roots.certificates.empty()) return error(unreadable_file);
  // Each certificate is parsed only as a test: the handle is freed at once and the DER text is
  // what stays.
  for (const std::string& der : roots.certificates)
    if (!detail::parse_trust_anchor(der)) return error(unusable_root);
  return roots;
}

Result<ExtraRoots, TextError> ExtraRoots::from_trusted(std::span<const TrustedRoot> records) {
  ExtraRoots roots;
  roots.certificates.reserve(records.size());
  for (const TrustedRoot& record : records) {
    auto der = base64::decode(record.der);
    // The fingerprint is computed afresh in upper case and compared as text, so a record with the
    // same digest in lower case is refused.
    if (!der || sha256_fingerprint(*der) != record.sha256) return error(unreadable_records);
    roots.certificates.push_back(std::move(*der));
  }
  return roots;
}

std::vector<TrustedRoot> ExtraRoots::to_trusted() const {
  std::vector<TrustedRoot> records;
  records.reserve(certificates.size());
  for (const std::string& der : certificates) records.push_back({base64::encode(der), sha256_fingerprint(der)});
  return records;
}

}  // namespace kivo_core::tls
