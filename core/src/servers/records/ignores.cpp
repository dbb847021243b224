/*
 * Lists, adds, removes and tests the ignore entries of a server, each a nickname with a channel
 * that may be empty. Which names are equal depends on the server's casemapping, so names are
 * compared here and not in SQL: a change or a test first loads the mapping and the server's whole
 * list. Adding and removing look for the same entry, while the test leaves the decision to
 * Ignore::matches.
 */
#include "servers/store/database.hpp"
#include "servers/records/text_rules.hpp"

#include <algorithm>

namespace kivo_core::servers {

namespace {

// Not empty, and no space, comma or control character.
bool valid_text(std::string_view s) {
  return !s.empty() && text::all_of(s, [](char32_t c) { return c != U' ' && c != U',' && !text::is_control(c); });
}

// The first characters of a channel name are refused, and so is a colon, which starts the trailing
// parameter of an IRC message. valid_text runs first, so front() never reads an empty text.
bool valid_nick(std::string_view nick) {
  return valid_text(nick) && nick.front() != '#' && nick.front() != '&' && nick.front() != ':';
}

bool valid_channel(std::string_view channel) {
  return valid_text(channel) && (channel.front() == '#' || channel.front() == '&');
}

// The same entry under `mapping`: folded nicks equal and folded channels equal (an empty
// channel equals only an empty channel).
bool same_entry(const Ignore& e, std::string_view nick, std::string_view channel, Casemapping mapping) {
  return mapping.equal(e.nick, nick) && mapping.equal(e.channel, channel);
}

}  // namespace

StoreResult<std::vector<Ignore>> ServerStore::ignores(std::int64_t server_id) {
  // NOCASE folds ASCII letters only. It settles the order of the list and has no part in deciding
  // whether two entries are equal.
  auto stmt = KIVO_TRY(db_.prepare(
      "SELECT nick, channel FROM ignores WHERE server_id=?1 ORDER BY nick COLLATE NOCASE, channel COLLATE NOCASE",
      server_id));
  std::vector<Ignore> out;
  while (KIVO_TRY(stmt.step())) {
    Ignore entry;
    entry.nick = KIVO_TRY(stmt.text(0));
    entry.channel = KIVO_TRY(stmt.text(1));
    out.push_back(std::move(entry));
  }
  return out;
}

StoreResult<void> ServerStore::add_ignore(std::int64_t server_id, std::string_view nick, std::string_view channel) {
  if (!valid_nick(nick)) return StoreError::invalid("Enter one nickname to ignore.");
  if (!channel.empty() && !valid_channel(channel)) return StoreError::invalid("Enter a valid channel.");
  {
    // An archived server is refused just like an unknown id.
    auto stmt = KIVO_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM servers WHERE id=?1 AND removed=0)", server_id));
    KIVO_TRY_VOID(stmt.single_row());
    if (!KIVO_TRY(stmt.flag(0))) return StoreError::invalid("Server not found.");
  }
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::vector<Ignore> entries = KIVO_TRY(ignores(server_id));
  // Under rfc1459, "Nick[1]" and "nick{1}" are one nickname, so the second is refused although its
  // bytes differ. The same nickname with another channel is a separate entry.
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const Ignore& e) { return same_entry(e, nick, channel, mapping); }))
    return StoreError::invalid("That nickname is already ignored.");
  auto stmt =
      KIVO_TRY(db_.prepare("INSERT INTO ignores(server_id, nick, channel) VALUES (?1, ?2, ?3)", server_id, nick, channel));
  return stmt.run();
}

StoreResult<void> ServerStore::remove_ignore(std::int64_t server_id, std::string_view nick, std::string_view channel) {
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::vector<Ignore> entries = KIVO_TRY(ignores(server_id));
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const Ignore& e) { return same_entry(e, nick, channel, mapping); });
  if (found == entries.end()) return StoreError::invalid("That nickname is not ignored.");
  // The stored spelling is bound, not the caller's: a request for "nick" that found the entry
  // "Nick" must name that row.
  auto stmt = KIVO_TRY(db_.prepare("DELETE FROM ignores WHERE server_id=?1 AND nick=?2 AND channel=?3", server_id,
                                   found->nick, found->channel));
  return stmt.run();
}

StoreResult<bool> ServerStore::is_ignored(std::int64_t server_id, std::string_view nick, std::string_view channel) {
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::vector<Ignore> entries = KIVO_TRY(ignores(server_id));
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Ignore& e) { return e.matches(nick, channel, mapping); });
}

}  // namespace kivo_core::servers
