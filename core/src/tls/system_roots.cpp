/*
 * Gathers the system's root certificates from one PEM bundle and from folders of hash-named files
 * into a single list of DER texts. load_system_roots picks the locations, load_root_certificates
 * walks them with one Collector, and system_roots keeps the first result for the life of the
 * process. Sharing one Collector is what removes duplicates across bundle and folders.
 */
#include "tls/system_roots.hpp"

#include "tls/limited_file.hpp"
#include "tls/pem.hpp"

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>

#include <dirent.h>

namespace kivo_core::tls {

namespace {

// Bundles are far larger than one user file.
constexpr std::size_t bundle_size_limit = 64 * 1024 * 1024;

// "5a4d6896.0": eight hexadecimal digits, a dot, a sequence number.
bool hash_file_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  for (std::size_t i = 9; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

class Collector {
 public:
  void add_file(const std::string& path) {
    const auto contents = read_limited_file(path, bundle_size_limit);
    if (!contents) return;
    const auto blocks = read_pem_blocks(contents->view());
    if (!blocks) return;
    for (const PemBlock& block : *blocks) {
      if (block.kind != PemKind::certificate) continue;
      std::string der(block.der.view());
      // The set gets a copy, and the text is moved into the list only when it was new there, so
      // first-seen order is kept.
      if (seen_.insert(der).second) certificates_.push_back(std::move(der));
    }
  }

  void add_folder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
      if (hash_file_name(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order; sorting keeps the list the same from one load to the next.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) add_file(folder + "/" + name);
  }

  std::vector<std::string> take() { return std::move(certificates_); }

 private:
  std::vector<std::string> certificates_;
  std::set<std::string> seen_;
};

std::string environment_or(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A variable set to an empty text counts as set: it switches that source off and does not bring
  // in the default.
  return value != nullptr ? value : fallback;
}

}  // namespace

std::vector<std::string> load_root_certificates(std::string_view bundle_file, std::string_view folders) {
  Collector collector;
  if (!bundle_file.empty()) collector.add_file(std::string(bundle_file));
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) collector.add_folder(std::string(folder));
    // "/a::/b" gives "/a", an empty part that is skipped, then "/b"; without a colon the rest is
    // taken whole and the loop ends.
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
  }
  return collector.take();
}

std::vector<std::string> load_system_roots() {
  const std::string file = environment_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  const std::string folders = environment_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  return load_root_certificates(file, folders);
}

const std::vector<std::string>& system_roots() {
  static std::once_flag once;
  static std::vector<std::string> roots;
  // If loading throws, the flag stays unset and the next call tries again; once it is set, nothing
  // changes the list, so readers need no lock.
  std::call_once(once, [] { roots = load_system_roots(); });
  return roots;
}

}  // namespace kivo_core::tls
