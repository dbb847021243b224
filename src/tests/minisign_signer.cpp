/*
 * Makes a throwaway Ed25519 key and writes its public key and signatures in minisign's text
 * format, using OpenSSL. The constructor draws the key pair and a random key id. That id goes into
 * both the public key and every signature, which is how a verifier matches the two.
 */
#include "minisign_signer.hpp"

#include "base/base64.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace kivo_desktop::testing {

// Owns `pkey`, so a copy would free it twice. Freeing null is allowed, which covers a failed key
// generation.
struct TestSigner::Key {
  EVP_PKEY* pkey = nullptr;
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> public_key{};
  ~Key() { EVP_PKEY_free(pkey); }

  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call. The
  // context is freed before the throw, so a failure does not leak it.
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || size != 64) throw std::runtime_error("signing failed");
    return std::string(reinterpret_cast<const char*>(signature), size);
  }
};

namespace {

std::string bytes(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Gives the 64 raw digest bytes, not hex text.
std::string blake2b512(std::string_view data) {
  unsigned char digest[64];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
  return bytes(digest, size);
}

}  // namespace

TestSigner::TestSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  // Passed in as the buffer's capacity; OpenSSL writes the key's length back.
  std::size_t size = key_->public_key.size();
  if (key_->pkey == nullptr || EVP_PKEY_get_raw_public_key(key_->pkey, key_->public_key.data(), &size) != 1 ||
      RAND_bytes(key_->id.data(), static_cast<int>(key_->id.size())) != 1)
    throw std::runtime_error("key generation failed");
}

// Defaulted here because `unique_ptr` needs the complete `Key` to delete it.
TestSigner::~TestSigner() = default;

std::string TestSigner::public_key_file() const {
  char id[17];
  // The id is printed last byte first, as a little-endian number: bytes 01 02 ... 08 give
  // 0807060504030201. Size 3 leaves room for two digits and the terminator.
  for (std::size_t i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key_->id[7 - i]);
  const std::string line = "Ed" + bytes(key_->id.data(), 8) + bytes(key_->public_key.data(), 32);
  return "untrusted comment: minisign public key " + std::string(id) + "\n" + kivo_core::base64::encode(line) + "\n";
}

// Encodes the whole two-line file, so the key line inside it is base64 twice over.
std::string TestSigner::public_key_base64() const { return kivo_core::base64::encode(public_key_file()); }

std::string TestSigner::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  // "ED" marks a signature over the BLAKE2b-512 digest, "Ed" one over the data itself.
  const std::string signature = prehashed ? key_->sign(blake2b512(data)) : key_->sign(data);
  // Covers the 64 signature bytes followed by the comment text without its "trusted comment: "
  // prefix, so neither can be exchanged alone.
  const std::string global = key_->sign(signature + std::string(trusted_comment));
  const std::string line = std::string(prehashed ? "ED" : "Ed") + bytes(key_->id.data(), 8) + signature;
  return "untrusted comment: signature from minisign secret key\n" + kivo_core::base64::encode(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + kivo_core::base64::encode(global) + "\n";
}

}  // namespace kivo_desktop::testing
