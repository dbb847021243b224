#include "tls/pem.hpp"

#include "base/base64.hpp"

#include <openssl/crypto.h>

#include <string>

namespace kivo_core::tls {

namespace {

constexpr std::string_view begin_marker = "-----BEGIN ";
constexpr std::string_view end_marker = "-----END ";
constexpr std::string_view dashes = "-----";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The label of a marker line ("-----BEGIN X-----" with `marker` "-----BEGIN "), or nothing.
std::optional<std::string_view> marker_label(std::string_view line, std::string_view marker) {
  if (line.size() < marker.size() + dashes.size() || line.substr(0, marker.size()) != marker ||
      line.substr(line.size() - dashes.size()) != dashes)
    return std::nullopt;
  return line.substr(marker.size(), line.size() - marker.size() - dashes.size());
}

PemKind kind_of(std::string_view label) {
  if (label == "CERTIFICATE") return PemKind::certificate;
  if (label == "PRIVATE KEY") return PemKind::pkcs8_key;
  if (label == "RSA PRIVATE KEY") return PemKind::pkcs1_key;
  if (label == "EC PRIVATE KEY") return PemKind::sec1_key;
  return PemKind::other;
}

// Splits off the next line, without its line end.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Strict Base64 decoding straight into `out`, one group of four characters at a time, so no
// decoded byte is left behind outside the buffer.
bool decode_into(std::string_view text, SecretBuffer& out) {
  if (text.size() % 4 != 0) return false;
  // Padding belongs to the last group only.
  const std::size_t padding = text.find('=');
  if (padding != std::string_view::npos && padding + 2 < text.size()) return false;
  out.reserve(base64::decoded_capacity(text.size()));
  char group[3];
  bool ok = true;
  for (std::size_t i = 0; ok && i < text.size(); i += 4) {
    const auto n = base64::decode_to(text.substr(i, 4), group);
    if (n) out.append(std::string_view(group, *n));
    ok = n.has_value();
  }
  OPENSSL_cleanse(group, sizeof group);
  return ok;
}

}  // namespace

std::optional<std::vector<PemBlock>> read_pem_blocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  while (!text.empty()) {
    const std::string_view line = trim(next_line(text));
    if (line.substr(0, begin_marker.size()) != begin_marker) continue;
    const auto label = marker_label(line, begin_marker);
    if (!label) return std::nullopt;

    // The Base64 text of the block, white space removed.
    SecretBuffer body;
    body.reserve(text.size());
    bool ended = false;
    while (!text.empty()) {
      const std::string_view content = trim(next_line(text));
      if (content.substr(0, end_marker.size()) == end_marker) {
        if (marker_label(content, end_marker) != label) return std::nullopt;
        ended = true;
        break;
      }
      for (char c : content)
        if (!is_space(c)) body.push_back(c);
    }
    if (!ended) return std::nullopt;

    PemBlock block;
    block.kind = kind_of(*label);
    if (!decode_into(body.view(), block.der)) return std::nullopt;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace kivo_core::tls
