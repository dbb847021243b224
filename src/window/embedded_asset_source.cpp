// The page compiled into the executable, inflated as the view asks for each file.

#include "assets/embedded_assets.hpp"
#include "window/asset_source.hpp"

namespace kivo_desktop::window {

namespace {

class EmbeddedPage final : public AssetSource {
 public:
  [[nodiscard]] std::optional<ServedAsset> find(std::string_view path) const override {
    const assets::EmbeddedAsset* asset = assets::find_asset(path);
    if (asset == nullptr) return std::nullopt;
    auto bytes = assets::inflate(*asset);
    if (!bytes) return std::nullopt;  // damaged data is served as missing, never half
    return ServedAsset{std::string(asset->mime_type), std::move(*bytes)};
  }
  [[nodiscard]] std::string index_script_hash() const override { return std::string(assets::index_script_hash()); }
};

}  // namespace

std::shared_ptr<const AssetSource> embedded_asset_source() { return std::make_shared<EmbeddedPage>(); }

}  // namespace kivo_desktop::window
