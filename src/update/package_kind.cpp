#include "update/package_kind.hpp"

#include "update/package_marker.hpp"

#include <array>
#include <cstdlib>
#include <system_error>

namespace kivo_desktop {

namespace {

// clang's address sanitizer pads globals, which would change the section's size that the
// packaging step checks; the marker is left unpadded.
#if defined(__clang__)
#define KIVO_UNPADDED clang::no_sanitize("address"),
#else
#define KIVO_UNPADDED
#endif

// The marker as linked: tag, then an empty kind field. The packaging step overwrites the field
// in the executable file; the loaded section holds what the file holds.
[[KIVO_UNPADDED gnu::used, gnu::section(".kivo.package")]] const char kMarker[package_marker::kSize] = {
    'k', 'i', 'v', 'o', ' ', 'p', 'a', 'c', 'k', 'a', 'g', 'e', ' ', 'k', 'i', 'n', 'd', ':'};
static_assert(package_marker::kTag.size() == 18);

struct Word {
  PackageKind kind;
  std::string_view word;
};
constexpr std::array<Word, 5> kWords = {{{PackageKind::appimage, "appimage"},
                                         {PackageKind::nsis, "nsis"},
                                         {PackageKind::deb, "deb"},
                                         {PackageKind::rpm, "rpm"},
                                         {PackageKind::msi, "msi"}}};

}  // namespace

std::string_view package_kind_word(PackageKind kind) {
  for (const auto& w : kWords)
    if (w.kind == kind) return w.word;
  return {};
}

PackageKind parse_package_kind(std::string_view field) {
  if (auto nul = field.find('\0'); nul != std::string_view::npos) field = field.substr(0, nul);
  for (const auto& w : kWords)
    if (w.word == field) return w.kind;
  return PackageKind::unmarked;
}

PackageKind recorded_package_kind() {
  // Read through volatile: the compiler must not fold the linked bytes, since the file's bytes
  // are changed after linking.
  std::array<char, package_marker::kSize> bytes{};
  const volatile char* marker = kMarker;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = marker[i];
  std::string_view view(bytes.data(), bytes.size());
  if (!view.starts_with(package_marker::kTag)) return PackageKind::unmarked;
  return parse_package_kind(view.substr(package_marker::kTag.size()));
}

std::optional<std::filesystem::path> image_path_for(PackageKind kind, const char* appimage_env,
                                                    const std::optional<std::filesystem::path>& self_exe) {
  std::error_code ec;
  switch (kind) {
    case PackageKind::appimage: {
      // The executable itself runs from the image's read-only mount; the file to replace is the
      // image, which its runtime names.
      if (appimage_env == nullptr || *appimage_env == '\0') return std::nullopt;
      std::filesystem::path image(appimage_env);
      if (!image.is_absolute() || !std::filesystem::is_regular_file(image, ec)) return std::nullopt;
      return image;
    }
    case PackageKind::nsis:
      if (!self_exe || !std::filesystem::is_regular_file(*self_exe, ec)) return std::nullopt;
      return self_exe;
    default:
      return std::nullopt;
  }
}

std::optional<std::filesystem::path> running_image_path() {
  std::error_code ec;
  std::optional<std::filesystem::path> self;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) self = exe;
  return image_path_for(recorded_package_kind(), std::getenv("APPIMAGE"), self);
}

bool updates_supported() { return running_image_path().has_value(); }

}  // namespace kivo_desktop
