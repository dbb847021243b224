/*
 * Finds, deletes and prints backup copies by name and entry type, without opening them as
 * databases. kind_for is the gate for both operations: listing skips a name it rejects, while
 * deletion refuses the whole request before touching a file. Each then looks at the entry itself,
 * so a folder or symbolic link with a fitting name is neither listed nor removed. The writers at
 * the end render the results as JSON or test output.
 */
#include "backups/listing.hpp"
#include "backups/files.hpp"

#include "base/json_writer.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <ostream>

namespace kivo_core::backups {

namespace {

// True for an empty text as well; kind_for rules that out with its length test.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void write_names(std::string& out, const std::vector<std::string>& names) {
  json::ArrayWriter list(out);
  for (const std::string& name : names) json::write_string(list.next(), name);
  list.end();
}

void print_names(std::ostream& out, const std::vector<std::string>& names) {
  out << '[';
  for (std::size_t i = 0; i < names.size(); ++i) out << (i == 0 ? "" : ", ") << '"' << names[i] << '"';
  out << ']';
}

}  // namespace

std::optional<Kind> kind_for(const std::filesystem::path& database, std::string_view name) {
  const auto file_name = files::raw_file_name(database);
  if (!file_name || !utf8::valid(*file_name)) return std::nullopt;
  for (Kind kind : {Kind::backup, Kind::failed}) {
    std::string prefix = *file_name;
    prefix.push_back('.');
    prefix.append(kind_name(kind));
    prefix.push_back('.');
    // For the database "a.db", "a.db.backup.17" passes with the tail "17", "a.db.backup." fails on
    // length and "a.db.backup.1x" on its digits. A leading "+", which the rotation accepts, is
    // refused here.
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        all_digits(name.substr(prefix.size())))
      return kind;
  }
  return std::nullopt;
}

StoreResult<std::vector<BackupFile>> list_backups(const std::filesystem::path& database) {
  const std::filesystem::path dir = files::directory_of(database);
  std::vector<BackupFile> list;
  for (std::string& name : KIVO_TRY(files::entry_names(dir))) {
    if (!utf8::valid(name)) continue;
    const auto kind = kind_for(database, name);
    if (!kind) continue;
    // An error here, such as an entry that vanished since the folder was read, ends the listing
    // instead of skipping the entry.
    const files::EntryInfo info = KIVO_TRY(files::entry_info(dir, name));
    if (!info.regular) continue;
    list.push_back({std::move(name), *kind, info.bytes});
  }
  std::stable_sort(list.begin(), list.end(), [](const BackupFile& a, const BackupFile& b) { return a.name < b.name; });
  return list;
}

StoreResult<DeleteResult> delete_backups(const std::filesystem::path& database, std::span<const std::string> names,
                                         bool confirmed) {
  if (!confirmed) return StoreError::invalid("Confirm before deleting backups.");
  if (names.size() > max_delete_names) return StoreError::invalid("Invalid backup selection.");
  // Runs over the whole selection before the first removal, so one bad name leaves the folder
  // unchanged. An accepted name is the database's own file name, a kind and digits, so it holds no
  // slash and stays inside dir.
  for (const std::string& name : names)
    if (!kind_for(database, name)) return StoreError::invalid("Invalid backup selection.");

  const std::filesystem::path dir = files::directory_of(database);
  DeleteResult result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Searches only the names before i: in "x", "y", "x" the third is found at index 0 and
    // skipped. The search is quadratic, which the limit on the number of names keeps small.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), name) != names.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    const auto info = files::entry_info(dir, name);
    bool removed = false;
    if (info && info->regular) {
      std::error_code error;
      // remove answers false without setting an error when the file is already gone; that name
      // then counts as failed, and the loop goes on with the rest.
      removed = std::filesystem::remove(dir / name, error) && !error;
    }
    (removed ? result.deleted : result.failed).push_back(name);
  }
  return result;
}

void write_json(std::string& out, const BackupFile& file) {
  json::ObjectWriter o(out);
  o.string("name", file.name);
  o.string("kind", kind_name(file.kind));
  o.unsigned_integer("bytes", file.bytes);
  o.end();
}

std::string to_json(std::span<const BackupFile> files) {
  std::string out;
  json::ArrayWriter list(out);
  for (const BackupFile& file : files) write_json(list.next(), file);
  list.end();
  return out;
}

std::string to_json(const DeleteResult& result) {
  std::string out;
  json::ObjectWriter o(out);
  write_names(o.key("deleted"), result.deleted);
  write_names(o.key("failed"), result.failed);
  o.end();
  return out;
}

void PrintTo(const BackupFile& file, std::ostream* out) {
  *out << '{' << file.name << ", " << kind_name(file.kind) << ", " << file.bytes << '}';
}

void PrintTo(const DeleteResult& result, std::ostream* out) {
  *out << "{deleted: ";
  print_names(*out, result.deleted);
  *out << ", failed: ";
  print_names(*out, result.failed);
  *out << '}';
}

}  // namespace kivo_core::backups
