#pragma once
// Self-update: asking the release feed for a newer version, and downloading, verifying and
// installing it over the running single-file image. Every call blocks its caller on the network,
// so the window layer runs them off the GUI thread.
//
//   UpdateService updates(default_updater_settings(app.info.version));
//   auto found = updates.check();               // JSON: null, or {"version", "currentVersion", "notes", "date"}
//   auto done = updates.download_and_install(); // the release the last check found

#include "base/result.hpp"
#include "update/feed.hpp"
#include "update/https_get.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo_desktop::update {

struct UpdaterSettings {
  std::string endpoint;    // the feed, an HTTPS address
  std::string public_key;  // minisign public-key file, Base64
  bool require_signed_version = true;
  std::string current_version;
  std::string platform = std::string(kPlatform);
  HttpsOptions https;
  std::uint64_t feed_limit = 1024 * 1024;
  std::uint64_t package_limit = std::uint64_t{1} << 30;
};

// The settings compiled into the program, for this version.
[[nodiscard]] UpdaterSettings default_updater_settings(std::string current_version);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // The newer release the feed announces for this platform, or nothing when up to date.
  [[nodiscard]] kivo_core::Result<std::optional<UpdateOffer>, kivo_core::TextError> check() const;

  // Checks the offer's signature (signer, trusted comment and, when required, the version it
  // was signed for), downloads the package beside `target`, verifies it and puts it in place
  // of `target` in one rename. On any failure `target` is left as it was and the download is
  // removed.
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> download_and_install(
      const UpdateOffer& offer, const std::filesystem::path& target) const;

  [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

// The file an update of the running program replaces: the single-file image it was started
// from (its real path, symbolic links followed). Fails when this copy cannot update itself.
[[nodiscard]] kivo_core::Result<std::filesystem::path, kivo_core::TextError> running_install_target();

// The updater operations the page calls, around one Updater: the last check's offer is
// remembered for the install. Safe to call from several threads; one install at a time.
class UpdateService {
 public:
  using Target = std::function<kivo_core::Result<std::filesystem::path, kivo_core::TextError>()>;

  explicit UpdateService(UpdaterSettings settings, Target target = running_install_target);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Asks the feed and remembers what it found (nothing when up to date). Answers JSON: null, or
  // {"version","currentVersion","notes","date"} with date null when the feed gives none.
  [[nodiscard]] kivo_core::Result<std::string, kivo_core::TextError> check();

  // Downloads and installs the remembered release; "There is no update to install." without one.
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> download_and_install();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivo_desktop::update
