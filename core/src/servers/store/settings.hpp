#pragma once
// Settings documents: every profile-wide setting is one named JSON document in the `settings`
// table, inserted or replaced whole and never deleted. A document without a row is absent and
// reads as its default; a stored text that does not read is refused with the document's own
// sentence and left as it is until the next write replaces it.

#include "servers/store/errors.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::servers {

class Connection;

// Document names.
inline constexpr std::string_view general_document = "general";
inline constexpr std::string_view proxy_document = "proxy";
inline constexpr std::string_view mentions_document = "mentions";
inline constexpr std::string_view monitor_document = "channel_monitor";
inline constexpr std::string_view sts_document = "sts";
inline constexpr std::string_view mentions_cleared_document = "mentions_cleared";
inline constexpr std::string_view monitor_cleared_document = "monitor_cleared";

// The refusal of a document that cannot be written as JSON.
inline constexpr std::string_view unsaved_settings = "Could not save the settings.";

// The stored text of a document, or none when it has no row. A value stored as anything other
// than text is a database error.
[[nodiscard]] StoreResult<std::optional<std::string>> read_document(Connection& db, std::string_view name);
// Inserts the document or replaces its text: one statement.
[[nodiscard]] StoreResult<void> write_document(Connection& db, std::string_view name, std::string_view text);

// One kind of document: its name, the sentence shown when its stored text does not read, and
// its JSON form. Absent, the document is `T{}`.
template <class T>
struct SettingsDocument {
  std::string_view name;
  std::string_view unreadable;
  // The document from its stored text; none for any failure (malformed JSON, a value of another
  // shape, a missing or repeated key, a number out of range, characters after the value).
  std::optional<T> (*read)(std::string_view text);
  // The compact JSON text.
  std::string (*write)(const T& value);
};

}  // namespace kivo_core::servers
