// kivo with its release feed, the feed's signing key and a root certificate for the feed's host
// taken from the environment (KIVO_FEED_ENDPOINT, KIVO_FEED_KEY, KIVO_FEED_ROOT: a DER file),
// for the page scenarios that update a copy from a loopback feed. Built only with the tests; the
// program people run has its feed and key compiled in.

#include "update/package_kind.hpp"
#include "update/updater.hpp"
#include "window/app_config.hpp"
#include "window/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  auto options = kivo_desktop::window::options_from_arguments(argc, argv);
  if (kivo_desktop::updates_supported()) {
    auto config = kivo_desktop::window::build_on_large_stack(kivo_desktop::window::build_app_config);
    kivo_desktop::update::UpdaterSettings settings =
        kivo_desktop::update::default_updater_settings(config ? config->version : std::string());
    settings.endpoint = from_environment("KIVO_FEED_ENDPOINT");
    settings.public_key = from_environment("KIVO_FEED_KEY");
    std::ifstream root(from_environment("KIVO_FEED_ROOT"), std::ios::binary);
    settings.https.extra_roots.certificates.emplace_back(std::istreambuf_iterator<char>(root), std::istreambuf_iterator<char>());
    options.shell.updater = std::make_shared<kivo_desktop::update::UpdateService>(std::move(settings));
  }
  const int code = kivo_desktop::window::run_kivo(argc, argv, std::move(options));
  std::fflush(nullptr);
  std::_Exit(code);
}
