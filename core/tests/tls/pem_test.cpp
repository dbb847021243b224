#include "tls/pem.hpp"

#include <gtest/gtest.h>

namespace kivo_core::tls {
namespace {

TEST(Pem, ReadsBlocksInOrderAndIgnoresTextAround) {
  const auto blocks = read_pem_blocks(
      "Bag Attributes: whatever\n"
      "-----BEGIN CERTIFICATE-----\r\n"
      "Zm9v\r\n"
      "YmFy\r\n"
      "-----END CERTIFICATE-----\r\n"
      "between\n"
      "  -----BEGIN EC PRIVATE KEY-----  \n"
      "  Zm9v YmE=\n"
      "-----END EC PRIVATE KEY-----\n"
      "-----BEGIN X509 CRL-----\n-----END X509 CRL-----\n"
      "-----BEGIN RSA PRIVATE KEY-----\nAA==\n-----END RSA PRIVATE KEY-----\n"
      "-----BEGIN PRIVATE KEY-----\nAQ==\n-----END PRIVATE KEY-----");
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 5u);
  EXPECT_EQ((*blocks)[0].kind, PemKind::certificate);
  EXPECT_EQ((*blocks)[0].der.view(), "foobar");
  EXPECT_EQ((*blocks)[1].kind, PemKind::sec1_key);
  EXPECT_EQ((*blocks)[1].der.view(), "fooba");
  EXPECT_EQ((*blocks)[2].kind, PemKind::other);
  EXPECT_TRUE((*blocks)[2].der.empty());
  EXPECT_EQ((*blocks)[3].kind, PemKind::pkcs1_key);
  EXPECT_EQ((*blocks)[4].kind, PemKind::pkcs8_key);
  EXPECT_EQ((*blocks)[4].der.view(), std::string_view("\x01", 1));
}

TEST(Pem, TextWithoutBlocksGivesNone) {
  const auto blocks = read_pem_blocks("just words\n-----BEGINNING-----\n");
  ASSERT_TRUE(blocks);
  EXPECT_TRUE(blocks->empty());
}

TEST(Pem, RefusesMalformedBlocks) {
  for (std::string_view text : {
           "-----BEGIN CERTIFICATE-----\nZm9v\n",                                 // no end
           "-----BEGIN CERTIFICATE-----\nZm9v\n-----END PRIVATE KEY-----\n",       // other end
           "-----BEGIN CERTIFICATE-----\nZm9\n-----END CERTIFICATE-----\n",        // not Base64
           "-----BEGIN CERTIFICATE-----\nZg==Zg==\n-----END CERTIFICATE-----\n",   // inner padding
           "-----BEGIN CERTIFICATE-----\nZh==\n-----END CERTIFICATE-----\n",       // stray bits
           "-----BEGIN CERTIFICATE-----\nProc-Type: 4\n-----END CERTIFICATE-----\n",
           "-----BEGIN CERTIFICATE\nZm9v\n-----END CERTIFICATE-----\n",            // broken begin line
       }) {
    EXPECT_FALSE(read_pem_blocks(text)) << text;
  }
}

}  // namespace
}  // namespace kivo_core::tls
