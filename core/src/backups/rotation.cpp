/*
 * Gathers the copies of one kind that open and verify, sorts them by stamp and removes from the
 * low end. The tests on name and entry type come first, so a database is opened only for an entry
 * that passed them. Copies that do not verify are not counted either, so they cannot push a
 * verified one out.
 */
#include "backups/copies.hpp"
#include "backups/files.hpp"

#include "servers/store/database.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kivo_core::backups {

namespace {

struct Candidate {
  unsigned __int128 number;
  std::string name;  // raw bytes, as the folder holds it
};

// A copy takes part in the rotation only when it opens read-only and verifies at its own schema
// version.
bool verifies(const std::filesystem::path& path) {
  auto db = Connection::open(path, Connection::Mode::read_only);
  if (!db || !db->set_busy_timeout(busy_timeout_ms)) return false;
  const auto version = schema_version(*db);
  return version && verify(*db, *version);
}

}  // namespace

StoreResult<void> rotate_backups(const std::filesystem::path& database, Kind kind) {
  const auto name = files::file_name_text(database);
  if (!name) return StoreError::backup("path");
  const std::string prefix = *name + "." + std::string(kind_name(kind)) + ".";
  const std::filesystem::path dir = files::directory_of(database);

  std::vector<Candidate> candidates;
  for (const std::string& entry : KIVO_TRY(files::entry_names(dir))) {
    // The prefix is converted text, so the entry is converted the same way for comparing; later
    // calls use the raw entry, which names the real file.
    const std::string text = utf8::lossy(entry);
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
    const auto number = files::rotation_number(std::string_view(text).substr(prefix.size()));
    if (!number) continue;
    if (!KIVO_TRY(files::entry_info(dir, entry)).regular) continue;
    if (!verifies(dir / entry)) continue;
    candidates.push_back({*number, entry});
  }

  // Orders by number, not by name: 9 comes before 10, although "10" sorts first as text.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
  if (candidates.size() <= kept_backups) return {};
  const std::size_t excess = candidates.size() - kept_backups;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code error;
    if (!std::filesystem::remove(dir / candidates[i].name, error) || error) {
      // remove reports a missing file as false with no error set, so one is supplied for the
      // result to carry.
      if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
      return StoreError::io(error);
    }
  }
  return {};
}

}  // namespace kivo_core::backups
