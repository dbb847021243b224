/*
 * Keeps what is known about conversations besides their messages: which are closed, how their
 * names are displayed, and their drafts. Closed marks and display names are JSON documents that
 * are read whole, changed in memory and written back whole, while drafts are table rows. All three
 * are looked up by server id and folded name, so different spellings of a name meet in one entry.
 * Display names also have a copy in memory, known_names_, which is valid only while the settings
 * mark stays the same.
 */
#include "servers/history/buffers.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "servers/store/database.hpp"
#include "servers/store/settings.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kivo_core::servers {

namespace {

constexpr std::string_view names_document = "buffer_names";
constexpr std::string_view closed_document = "closed_buffers";

// U+FEFF is not in this set, so is_command_draft tests for it separately.
bool white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A member name holding a decimal integer in the signed 64-bit range.
std::optional<std::int64_t> server_id_of(std::string_view name) {
  // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first and "+12"
  // reads as 12.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  const std::string_view digits = !name.empty() && name.front() == '-' ? name.substr(1) : name;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // The digits were checked above, so this mainly catches overflow: 9223372036854775808 is one too
  // large and yields no id.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

// One bad server id or one value of the wrong type rejects the whole document, not just that
// entry. Ids are compared as numbers, so "1" and "+1" are the same server and the later one
// counts.
std::optional<BufferNames> parse_names(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  BufferNames names;
  for (const json::Member& server : doc->members) {
    const auto id = server_id_of(server.key);
    if (!id || !server.value.is_object()) return std::nullopt;
    std::map<std::string, std::string> entries;
    for (const json::Member& entry : server.value.members) {
      if (!entry.value.is_string()) return std::nullopt;
      entries[entry.key] = entry.value.string;  // a repeated key keeps its later name
    }
    names[*id] = std::move(entries);  // a repeated server keeps its later value
  }
  return names;
}

std::optional<ClosedBuffers> parse_closed(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ClosedBuffers closed;
  for (const json::Member& server : doc->members) {
    const auto id = server_id_of(server.key);
    // The rule is the same as for the names: a single unusable member makes the whole document
    // unreadable. Repeated keys in the array simply merge in the set.
    if (!id || !server.value.is_array()) return std::nullopt;
    std::set<std::string> keys;
    for (const json::Value& key : server.value.items) {
      if (!key.is_string()) return std::nullopt;
      keys.insert(key.string);
    }
    closed[*id] = std::move(keys);
  }
  return closed;
}

// JSON member names have to be strings, so the number is put in quotes: 7 becomes "7": with its
// colon.
void write_id(std::string& out, std::int64_t id) {
  out.push_back('"');
  json::write_int(out, id);
  out.append("\":");
}

// None when a text is not valid UTF-8: written as JSON it would come back as another text.
std::optional<std::string> names_json(const BufferNames& names) {
  std::string out = "{";
  for (const auto& [id, entries] : names) {
    // Anything beyond the opening brace means a server was already written, so a comma is due.
    // Inside a server the length no longer tells this, hence the separate flag.
    if (out.size() > 1) out.push_back(',');
    write_id(out, id);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, name] : entries) {
      if (!utf8::valid(key) || !utf8::valid(name)) return std::nullopt;
      if (!first) out.push_back(',');
      first = false;
      json::write_string(out, key);
      out.push_back(':');
      json::write_string(out, name);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::optional<std::string> closed_json(const ClosedBuffers& closed) {
  std::string out = "{";
  for (const auto& [id, keys] : closed) {
    if (out.size() > 1) out.push_back(',');
    write_id(out, id);
    out.push_back('[');
    bool first = true;
    for (const std::string& key : keys) {
      if (!utf8::valid(key)) return std::nullopt;
      if (!first) out.push_back(',');
      first = false;
      json::write_string(out, key);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return out;
}

}  // namespace

// Only missing or unreadable text counts as empty; a failed database read is still returned as an
// error. After unreadable text, the next write_names replaces the document with what the caller
// built from the empty one.
StoreResult<BufferNames> read_names(Connection& db) {
  const auto text = KIVO_TRY(read_document(db, names_document));
  if (!text) return BufferNames{};
  return parse_names(*text).value_or(BufferNames{});
}

StoreResult<void> write_names(Connection& db, const BufferNames& names) {
  // The text is complete before anything is written, so a name that cannot be saved leaves the
  // stored document as it was.
  const auto text = names_json(names);
  if (!text) return StoreError::invalid("Could not save the conversation names.");
  return write_document(db, names_document, *text);
}

StoreResult<ClosedBuffers> read_closed(Connection& db) {
  const auto text = KIVO_TRY(read_document(db, closed_document));
  if (!text) return ClosedBuffers{};
  return parse_closed(*text).value_or(ClosedBuffers{});
}

StoreResult<void> write_closed(Connection& db, const ClosedBuffers& closed) {
  const auto text = closed_json(closed);
  if (!text) return StoreError::invalid("Could not save the closed conversations.");
  return write_document(db, closed_document, *text);
}

// Both "/join" and "  /join" are commands, "hi /join" is not, because the first other character
// ends the search. Empty text, text of nothing but white space and text with invalid UTF-8 before
// any slash are not commands either.
bool is_command_draft(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid) return false;
    if (d.code_point == U'/') return true;
    if (!white_space(d.code_point) && d.code_point != 0xFEFF) return false;
    // The position moves by the length of the decoded character, since white space such as U+3000
    // takes several bytes.
    pos += d.length;
  }
  return false;
}

// --- Conversations ---------------------------------------------------------------------------

StoreResult<std::vector<std::string>> ServerStore::buffers(std::int64_t server_id) {
  // The list comes out of a std::set and is therefore sorted, which the binary search below
  // depends on.
  const std::vector<std::string> closed = KIVO_TRY(closed_buffers(server_id));
  std::vector<std::string> open;
  {
    // UNION drops duplicates, so a conversation with both messages and a draft is listed once, and
    // one with only a draft is listed too.
    auto stmt = KIVO_TRY(db_.prepare(
        "SELECT buffer FROM messages WHERE server_id=?1 UNION SELECT buffer FROM drafts WHERE server_id=?1 "
        "ORDER BY buffer",
        server_id));
    while (KIVO_TRY(stmt.step())) {
      std::string key = KIVO_TRY(stmt.text(0));
      if (!std::binary_search(closed.begin(), closed.end(), key)) open.push_back(std::move(key));
    }
  }
  const BufferNames names = KIVO_TRY(read_names(db_));
  if (const auto server = names.find(server_id); server != names.end()) {
    // Display names go in last because the closed marks are compared by key. The list keeps the
    // order of the keys, and a key without a recorded name is shown as it is.
    for (std::string& key : open) {
      if (const auto name = server->second.find(key); name != server->second.end()) key = name->second;
    }
  }
  return open;
}

StoreResult<bool> ServerStore::has_buffer(std::int64_t server_id, std::string_view buffer) {
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::string key = mapping.fold(buffer);
  // A draft alone is enough for a conversation to exist, which matches what buffers() lists.
  auto stmt = KIVO_TRY(db_.prepare(
      "SELECT EXISTS(SELECT 1 FROM messages WHERE server_id=?1 AND buffer=?2) "
      "OR EXISTS(SELECT 1 FROM drafts WHERE server_id=?1 AND buffer=?2)",
      server_id, key));
  KIVO_TRY_VOID(stmt.single_row());
  return stmt.flag(0);
}

StoreResult<std::vector<std::string>> ServerStore::closed_buffers(std::int64_t server_id) {
  const ClosedBuffers closed = KIVO_TRY(read_closed(db_));
  const auto server = closed.find(server_id);
  if (server == closed.end()) return std::vector<std::string>{};
  return std::vector<std::string>(server->second.begin(), server->second.end());
}

StoreResult<void> ServerStore::set_buffer_closed(std::int64_t server_id, std::string_view buffer, bool closed) {
  // Only a conversation the store holds can be closed.
  if (closed && !KIVO_TRY(has_buffer(server_id, buffer))) return {};
  std::string key = KIVO_TRY(fold(server_id, buffer));
  ClosedBuffers doc = KIVO_TRY(read_closed(db_));
  if (closed) {
    // The insert reports false when the conversation is already closed, and the document is then
    // not written again.
    if (!doc[server_id].insert(std::move(key)).second) return {};
    return write_closed(db_, doc);
  }
  const auto server = doc.find(server_id);
  // Reopening a conversation that is not closed writes nothing. This is the usual case, as
  // append_received asks for it with each message it stores.
  if (server == doc.end() || server->second.erase(key) == 0) return {};
  // A server without closed conversations loses its entry, so no empty arrays gather in the
  // document.
  if (server->second.empty()) doc.erase(server);
  return write_closed(db_, doc);
}

void ServerStore::reopen_for_message(std::int64_t server_id, std::string_view buffer) {
  (void)set_buffer_closed(server_id, buffer, false);  // a failure leaves the mark; nothing to report
}

// Returns the kept copy while the settings mark is unchanged, and otherwise reads the document
// again. The pointer leads into known_names_ and must not be used once that is reset or replaced.
StoreResult<BufferNames*> ServerStore::known_names() {
  // The mark is taken before the document is read. A change in between then makes the copy look
  // outdated and costs one more read; the other order could pass old names off as current.
  const Connection::SettingsMark mark = KIVO_TRY(db_.settings_mark());
  if (!known_names_ || !(known_names_->mark == mark)) {
    // The old copy goes first, so a failed read leaves none behind.
    known_names_.reset();
    BufferNames names = KIVO_TRY(read_names(db_));
    known_names_.emplace(KnownNames{mark, std::move(names)});
  }
  return &known_names_->names;
}

// Records the latest spelling that differs from its key: after "#Chan" a message to "#CHAN"
// replaces the name, while "#chan" leaves it alone. Writing the document moves the settings mark,
// so the new mark is stored with the copy; otherwise the next call would parse everything again.
void ServerStore::remember_name(std::int64_t server_id, std::string_view buffer) {
  const auto mapping = casemapping(server_id);
  if (!mapping) return;
  std::string key = mapping->fold(buffer);
  if (key == buffer) return;  // a folded name never becomes a display name
  // Every message of such a conversation comes here: the document is parsed once and kept.
  auto names = known_names();
  if (!names) return;
  auto& entries = (**names)[server_id];
  const auto known = entries.find(key);
  // An unchanged name ends here, so ordinary messages cause no write.
  if (known != entries.end() && known->second == buffer) return;
  entries.insert_or_assign(std::move(key), std::string(buffer));
  // The message is stored; losing its display name is no failure. The kept copy then differs
  // from the stored document and goes.
  if (!write_names(db_, **names)) {
    known_names_.reset();
    return;
  }
  // The kept copy is what was just written (a rollback of it moves the mark again).
  if (const auto mark = db_.settings_mark()) known_names_->mark = *mark;
  else known_names_.reset();
}

// --- Drafts ----------------------------------------------------------------------------------

StoreResult<std::optional<std::string>> ServerStore::load_draft(std::int64_t server_id, std::string_view buffer) {
  const std::string key = KIVO_TRY(fold(server_id, buffer));
  auto stmt = KIVO_TRY(db_.prepare("SELECT text FROM drafts WHERE server_id=?1 AND buffer=?2", server_id, key));
  if (!KIVO_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(KIVO_TRY(stmt.text(0)));
}

StoreResult<void> ServerStore::save_draft(std::int64_t server_id, std::string_view buffer, std::string_view text) {
  if (buffer.empty()) return StoreError::invalid("Buffer must not be empty.");
  {
    auto stmt =
        KIVO_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM servers WHERE id=?1 AND removed=0)", server_id));
    KIVO_TRY_VOID(stmt.single_row());
    // A server marked as removed is treated like one that does not exist, and no draft is saved
    // for it.
    if (!KIVO_TRY(stmt.flag(0))) return StoreError::invalid("Server not found.");
  }
  const std::string key = KIVO_TRY(fold(server_id, buffer));
  // Empty text and commands are not kept, and any earlier draft is deleted with them. A
  // conversation that had only this draft then disappears from buffers(). Deleting a draft that
  // does not exist still succeeds.
  if (text.empty() || is_command_draft(text)) {
    auto stmt = KIVO_TRY(db_.prepare("DELETE FROM drafts WHERE server_id=?1 AND buffer=?2", server_id, key));
    return stmt.run();
  }
  // There is one draft for each server and key, so saving again replaces the text instead of
  // adding a row.
  auto stmt = KIVO_TRY(db_.prepare(
      "INSERT INTO drafts(server_id, buffer, text) VALUES (?1,?2,?3) "
      "ON CONFLICT(server_id, buffer) DO UPDATE SET text=excluded.text",
      server_id, key, text));
  return stmt.run();
}

}  // namespace kivo_core::servers
