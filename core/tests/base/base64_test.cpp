/*
 * Compares encoding with known pairs, decodes them back, and confirms that decoding refuses text
 * that is not in padded canonical form.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace kivo_core::base64 {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string_view("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), std::string(bytes));
  }
}

TEST(Base64, DecodingIsStrict) {
  // Zh== has the right length and padding but is refused: h is 33, so its four leftover low bits
  // are 0001, not zero.
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-_",
                               "====", "Zg=a"}) {
    EXPECT_FALSE(decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace kivo_core::base64
