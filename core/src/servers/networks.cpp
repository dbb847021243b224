/*
 * Turns the networks a bouncer reports into child rows of the bouncer's row in the servers table,
 * and works out which server an entry connects through. A report reaches upsert_network through
 * set_networks (the whole list) or update_network (one network), and names and hosts pass through
 * plain_text before they are stored. Removed entries stay in the table with removed=1, so lookups
 * of live entries ask for removed=0. Each bouncer report is applied in one immediate transaction,
 * so a step that fails leaves the stored list as it was.
 */
#include "servers/networks.hpp"

#include "irc/protocol/records.hpp"
#include "servers/database.hpp"
#include "servers/text_rules.hpp"

#include <algorithm>
#include <utility>

namespace kivo_core::servers {

namespace {

// Control characters and the invisible characters that reorder or hide text.
constexpr bool dropped(char32_t c) {
  if (text::is_control(c)) return true;
  if (c == 0x061C || c == 0xFEFF) return true;
  // Zero-width characters and the left-to-right and right-to-left marks; the next range holds the
  // directional embeddings and overrides.
  if (c >= 0x200B && c <= 0x200F) return true;
  if (c >= 0x202A && c <= 0x202E) return true;
  return c >= 0x2060 && c <= 0x2069;
}

// Null means the report did not carry the attribute, which upsert_network treats differently from
// an empty value. The pointer is into the network's own map.
const std::string* attribute(const irc::BouncerNetwork& network, std::string_view name) {
  const auto it = network.attributes.find(std::string(name));
  return it == network.attributes.end() ? nullptr : &it->second;
}

const Server* find(std::span<const Server> servers, std::int64_t id) {
  const auto it = std::find_if(servers.begin(), servers.end(), [id](const Server& s) { return s.id == id; });
  return it == servers.end() ? nullptr : &*it;
}

// Archives one network entry; its id is never given again.
StoreResult<void> archive_entry(Connection& db, std::int64_t id) {
  {
    // upsert_network takes the highest id over this table and servers, so an id recorded here
    // still counts when the next one is chosen.
    auto stmt = KIVO_TRY(db.prepare("INSERT INTO removed_servers(id, credentials_pending) VALUES (?1, 0)", id));
    KIVO_TRY_VOID(stmt.run());
  }
  auto stmt = KIVO_TRY(db.prepare("UPDATE servers SET removed=1 WHERE id=?1", id));
  return stmt.run();
}

}  // namespace

// --- Connect plans ---------------------------------------------------------------------------

Result<ConnectPlan, TextError> connect_plan(std::span<const Server> servers, std::int64_t id) {
  const Server* entry = find(servers, id);
  if (entry == nullptr) return TextError::of("Server not found.");
  ConnectPlan plan;
  plan.autojoin = entry->details.autojoin;
  plan.on_connect = entry->details.on_connect;
  if (!entry->parent_id) {
    // The plan points into the caller's list, which therefore has to outlive it.
    plan.server = entry;
    plan.target_id = entry->id;
    plan.direct = true;
    return plan;
  }
  // A network is reached through its parent: the bouncer supplies the server and target id, while
  // autojoin and on_connect stay those of the network entry itself.
  const Server* bouncer = find(servers, *entry->parent_id);
  if (bouncer == nullptr) return TextError::of("This network's bouncer no longer exists.");
  plan.server = bouncer;
  plan.target_id = bouncer->id;
  if (entry->netid) plan.netid = std::string_view(*entry->netid);
  plan.direct = false;
  return plan;
}

// --- Texts from the bouncer ------------------------------------------------------------------

std::string plain_text(std::string_view input, std::size_t limit) {
  // The limit counts code points kept, not bytes. Dropped characters use none of it, and an
  // invalid sequence becomes one replacement character that does: with limit 3, "a", U+200B, "bcd"
  // gives "abc".
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < input.size() && kept < limit) {
    const utf8::Decoded d = utf8::decode(input, pos);
    pos += d.length;
    if (d.valid && dropped(d.code_point)) continue;
    utf8::append(out, d.valid ? d.code_point : utf8::replacement);
    ++kept;
  }
  return out;
}

std::string network_name(std::string_view netid, std::optional<std::string_view> name) {
  if (name) {
    const std::string clean = plain_text(*name, max_network_name);
    // Trimming follows the cleaning, so a name made only of spaces or dropped characters ends up
    // empty and the netid is used instead.
    const std::string_view trimmed = unicode_space::trim(clean);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return plain_text(netid, max_network_name);
}

// --- Storing entries -------------------------------------------------------------------------

StoreResult<bool> is_bouncer(Connection& db, std::int64_t id) {
  // Any live entry without a parent passes, whether or not it has networks yet. EXISTS answers one
  // row in either case, hence single_row.
  auto stmt = KIVO_TRY(
      db.prepare("SELECT EXISTS(SELECT 1 FROM servers WHERE id=?1 AND removed=0 AND parent_id IS NULL)", id));
  KIVO_TRY_VOID(stmt.single_row());
  return stmt.flag(0);
}

StoreResult<void> upsert_network(Connection& db, std::int64_t bouncer_id, const irc::BouncerNetwork& network) {
  std::int64_t port = 0;
  std::string nickname;
  std::int64_t tls = 0;
  {
    // A new network inherits port, nickname and tls from its bouncer; this also refuses an id that
    // is removed or is itself a network.
    auto stmt = KIVO_TRY(db.prepare(
        "SELECT port, nickname, tls FROM servers WHERE id=?1 AND removed=0 AND parent_id IS NULL", bouncer_id));
    if (!KIVO_TRY(stmt.step())) return StoreError::invalid("Server not found.");
    port = KIVO_TRY(stmt.integer(0));
    nickname = KIVO_TRY(stmt.text(1));
    tls = KIVO_TRY(stmt.integer(2));
  }
  const std::string* name = attribute(network, "name");
  const std::string* host_attribute = attribute(network, "host");
  const std::optional<std::string> host =
      host_attribute != nullptr ? std::optional<std::string>(plain_text(*host_attribute, max_network_host)) : std::nullopt;

  std::optional<std::int64_t> existing;
  {
    auto stmt = KIVO_TRY(
        db.prepare("SELECT id FROM servers WHERE parent_id=?1 AND netid=?2 AND removed=0", bouncer_id, network.netid));
    if (KIVO_TRY(stmt.step())) existing = KIVO_TRY(stmt.integer(0));
  }
  // Only attributes present in the report are written, so a partial update keeps the rest. An
  // empty name sets the name back to the netid, while an empty host is stored as empty.
  if (existing) {
    if (name != nullptr) {
      auto stmt = KIVO_TRY(
          db.prepare("UPDATE servers SET name=?2 WHERE id=?1", *existing, network_name(network.netid, *name)));
      KIVO_TRY_VOID(stmt.run());
    }
    if (host) {
      auto stmt = KIVO_TRY(db.prepare("UPDATE servers SET host=?2 WHERE id=?1", *existing, *host));
      KIVO_TRY_VOID(stmt.run());
    }
    return {};
  }

  {
    auto stmt = KIVO_TRY(db.prepare("SELECT count(*) FROM servers WHERE parent_id=?1 AND removed=0", bouncer_id));
    KIVO_TRY_VOID(stmt.single_row());
    // At the limit a new network is skipped and the call still succeeds; networks already stored
    // were updated above and never get here.
    if (KIVO_TRY(stmt.integer(0)) >= max_networks) return {};
  }
  const std::optional<std::string_view> given_name =
      name != nullptr ? std::optional<std::string_view>(*name) : std::nullopt;
  // The id is one above the highest in both tables: with 7 in servers and 9 in removed_servers the
  // new row gets 10, and with both empty it gets 1.
  auto stmt = KIVO_TRY(db.prepare(
      "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect, parent_id, netid) VALUES ((SELECT "
      "coalesce(max(id), 0) + 1 FROM (SELECT id FROM servers UNION ALL SELECT id FROM removed_servers)), ?1, ?2, ?3, "
      "?4, ?5, 1, ?6, ?7)",
      network_name(network.netid, given_name), host.value_or(std::string()), port, nickname, tls, bouncer_id,
      network.netid));
  return stmt.run();
}

StoreResult<void> ServerStore::set_networks(std::int64_t bouncer_id, std::span<const irc::BouncerNetwork> networks) {
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  if (!KIVO_TRY(is_bouncer(db_, bouncer_id))) return {};  // nothing changed; the transaction rolls back
  // Live entries as they were before the report. With "a" and "b" stored and "b" and "c" reported,
  // "b" is updated, "c" inserted and "a" archived.
  std::vector<std::pair<std::int64_t, std::string>> before;
  {
    auto stmt = KIVO_TRY(db_.prepare("SELECT id, netid FROM servers WHERE parent_id=?1 AND removed=0", bouncer_id));
    while (KIVO_TRY(stmt.step())) {
      const std::int64_t id = KIVO_TRY(stmt.integer(0));
      before.emplace_back(id, KIVO_TRY(stmt.text(1)));
    }
  }
  for (const irc::BouncerNetwork& network : networks) KIVO_TRY_VOID(upsert_network(db_, bouncer_id, network));
  for (const auto& [id, netid] : before) {
    // The init-capture names the structured binding anew, as not every compiler lets a lambda
    // capture one directly.
    const bool listed = std::any_of(networks.begin(), networks.end(),
                                    [&netid = netid](const irc::BouncerNetwork& n) { return n.netid == netid; });
    if (!listed) KIVO_TRY_VOID(archive_entry(db_, id));
  }
  return tx.commit();
}

StoreResult<void> ServerStore::update_network(std::int64_t bouncer_id, const irc::BouncerNetwork& network) {
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  // An id that is not a live bouncer changes nothing and still answers success.
  if (KIVO_TRY(is_bouncer(db_, bouncer_id))) KIVO_TRY_VOID(upsert_network(db_, bouncer_id, network));
  return tx.commit();
}

StoreResult<void> ServerStore::remove_network(std::int64_t bouncer_id, std::string_view netid) {
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  std::optional<std::int64_t> entry;
  {
    auto stmt =
        KIVO_TRY(db_.prepare("SELECT id FROM servers WHERE parent_id=?1 AND netid=?2 AND removed=0", bouncer_id, netid));
    if (KIVO_TRY(stmt.step())) entry = KIVO_TRY(stmt.integer(0));
  }
  // An unknown netid is no error, so a repeated removal succeeds without a change.
  if (entry) KIVO_TRY_VOID(archive_entry(db_, *entry));
  return tx.commit();
}

StoreResult<void> ServerStore::set_network_connect(std::int64_t id, bool autoconnect) {
  auto stmt = KIVO_TRY(db_.prepare("UPDATE servers SET autoconnect=?2 WHERE id=?1 AND removed=0 AND parent_id IS NOT NULL",
                                   id, std::int64_t{autoconnect}));
  KIVO_TRY_VOID(stmt.run());
  // SQLite counts matched rows even when the value stays the same, so zero means there is no live
  // network with this id.
  if (db_.changes() == 0) return StoreError::invalid("Network not found.");
  return {};
}

}  // namespace kivo_core::servers
