#pragma once
// How this copy of kivo was packaged. The packaging step writes the kind into a marker that the
// executable carries in a section of its own (scripts/mark-package patches it after linking);
// an executable that no packaging step touched reads as unmarked. Only a single-file image
// (AppImage) or an NSIS installation can replace itself with a newer release.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop {

enum class PackageKind { unmarked, appimage, nsis, deb, rpm, msi };

// The word the packaging step writes for each kind ("appimage", "nsis", "deb", "rpm", "msi";
// "" for unmarked).
[[nodiscard]] std::string_view package_kind_word(PackageKind kind);

// Reads the kind field of a marker: the bytes after the marker's tag, up to the first NUL.
// Anything that is not one of the words reads as unmarked.
[[nodiscard]] PackageKind parse_package_kind(std::string_view field);

// The kind recorded in the running executable.
[[nodiscard]] PackageKind recorded_package_kind();

// The file an update replaces: for a single-file image, the image named by `appimage_env` (the
// runtime's APPIMAGE variable) when it is an absolute path to a regular file; for an NSIS
// installation, the running executable `self_exe`. Nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> image_path_for(PackageKind kind,
                                                                  const char* appimage_env,
                                                                  const std::optional<std::filesystem::path>& self_exe);

// image_path_for with the running process's kind, environment and executable.
[[nodiscard]] std::optional<std::filesystem::path> running_image_path();

// This copy can replace itself: the kind is a single-file image or an NSIS installation and
// the file to replace is known.
[[nodiscard]] bool updates_supported();

}  // namespace kivo_desktop
