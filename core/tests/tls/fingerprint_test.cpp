#include "tls/fingerprint.hpp"

#include <gtest/gtest.h>

namespace kivo_core::tls {
namespace {

TEST(Fingerprint, IsUpperCaseHexPairsJoinedByColons) {
  // SHA-256 of no bytes at all.
  EXPECT_EQ(sha256_fingerprint(""),
            "E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55");
  EXPECT_EQ(sha256_fingerprint("abc"),
            "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
  EXPECT_TRUE(valid_fingerprint(sha256_fingerprint(std::string(1000, '\0'))));
}

TEST(Fingerprint, ValidShapes) {
  const std::string upper = sha256_fingerprint("abc");
  std::string lower = upper;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string dashes = upper;
  for (char& c : dashes)
    if (c == ':') c = '-';
  std::string not_hex = upper;
  not_hex[0] = 'G';
  std::string shifted = upper;  // a group of one and a group of three, still 95 bytes
  std::swap(shifted[1], shifted[2]);

  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {upper, true},
      {lower, true},  // valid shape; it will simply never match a pin
      {upper.substr(1), false},
      {upper + "0", false},
      {upper + ":", false},
      {dashes, false},
      {not_hex, false},
      {shifted, false},
      {"", false},
      {std::string(95, ':'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_fingerprint(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace kivo_core::tls
