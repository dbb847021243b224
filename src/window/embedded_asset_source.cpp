// The page compiled into the executable.

#include "window/asset_source.hpp"

namespace kivo_desktop::window {

namespace {

// A minimal page, served until the built interface is compiled in.
class FallbackPage final : public AssetSource {
 public:
  [[nodiscard]] std::optional<ServedAsset> find(std::string_view path) const override {
    if (path == "/index.html") {
      return ServedAsset{"text/html",
                         "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>kivo</title>"
                         "<script type=\"module\" crossorigin src=\"/assets/index.js\"></script></head>"
                         "<body><div id=\"app\"></div></body></html>"};
    }
    if (path == "/assets/index.js") {
      return ServedAsset{"text/javascript",
                         "const app = document.getElementById('app');\n"
                         "app.textContent = 'kivo';\n"
                         "window.__kivo.invoke('about').then((a) => { app.textContent = 'kivo ' + a.version; });\n"};
    }
    return std::nullopt;
  }
  [[nodiscard]] std::string index_script_hash() const override { return {}; }
};

}  // namespace

std::shared_ptr<const AssetSource> embedded_asset_source() { return std::make_shared<FallbackPage>(); }

}  // namespace kivo_desktop::window
