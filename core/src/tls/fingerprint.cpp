/*
 * Hashes bytes with SHA-256 and writes the digest as colon-joined hexadecimal pairs, and checks
 * whether a text has that shape.
 */
#include "tls/fingerprint.hpp"

#include "base/fatal.hpp"

#include <openssl/evp.h>

namespace kivo_core::tls {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string sha256_fingerprint(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32)
    fatal("SHA-256 is unavailable");
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(fingerprint_length);
  // A byte 0x4F becomes "4F"; 32 bytes give 64 digits and 31 colons, the 95 characters reserved.
  for (unsigned int i = 0; i < size; ++i) {
    if (i != 0) text.push_back(':');
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0x0f]);
  }
  return text;
}

bool valid_fingerprint(std::string_view text) {
  if (text.size() != fingerprint_length) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Colons sit at indexes 2, 5 and so on up to 92; the last index, 94, is a digit.
    const bool separator_place = i % 3 == 2;
    if (separator_place ? text[i] != ':' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

}  // namespace kivo_core::tls
