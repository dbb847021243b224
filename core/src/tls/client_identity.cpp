/*
 * Turns PEM text into a client certificate, its intermediates and a private key that fits it.
 * Files are read first and passed on as text; the PEM blocks are then sorted into certificates and
 * one key, the key is decoded and checked for a usable type, and its public half is compared with
 * the first certificate. Everything gathers in one shared Loaded, which the accessors lend from,
 * and an identity exists only once all checks have passed.
 */
#include "tls/client_identity.hpp"

#include "tls/limited_file.hpp"
#include "tls/openssl_handles.hpp"
#include "tls/pem.hpp"

#include <openssl/core_names.h>
#include <openssl/decoder.h>

#include <cstring>

namespace kivo_core::tls {

// Holds the certificates in file order, the first being the client's own. The stack is a raw
// pointer that owns its elements, so copying is off: a copy would free them twice.
struct ClientIdentity::Loaded {
  std::vector<std::string> chain_der;
  detail::X509Ptr certificate;
  STACK_OF(X509)* intermediates = nullptr;
  detail::EvpPkeyPtr key;

  Loaded() = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded() { sk_X509_pop_free(intermediates, X509_free); }
};

namespace {

constexpr std::string_view unreadable_file = "Could not read the client certificate or key file.";
constexpr std::string_view invalid_identity = "Choose a valid PEM client certificate and matching private key.";

TextError error(std::string_view text) { return TextError::of(std::string(text)); }

// Decodes one private key in the exact structure its PEM label announced.
detail::EvpPkeyPtr decode_key(const PemBlock& block) {
  // A null key_type leaves the algorithm open, since PKCS #8 names it inside the data; signing_key
  // narrows it afterwards.
  const char* structure = nullptr;
  const char* key_type = nullptr;
  switch (block.kind) {
    case PemKind::pkcs8_key:
      structure = "PrivateKeyInfo";
      break;
    case PemKind::pkcs1_key:
      structure = "type-specific";
      key_type = "RSA";
      break;
    case PemKind::sec1_key:
      structure = "type-specific";
      key_type = "EC";
      break;
    default:
      return nullptr;
  }
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, key_type, EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (decoder == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(block.der.data());
  // The decoder lowers this by what it consumes, so anything but 0 afterwards means bytes trail
  // the key, and the key is refused.
  std::size_t left = block.der.size();
  const int decoded = OSSL_DECODER_from_data(decoder, &data, &left);
  OSSL_DECODER_CTX_free(decoder);
  // Failure is told by the null result alone; entries left in OpenSSL's per-thread queue could be
  // mistaken for a later call's error.
  ERR_clear_error();
  // Owned before the check, so a key that decoded but had trailing bytes is freed too.
  detail::EvpPkeyPtr owned(key);
  if (decoded != 1 || left != 0) return nullptr;
  return owned;
}

// Keys the handshake can sign with.
bool signing_key(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "ED25519")) return true;
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) {
    ERR_clear_error();
    return false;
  }
  const std::string_view name(group, length);
  // TLS 1.3 ties each ECDSA scheme to one of these NIST curves; a key on another, such as
  // secp256k1, is refused here rather than during a handshake.
  return name == "prime256v1" || name == "secp384r1" || name == "secp521r1";
}

}  // namespace

Result<ClientIdentity, TextError> ClientIdentity::from_files(std::string_view certificate_path,
                                                             std::optional<std::string_view> key_path) {
  const auto certificate = read_limited_file(certificate_path);
  if (!certificate) return error(unreadable_file);
  std::optional<SecretBuffer> key;
  if (key_path) {
    key = read_limited_file(*key_path);
    if (!key) return error(unreadable_file);
  }
  // Without a key path, from_pem looks for the key among the certificate file's own blocks.
  return from_pem(certificate->view(), key ? std::optional<std::string_view>(key->view()) : std::nullopt);
}

Result<ClientIdentity, TextError> ClientIdentity::from_pem(std::string_view certificate_pem,
                                                           std::optional<std::string_view> key_pem) {
  const auto certificate_blocks = read_pem_blocks(certificate_pem);
  if (!certificate_blocks) return error(invalid_identity);
  auto loaded = std::make_shared<Loaded>();
  for (const PemBlock& block : *certificate_blocks)
    if (block.kind == PemKind::certificate) loaded->chain_der.emplace_back(block.der.view());
  if (loaded->chain_der.empty()) return error(invalid_identity);

  std::optional<std::vector<PemBlock>> key_blocks;
  if (key_pem) {
    key_blocks = read_pem_blocks(*key_pem);
    if (!key_blocks) return error(invalid_identity);
  }
  // A separate key text is the sole source once given: a key beside the certificates is then
  // ignored, even if the key text holds none.
  const std::vector<PemBlock>& key_source = key_pem ? *key_blocks : *certificate_blocks;
  const PemBlock* key_block = nullptr;
  for (const PemBlock& block : key_source) {
    if (block.kind == PemKind::pkcs8_key || block.kind == PemKind::pkcs1_key || block.kind == PemKind::sec1_key) {
      // The first key block decides; if it fails to decode or match, later ones are not tried.
      key_block = &block;
      break;
    }
  }
  if (key_block == nullptr) return error(invalid_identity);
  loaded->key = decode_key(*key_block);
  if (!loaded->key || !signing_key(loaded->key.get())) return error(invalid_identity);

  loaded->certificate = detail::parse_certificate(loaded->chain_der.front());
  loaded->intermediates = sk_X509_new_null();
  if (!loaded->certificate || loaded->intermediates == nullptr) return error(invalid_identity);
  for (std::size_t i = 1; i < loaded->chain_der.size(); ++i) {
    detail::X509Ptr intermediate = detail::parse_certificate(loaded->chain_der[i]);
    // Pushing takes no reference, so the smart pointer lets go only after success; on failure it
    // still frees the certificate.
    if (!intermediate || sk_X509_push(loaded->intermediates, intermediate.get()) <= 0) return error(invalid_identity);
    intermediate.release();
  }

  EVP_PKEY* public_key = X509_get0_pubkey(loaded->certificate.get());
  // EVP_PKEY_eq can also return negative values, for keys of different types say, so only 1 counts
  // as a match.
  const bool matches = public_key != nullptr && EVP_PKEY_eq(public_key, loaded->key.get()) == 1;
  ERR_clear_error();
  if (!matches) return error(invalid_identity);
  return ClientIdentity(std::move(loaded));
}

const std::vector<std::string>& ClientIdentity::chain() const { return loaded_->chain_der; }
// The raw pointers here are borrowed from loaded_; callers must not free them.
x509_st* ClientIdentity::certificate() const { return loaded_->certificate.get(); }
stack_st_X509* ClientIdentity::intermediates() const { return loaded_->intermediates; }
evp_pkey_st* ClientIdentity::private_key() const { return loaded_->key.get(); }

}  // namespace kivo_core::tls
