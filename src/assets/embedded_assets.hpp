#pragma once
// The built page, compiled into the program: every file compressed with brotli and found by its
// path. The program reads nothing of the page from disk at run time.

#include "base/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kivo_desktop::assets {

struct EmbeddedAsset {
  std::string_view path;       // "/index.html", "/assets/index-<hash>.js" ...
  std::string_view mime_type;  // "text/html", "font/woff2" ...
  std::span<const unsigned char> compressed;  // brotli
  std::size_t size;                           // bytes once inflated
};

// Every asset, ordered by path.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();

// The asset at exactly that path, or null.
[[nodiscard]] const EmbeddedAsset* find_asset(std::string_view path);

// The entry script's digest in the security policy's source form: "'sha256-<base64>'".
[[nodiscard]] std::string_view index_script_hash();

// The asset's bytes. Fails only when the embedded data is damaged.
[[nodiscard]] kivo_core::Result<std::string, kivo_core::TextError> inflate(const EmbeddedAsset& asset);

}  // namespace kivo_desktop::assets
