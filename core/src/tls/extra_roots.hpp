#pragma once
// Root certificates the user trusts for one server beyond the system's own.

#include "base/result.hpp"
#include "tls/trusted_root.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::tls {

struct ExtraRoots {
  std::vector<std::string> certificates;  // DER, in file order

  // Every certificate of a PEM file. Failures:
  //   "Choose a readable PEM file with the certificate to trust." (path not absolute, not a
  //     regular file, over 1 MiB, unreadable, a malformed block, no certificate at all)
  //   "This file holds a certificate that cannot be used as a trusted root."
  // Blocks other than certificates (a private key, say) are skipped. Blocks the caller's thread.
  [[nodiscard]] static Result<ExtraRoots, TextError> from_file(std::string_view path);

  // Rebuilds stored records; each Base64 text must decode and match its fingerprint byte for
  // byte, else "The trusted certificates could not be read. Choose the file again.".
  [[nodiscard]] static Result<ExtraRoots, TextError> from_trusted(std::span<const TrustedRoot> records);

  // The stored form, same order.
  [[nodiscard]] std::vector<TrustedRoot> to_trusted() const;

  [[nodiscard]] bool empty() const { return certificates.empty(); }
  friend bool operator==(const ExtraRoots&, const ExtraRoots&) = default;
};

}  // namespace kivo_core::tls
