/*
 * Tests reading minisign keys and signatures and checking an update package against them.
 * TestSigner makes the keys and signatures; the text goes through parse_signature, and the result
 * goes with a decoded key to verify or verify_file. Failing cases start from a good file and alter
 * one part, then compare the exact error text, so a refusal for the wrong reason fails too. The
 * last test takes the same path with files made by the minisign tool.
 */
#include "update/minisign.hpp"

#include "base/base64.hpp"
#include "minisign_signer.hpp"
#include "testing/temp_dir.hpp"
#include "update/update_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo_desktop::update {
namespace {

using kivo_desktop::testing::TestSigner;

const std::string kComment = "timestamp:1765700000\tfile:kivo.AppImage\tversion:2.1.0";
const std::string kWrongKey = "The update was signed with a different key than the one this copy of kivo trusts.";
const std::string kBadFile = "The update signature does not match the downloaded file.";
const std::string kBadComment = "The trusted comment of the update signature does not match its signature.";
const std::string kUnreadable = "The update signature could not be read.";

// Success becomes "ok", so passing and failing cases share one string comparison and a failed
// check prints the reason.
std::string error_of(const Result<void, TextError>& r) { return r ? std::string("ok") : r.error().text; }

// The signature file with one line replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  // Lines count from 0: untrusted comment, signature, trusted comment, global signature. An index
  // past the end replaces nothing.
  std::istringstream in(file);
  std::string out, current;
  for (std::size_t i = 0; std::getline(in, current); ++i) out += (i == index ? line : current) + "\n";
  return out;
}

// Flips one bit of the decoded Base64 line `index`, at byte `at`.
std::string flip(const std::string& file, std::size_t index, std::size_t at) {
  std::istringstream in(file);
  std::string current;
  // Reads index + 1 lines, which leaves line `index` in `current`.
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, current);
  // The result is dereferenced unchecked, so `index` must name a Base64 line (1 or 3) and `at`
  // must lie within its decoded bytes.
  auto raw = *kivo_core::base64::decode(current);
  // XOR with 1 changes the lowest bit and keeps the length, so the altered line still decodes to
  // the right size.
  raw[at] = static_cast<char>(raw[at] ^ 1);
  return with_line(file, index, kivo_core::base64::encode(raw));
}

TEST(Minisign, BothSignatureFormsVerify) {
  TestSigner signer;
  const auto key = decode_public_key(signer.public_key_base64());
  ASSERT_TRUE(key) << key.error().text;
  for (bool prehashed : {true, false}) {
    const std::string package(200000, 'k');  // several read pieces
    const auto signature = parse_signature(signer.sign(package, kComment, prehashed));
    ASSERT_TRUE(signature) << signature.error().text;
    EXPECT_EQ(signature->algorithm, prehashed ? Signature::Algorithm::prehashed : Signature::Algorithm::pure);
    EXPECT_EQ(signature->trusted_comment, kComment);
    EXPECT_EQ(error_of(verify(*key, *signature, package)), "ok") << prehashed;

    kivo_testing::TempDir dir;
    // The temporary stream closes at the end of this statement, so the whole package is on disk
    // before verify_file opens it.
    std::ofstream(dir.path() / "package", std::ios::binary) << package;
    EXPECT_EQ(error_of(verify_file(*key, *signature, dir.path() / "package")), "ok") << prehashed;
    EXPECT_EQ(error_of(verify_file(*key, *signature, dir.path() / "missing")),
              "The downloaded update could not be read.");
  }
}

TEST(Minisign, AnythingAlteredFails) {
  TestSigner signer;
  TestSigner other;
  const auto key = *decode_public_key(signer.public_key_base64());
  const std::string package = "the package";
  for (bool prehashed : {true, false}) {
    const std::string good = signer.sign(package, kComment, prehashed);
    struct Case {
      const char* name;
      std::string signature;
      std::string message;
      std::string expected;
    };
    const Case cases[] = {
        {"package changed", good, "the packagE", kBadFile},
        {"package cut short", good, "the packag", kBadFile},
        {"signature bit", flip(good, 1, 20), package, kBadComment},  // the comment's signature covers it
        {"trusted comment edited", with_line(good, 2, "trusted comment: " + kComment + "\tversion:9.9.9"), package,
         kBadComment},
        {"comment signature bit", flip(good, 3, 5), package, kBadComment},
        {"key id", flip(good, 1, 3), package, kWrongKey},
        {"another key", other.sign(package, kComment, prehashed), package, kWrongKey},
        {"untrusted comment edited", with_line(good, 0, "untrusted comment: anything"), package, "ok"},
    };
    for (const auto& c : cases) {
      const auto signature = parse_signature(c.signature);
      // Every altered file must still parse, which proves that the refusal comes from verify and
      // not from the parser.
      ASSERT_TRUE(signature) << c.name;
      EXPECT_EQ(error_of(verify(key, *signature, c.message)), c.expected) << c.name << " prehashed=" << prehashed;
    }
  }
}

TEST(Minisign, MalformedFilesAreRefused) {
  TestSigner signer;
  const std::string good = signer.sign("x", kComment);
  std::istringstream in(good);
  std::string line0, line1;
  std::getline(in, line0);
  std::getline(in, line1);
  std::string raw = *kivo_core::base64::decode(line1);
  // The algorithm is "Ed" or "ED"; "EX" is neither, while the length stays right.
  raw[1] = 'X';
  const std::string signatures[] = {
      "",
      good.substr(0, good.rfind('\n', good.size() - 2) + 1),  // no global signature
      with_line(good, 0, "a comment without its tag"),
      with_line(good, 2, "comment: no trusted tag"),
      with_line(good, 1, line1.substr(4)),  // too short
      with_line(good, 1, line1 + "AAAA"),   // too long
      with_line(good, 1, "not base64!"),
      with_line(good, 1, kivo_core::base64::encode(raw)),  // unknown algorithm
      good + "a fifth line\n",
  };
  for (const auto& s : signatures) {
    const auto parsed = parse_signature(s);
    ASSERT_FALSE(parsed) << s;
    EXPECT_EQ(parsed.error().text, kUnreadable) << s;
  }
  // Line ends written on another system still read.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_signature(crlf));
}

TEST(Minisign, PublicKeys) {
  TestSigner signer;
  const std::string file = signer.public_key_file();
  const auto key = parse_public_key(file);
  ASSERT_TRUE(key);
  EXPECT_EQ(file.substr(0, file.find('\n')), "untrusted comment: minisign public key " + key_id_text(key->key_id));
  // The key line is 56 characters: 2 algorithm bytes, 8 id bytes and 32 key bytes make 42, and 42
  // / 3 * 4 = 56 without padding.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  // The comment line is optional: the bare key line is enough.
  EXPECT_TRUE(parse_public_key(key_line));

  const std::string bad_key = "The update signing key of this build could not be read.";
  std::string raw = *kivo_core::base64::decode(key_line);
  // "ED" is valid in a signature, where it marks the prehashed form, but not in a key.
  raw[1] = 'D';  // a key is always "Ed"
  for (const std::string& text : {std::string(), key_line.substr(4), std::string("comment\n") + key_line + "\nextra\n",
                                  kivo_core::base64::encode(raw)}) {
    const auto parsed = parse_public_key(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text, bad_key);
  }
  // decode_public_key expects the whole key file wrapped in another layer of Base64, unlike
  // parse_public_key, which takes the plain text.
  EXPECT_FALSE(decode_public_key("not base64"));

  // The key compiled into the program has the shape of a real one.
  const auto built_in = decode_public_key(kUpdatePublicKey);
  ASSERT_TRUE(built_in);
  // Rebuilding the file text from the parsed id and key shows that the id in the comment line
  // belongs to the key and that no byte was lost.
  EXPECT_EQ(*kivo_core::base64::decode(kUpdatePublicKey),
            "untrusted comment: minisign public key " + key_id_text(built_in->key_id) + "\n" +
                kivo_core::base64::encode("Ed" + std::string(built_in->key_id.begin(), built_in->key_id.end()) +
                                          std::string(built_in->key.begin(), built_in->key.end())) +
                "\n");
}

// Keys and signatures made by the minisign tool itself, in both of its signature forms.
TEST(Minisign, SignaturesOfTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  kivo_testing::TempDir dir;
  const std::string d = dir.path().string();
  std::ofstream(dir.path() / "package", std::ios::binary) << std::string(100000, 'p');
  // The trailing space matters, since the options for each form are appended directly. Without -l
  // the tool signs the prehashed form, with -l the legacy one.
  const std::string sign = "minisign -S -s '" + d + "/key' -m '" + d + "/package' -t 'version:2.1.0' ";
  // -W makes a key without a password; otherwise the tool would ask for one here and again at each
  // signing.
  ASSERT_EQ(std::system(("minisign -G -W -p '" + d + "/key.pub' -s '" + d + "/key' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((sign + "-x '" + d + "/hashed.minisig' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((sign + "-l -x '" + d + "/legacy.minisig' >/dev/null 2>&1").c_str()), 0);

  auto read = [&](const char* name) {
    std::ifstream in(dir.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string public_file = read("key.pub");
  const std::string encoded = kivo_core::base64::encode(public_file);
  EXPECT_EQ(encoded.size(), 152u);
  const auto key = decode_public_key(encoded);
  ASSERT_TRUE(key);
  for (const char* name : {"hashed.minisig", "legacy.minisig"}) {
    const auto signature = parse_signature(read(name));
    ASSERT_TRUE(signature) << name;
    EXPECT_EQ(signature->trusted_comment, "version:2.1.0");
    EXPECT_EQ(error_of(verify_file(*key, *signature, dir.path() / "package")), "ok") << name;
  }
  // One appended byte leaves the signature file intact, so the global signature still holds and
  // only the package check can fail.
  std::ofstream(dir.path() / "package", std::ios::binary | std::ios::app) << "!";
  EXPECT_EQ(error_of(verify_file(*key, *parse_signature(read("hashed.minisig")), dir.path() / "package")), kBadFile);
}

}  // namespace
}  // namespace kivo_desktop::update
