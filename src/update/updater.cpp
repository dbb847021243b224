/*
 * Finds, checks and installs a newer release of the running program. Updater does the work without
 * keeping anything between calls, while UpdateService adds the state the page needs: check stores
 * the offer it found, and download_and_install takes that stored offer, so a check must come
 * first. Two separate locks guard the offer and the installation, so a check can still run while a
 * package is downloading.
 */
#include "update/updater.hpp"

#include "base/guarded.hpp"
#include "base/json_writer.hpp"
#include "update/minisign.hpp"
#include "update/package_kind.hpp"
#include "update/signed_version.hpp"
#include "update/staged_file.hpp"
#include "update/update_config.hpp"

#include <mutex>
#include <system_error>

namespace kivo_desktop::update {

namespace fs = std::filesystem;
using kivo_core::Result;
using kivo_core::TextError;

UpdaterSettings default_updater_settings(std::string current_version) {
  UpdaterSettings settings;
  settings.endpoint = std::string(kUpdateEndpoint);
  settings.public_key = std::string(kUpdatePublicKey);
  settings.require_signed_version = kRequireSignedVersion;
  // Built before the next line moves current_version away.
  settings.https.user_agent = "kivo/" + current_version;
  settings.current_version = std::move(current_version);
  return settings;
}

Result<std::optional<UpdateOffer>, TextError> Updater::check() const {
  auto document = https_get_text(settings_.endpoint, settings_.https, settings_.feed_limit);
  if (!document) return document.error();
  return read_feed(*document, settings_.current_version, settings_.platform);
}

Result<void, TextError> Updater::download_and_install(const UpdateOffer& offer, const fs::path& target) const {
  // Everything the signature file says is checked before the download, so a release that can
  // never be installed costs no transfer.
  const auto key = KIVO_TRY(decode_public_key(settings_.public_key));
  // The signature text comes with the offer, so the signer and the signed version can be judged
  // here; the package bytes can only be verified once they are on disk.
  const auto signature = KIVO_TRY(parse_signature(offer.signature));
  KIVO_TRY_VOID(verify_signer(key, signature));
  if (settings_.require_signed_version) KIVO_TRY_VOID(check_signed_version(signature.trusted_comment, offer.version));

  // The staged file lives in this scope, so a failed download or verification deletes it on the
  // way out. The target is touched only by replace, after verify_file has succeeded.
  auto staged = KIVO_TRY(StagedFile::beside(target));
  KIVO_TRY_VOID(https_get_file(offer.url, staged.path(), settings_.https, settings_.package_limit));
  KIVO_TRY_VOID(verify_file(key, signature, staged.path()));
  return staged.replace(target);
}

Result<fs::path, TextError> running_install_target() {
  const PackageKind kind = recorded_package_kind();
  if (kind == PackageKind::nsis)
    return TextError::of("This copy of kivo is updated by its installer, which does not run on this system.");
  const auto image = running_image_path();
  if (!image) return TextError::of("This copy of kivo cannot update itself. Updates come from your package manager.");
  std::error_code ec;
  // The rename in StagedFile::replace would replace a symbolic link itself, not the file it points
  // to, so links are resolved first.
  fs::path real = fs::canonical(*image, ec);
  if (ec) return TextError::of("Could not find " + image->string() + ": " + ec.message() + ".");
  return real;
}

// Defined here to keep the locks out of the header. The offer has its own guard, held briefly;
// installing is held for a whole installation.
struct UpdateService::State {
  explicit State(UpdaterSettings settings, Target target) : updater(std::move(settings)), target(std::move(target)) {}
  Updater updater;
  Target target;
  kivo_core::Guarded<std::optional<UpdateOffer>> offer;
  std::mutex installing;
};

UpdateService::UpdateService(UpdaterSettings settings, Target target)
    : state_(std::make_unique<State>(std::move(settings), std::move(target))) {}

// Has to stand after State is complete, because unique_ptr deletes it here.
UpdateService::~UpdateService() = default;

namespace {

TextError unavailable() { return TextError::of("The updater is unavailable."); }

}  // namespace

Result<std::string, TextError> UpdateService::check() {
  // A failed check returns at this point and leaves the earlier offer in place. A successful one
  // that finds nothing clears it.
  auto found = KIVO_TRY(state_->updater.check());
  std::string out;
  if (!found) {
    kivo_core::json::write_null(out);
  } else {
    kivo_core::json::ObjectWriter o(out);
    o.string("version", found->version);
    o.string("currentVersion", state_->updater.settings().current_version);
    o.string("notes", found->notes);
    o.optional_string("date", found->date);
    o.end();
  }
  // The JSON is already written, so found can be moved into the slot. The lock is taken only after
  // the network call.
  auto slot = state_->offer.lock();
  if (!slot) return unavailable();
  **slot = std::move(found);
  return out;
}

Result<void, TextError> UpdateService::download_and_install() {
  // A second caller gets an error at once instead of waiting and then installing again.
  std::unique_lock busy(state_->installing, std::try_to_lock);
  if (!busy) return TextError::of("An update is already being installed.");
  // Working on a copy frees the slot before the download starts; a check that finishes meanwhile
  // changes the stored offer but not this installation.
  std::optional<UpdateOffer> offer;
  {
    auto slot = state_->offer.lock();
    if (!slot) return unavailable();
    offer = **slot;
  }
  if (!offer) return TextError::of("There is no update to install.");
  const auto target = KIVO_TRY(state_->target());
  return state_->updater.download_and_install(*offer, target);
}

}  // namespace kivo_desktop::update
