#pragma once
// The layout of the package-kind marker, shared by the reader and its tests: a fixed tag, then
// the kind as a word, padded with NULs to the marker's size. scripts/mark-package writes the
// same layout.

#include <cstddef>
#include <string_view>

namespace kivo_desktop::package_marker {

inline constexpr std::size_t kSize = 32;
inline constexpr std::string_view kTag = "kivo package kind:";
inline constexpr std::string_view kSection = ".kivo.package";

}  // namespace kivo_desktop::package_marker
