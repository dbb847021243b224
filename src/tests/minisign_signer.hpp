#pragma once
// A throwaway minisign key pair made at test time, signing in both of minisign's forms. Nothing
// of it is written anywhere but memory.

#include <memory>
#include <string>
#include <string_view>

namespace kivo_desktop::testing {

class TestSigner {
 public:
  TestSigner();  // a fresh Ed25519 key and a random key id
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // The public-key file: "untrusted comment: minisign public key {ID}\n{key line}\n".
  [[nodiscard]] std::string public_key_file() const;
  // The same in Base64, as a build carries it.
  [[nodiscard]] std::string public_key_base64() const;

  // A signature file over `data` with this trusted comment; `prehashed` signs the BLAKE2b-512
  // digest ("ED"), otherwise the bytes themselves ("Ed").
  [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment,
                                 bool prehashed = true) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace kivo_desktop::testing
