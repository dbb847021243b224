#include "tls/trusted_root.hpp"

#include <gtest/gtest.h>

namespace kivo_core::tls {
namespace {

TEST(TrustedRootJson, WritesDerThenSha256) {
  EXPECT_EQ(to_json(TrustedRoot{"AAEC", "AB:CD"}), R"({"der":"AAEC","sha256":"AB:CD"})");
}

TEST(TrustedRootJson, Reads) {
  struct Case {
    std::string_view text;
    std::string_view outcome;  // "der|sha256", or the error
  };
  const Case cases[] = {
      {R"({"der":"AAEC","sha256":"AB:CD"})", "AAEC|AB:CD"},
      {R"({"sha256":"AB:CD","extra":[1,{}],"der":"AAEC"})", "AAEC|AB:CD"},
      {R"(["AAEC","AB:CD"])", "AAEC|AB:CD"},
      {R"({"der":"AAEC","der":"AAEC","sha256":"AB:CD"})", "duplicate field `der`"},
      {R"({"der":"AAEC"})", "missing field `sha256`"},
      {R"({"der":1,"sha256":"AB:CD"})", "invalid type: integer `1`, expected a string"},
      {R"(["AAEC"])", "invalid length 1, expected struct TrustedRoot with 2 elements"},
      {R"("AAEC")", "invalid type: string \"AAEC\", expected struct TrustedRoot"},
  };
  for (const Case& c : cases) {
    const auto root = json::read_text(c.text, read_trusted_root);
    const std::string outcome = root ? root->der + "|" + root->sha256 : root.error().text;
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace kivo_core::tls
