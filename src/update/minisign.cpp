/*
 * Reads minisign keys and signatures from text and checks messages or files against them with
 * OpenSSL. The parsers split the text into lines and decode the Base64 ones into arrays of fixed
 * size. verify and verify_file share one path: verify_signer first, then the signature over either
 * the raw bytes or their BLAKE2b-512 digest, as the signature's algorithm says. A failing OpenSSL
 * call ends as a failed check, so success is reported after both signatures have matched.
 */
#include "update/minisign.hpp"

#include "base/base64.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace kivo_desktop::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with the space, unlike the prefix above, because what follows it is the exact text that was
// signed.
constexpr std::string_view kTrusted = "trusted comment: ";

TextError unreadable_key() { return TextError::of("The update signing key of this build could not be read."); }
TextError unreadable_signature() { return TextError::of("The update signature could not be read."); }
TextError wrong_key() {
  return TextError::of("The update was signed with a different key than the one this copy of kivo trusts.");
}
TextError bad_file_signature() { return TextError::of("The update signature does not match the downloaded file."); }
TextError bad_comment_signature() {
  return TextError::of("The trusted comment of the update signature does not match its signature.");
}

// Splits into lines at line feeds, dropping a carriage return before each; a final line feed
// ends the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

// Text that does not decode, or decodes to another length than N, gives nothing, so callers can
// index the array without further checks.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  auto bytes = kivo_core::base64::decode(text);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>((*bytes)[i]);
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// `signature` must point at 64 bytes. A failure to set up OpenSSL returns false, just like a
// signature that does not match.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest type stays null because Ed25519 does its own hashing. It also takes the message in
  // a single call, which is why verify_file gathers a whole file for a pure signature.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may return a negative value on errors, which a plain truth
  // test would take for a match.
  const bool ok = EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  return ok;
}

}  // namespace

Result<void, TextError> verify_signer(const PublicKey& key, const Signature& signature) {
  // Compared first so that another key gets its own message instead of a failed comment check.
  if (signature.key_id != key.key_id) return wrong_key();
  // The signed text is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment makes an 84-byte message. This ties the comment to this one signature. The length is
  // passed because the raw bytes may include zeros.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), signed_comment)) return bad_comment_signature();
  return {};
}

namespace {

// `signed_bytes` is the content itself for a pure signature and its digest for a prehashed one;
// the caller picks which.
Result<void, TextError> check_message(const PublicKey& key, const Signature& signature, std::string_view signed_bytes) {
  if (!ed25519_verify(key, signature.signature.data(), signed_bytes)) return bad_file_signature();
  return {};
}

// A running BLAKE2b-512 hash. The first failure clears ok_ for good and turns later updates into
// no-ops, so callers need to test just the result of finish(). finish() ends the hash and returns
// the 64 raw digest bytes, not hexadecimal text.
class Blake2b {
 public:
  Blake2b() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1;
  }
  void update(const void* data, std::size_t size) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1; }
  std::optional<std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = false;
};

TextError unreadable_file() { return TextError::of("The downloaded update could not be read."); }

}  // namespace

Result<PublicKey, TextError> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional, but a second line without its prefix leaves two lines and is
  // refused below.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return unreadable_key();
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and 10
  // below.
  const auto raw = decode_exact<42>(lines[0]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return unreadable_key();
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<PublicKey, TextError> decode_public_key(std::string_view base64_file) {
  // Base64 is undone twice: here for the file as a whole, then in parse_public_key for the key
  // line inside it.
  auto text = kivo_core::base64::decode(base64_file);
  if (!text) return unreadable_key();
  return parse_public_key(*text);
}

Result<Signature, TextError> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return unreadable_signature();
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  const auto raw = decode_exact<74>(lines[1]);
  const auto global = decode_exact<64>(lines[3]);
  if (!raw || !global) return unreadable_signature();
  Signature signature;
  // The case of the second letter alone tells the two algorithms apart.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') signature.algorithm = Signature::Algorithm::pure;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') signature.algorithm = Signature::Algorithm::prehashed;
  else return unreadable_signature();
  std::copy(raw->begin() + 2, raw->begin() + 10, signature.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  signature.global_signature = *global;
  return signature;
}

Result<void, TextError> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  KIVO_TRY_VOID(verify_signer(key, signature));
  if (signature.algorithm == Signature::Algorithm::pure) return check_message(key, signature, message);
  Blake2b hash;
  hash.update(message.data(), message.size());
  const auto digest = hash.finish();
  if (!digest) return bad_file_signature();
  return check_message(key, signature, *digest);
}

Result<void, TextError> verify_file(const PublicKey& key, const Signature& signature,
                                    const std::filesystem::path& file) {
  // Runs before the file is opened, so a signature from another key costs no reading.
  KIVO_TRY_VOID(verify_signer(key, signature));
  std::ifstream in(file, std::ios::binary);
  if (!in) return unreadable_file();
  std::vector<char> piece(1 << 16);
  if (signature.algorithm == Signature::Algorithm::pure) {
    std::string contents;
    // The last read is usually short and sets the fail state though it delivered bytes, so
    // gcount() decides whether to go on. A file of 100000 bytes comes as 65536, then 34464, then
    // 0, which ends the loop.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
      contents.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return unreadable_file();
    return check_message(key, signature, contents);
  }
  Blake2b hash;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    hash.update(piece.data(), static_cast<std::size_t>(in.gcount()));
  // The end of the file sets the eof and fail bits; the bad bit means a read error, after which
  // the hash would cover part of the file.
  if (in.bad()) return unreadable_file();
  const auto digest = hash.finish();
  if (!digest) return bad_file_signature();
  return check_message(key, signature, *digest);
}

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; shown as the number it encodes.
  std::string out;
  char digits[3];
  // Counts down from the last byte, testing before it decrements, since an unsigned index cannot
  // go below zero. Bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    out += digits;
  }
  return out;
}

}  // namespace kivo_desktop::update
