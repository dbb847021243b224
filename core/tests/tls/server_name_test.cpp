#include "tls/server_name.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>

namespace kivo_core::tls {
namespace {

TEST(ServerName, TellsNamesFromAddressesAndRefusesTheRest) {
  struct Case {
    std::string host;
    std::string outcome;  // "dns:{text}", "ip:{text}" or the error
  };
  const Case cases[] = {
      {"irc.libera.chat", "dns:irc.libera.chat"},
      {"irc.libera.chat.", "dns:irc.libera.chat"},
      {"localhost", "dns:localhost"},
      {"_srv.Example-1.net", "dns:_srv.Example-1.net"},
      {"1a.2b", "dns:1a.2b"},
      {std::string(63, 'a') + ".net", "dns:" + std::string(63, 'a') + ".net"},
      {"127.0.0.1", "ip:127.0.0.1"},
      {"::1", "ip:::1"},
      {"2001:db8::7", "ip:2001:db8::7"},
      {"", "invalid dns name"},
      {".", "invalid dns name"},
      {"irc..chat", "invalid dns name"},
      {"irc.chat..", "invalid dns name"},
      {"-irc.chat", "invalid dns name"},
      {"irc-.chat", "invalid dns name"},
      {"irc chat", "invalid dns name"},
      {"irc.chat:6697", "invalid dns name"},
      {"[::1]", "invalid dns name"},
      {"1.2.3", "invalid dns name"},  // all-digit last label, and no address either
      {"300.1.1.1", "invalid dns name"},
      {std::string(64, 'a') + ".net", "invalid dns name"},
      {std::string("irc\0.chat", 9), "invalid dns name"},
  };
  for (const Case& c : cases) {
    const auto name = server_name(c.host);
    std::string outcome;
    if (name) outcome = (name->kind == ServerName::Kind::dns ? "dns:" : "ip:") + name->text;
    else outcome = name.error().text;
    EXPECT_EQ(outcome, c.outcome) << c.host;
  }
  std::string long_name;
  while (long_name.size() < 250) long_name += "abcdefghi.";
  EXPECT_FALSE(server_name(long_name + "abcd"));  // 254 bytes
}

TEST(ServerName, SendsSniForNamesOnlyAndAlwaysChecksTheCertificate) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_TRUE(ctx);
  {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    ASSERT_TRUE(prepare_connection(ssl.get(), ServerName{ServerName::Kind::dns, "irc.test"}));
    EXPECT_STREQ(SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name), "irc.test");
    EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(SSL_get0_param(ssl.get()), 0), "irc.test");
  }
  {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    ASSERT_TRUE(prepare_connection(ssl.get(), ServerName{ServerName::Kind::ip, "127.0.0.1"}));
    EXPECT_EQ(SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name), nullptr);
    EXPECT_EQ(X509_VERIFY_PARAM_get0_host(SSL_get0_param(ssl.get()), 0), nullptr);
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(SSL_get0_param(ssl.get()));
    EXPECT_STREQ(ip, "127.0.0.1");
    OPENSSL_free(ip);
  }
}

}  // namespace
}  // namespace kivo_core::tls
