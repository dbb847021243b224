#pragma once
// Minisign signatures: public keys, signature files and their verification (Ed25519, over the
// file itself or over its BLAKE2b-512 digest, plus the signature over the trusted comment).

#include "base/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo_desktop::update {

using kivo_core::Result;
using kivo_core::TextError;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // "Ed" signs the file's bytes; "ED" signs their BLAKE2b-512 digest.
  enum class Algorithm { pure, prehashed };
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature and trusted comment
};

// A public-key file ("untrusted comment: ..." and the Base64 key line, each ended by a line
// feed; the last one may be missing), or the key line alone.
[[nodiscard]] Result<PublicKey, TextError> parse_public_key(std::string_view text);
// The key as a build carries it: the public-key file in Base64.
[[nodiscard]] Result<PublicKey, TextError> decode_public_key(std::string_view base64_file);

// A signature file: untrusted comment, signature line, "trusted comment: ...", global signature.
[[nodiscard]] Result<Signature, TextError> parse_signature(std::string_view text);

// The signature is by `key` (same key id) and its trusted comment is the one signed with it.
[[nodiscard]] Result<void, TextError> verify_signer(const PublicKey& key, const Signature& signature);

// verify_signer, then the signature over `message`.
[[nodiscard]] Result<void, TextError> verify(const PublicKey& key, const Signature& signature,
                                             std::string_view message);
// The same for a file's contents, read in pieces for a prehashed signature. A file that cannot
// be read fails; a pure signature reads the whole file into memory.
[[nodiscard]] Result<void, TextError> verify_file(const PublicKey& key, const Signature& signature,
                                                  const std::filesystem::path& file);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
[[nodiscard]] std::string key_id_text(const KeyId& id);

}  // namespace kivo_desktop::update
