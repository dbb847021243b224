/*
 * Finds the page's files in the table compiled into the program, by binary search over paths, and
 * unpacks them in memory.
 */
#include "assets/embedded_assets.hpp"

#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace kivo_desktop::assets {

std::span<const EmbeddedAsset> embedded_assets() { return {detail::table, detail::table_size}; }

const EmbeddedAsset* find_asset(std::string_view path) {
  const auto all = embedded_assets();
  const auto found = std::lower_bound(all.begin(), all.end(), path,
                                      [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // `lower_bound` gives the first path not less than the one sought, which may be a different
  // file, so equality is checked too.
  if (found == all.end() || found->path != path) return nullptr;
  return &*found;
}

std::string_view index_script_hash() { return detail::index_hash; }

kivo_core::Result<std::string, kivo_core::TextError> inflate(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room available and comes back as the bytes written; a shorter result than
  // recorded counts as damage.
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return kivo_core::TextError::of("The embedded file " + std::string(asset.path) + " is damaged.");
  return out;
}

}  // namespace kivo_desktop::assets
