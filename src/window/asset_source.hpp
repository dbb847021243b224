#pragma once
// Where the custom scheme takes the page's files from: the assets compiled into the executable,
// or, in tests, a page of their own.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::window {

struct ServedAsset {
  std::string mime_type;
  std::string bytes;  // as the view gets them: inflated
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file at `path` ("/index.html", "/assets/..."), or none.
  [[nodiscard]] virtual std::optional<ServedAsset> find(std::string_view path) const = 0;
  // The entry document's script hash in the policy's "'sha256-...'" form; empty for none.
  [[nodiscard]] virtual std::string index_script_hash() const = 0;
};

// A fixed set of files, for tests.
class MapAssetSource final : public AssetSource {
 public:
  explicit MapAssetSource(std::map<std::string, ServedAsset, std::less<>> files, std::string script_hash = {})
      : files_(std::move(files)), hash_(std::move(script_hash)) {}
  [[nodiscard]] std::optional<ServedAsset> find(std::string_view path) const override {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second;
  }
  [[nodiscard]] std::string index_script_hash() const override { return hash_; }

 private:
  std::map<std::string, ServedAsset, std::less<>> files_;
  std::string hash_;
};

// The assets compiled into the executable.
[[nodiscard]] std::shared_ptr<const AssetSource> embedded_asset_source();

}  // namespace kivo_desktop::window
