#pragma once
// What the generated source defines (see tools/embed_assets).

#include "assets/embedded_assets.hpp"

#include <cstddef>
#include <string_view>

namespace kivo_desktop::assets::detail {

extern const EmbeddedAsset table[];
extern const std::size_t table_size;
extern const std::string_view index_hash;

}  // namespace kivo_desktop::assets::detail
