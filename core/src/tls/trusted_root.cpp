/*
 * Converts a trusted root record to JSON and back without checking that its texts are Base64 or a
 * fingerprint; ExtraRoots::from_trusted does that.
 */
#include "tls/trusted_root.hpp"

#include "base/json_writer.hpp"

namespace kivo_core::tls {

void write_json(std::string& out, const TrustedRoot& root) {
  json::ObjectWriter o(out);
  o.string("der", root.der);
  o.string("sha256", root.sha256);
  o.end();
}

std::string to_json(const TrustedRoot& root) {
  std::string out;
  write_json(out, root);
  return out;
}

json::ReadResult<TrustedRoot> read_trusted_root(const json::Value& value) {
  TrustedRoot root;
  // Each reader fills root through a reference; root is returned only once read_record has
  // succeeded, so a half-filled record never gets out.
  const json::Field fields[] = {
      {"der",
       [&](const json::Value& v) -> json::ReadResult<void> {
         root.der = KIVO_TRY(json::read_string(v));
         return {};
       }},
      {"sha256",
       [&](const json::Value& v) -> json::ReadResult<void> {
         root.sha256 = KIVO_TRY(json::read_string(v));
         return {};
       }},
  };
  KIVO_TRY_VOID(json::read_record(value, "TrustedRoot", fields));
  return root;
}

}  // namespace kivo_core::tls
