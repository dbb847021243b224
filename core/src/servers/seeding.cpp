/*
 * Opens a profile and, only when this open made its schema, stores one starter server and then its
 * details under the id `add` answered.
 */
#include "servers/seeding.hpp"

#include "irc/protocol/text.hpp"
#include "servers/database.hpp"
#include "base/unicode_space.hpp"

namespace kivo_core::servers {

std::optional<std::string> default_nickname(std::string_view candidate) {
  const std::string_view trimmed = unicode_space::trim(candidate);
  if (!irc::valid_nickname(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

StoreResult<ServerStore> ServerStore::open_seeded(const std::filesystem::path& path,
                                                  std::optional<std::string_view> nickname) {
  auto opened = KIVO_TRY(open_reporting_creation(path));
  // When several openers race on a new file, only the one that created the schema goes on to seed;
  // the others return here.
  if (!opened.created) return std::move(opened.store);

  ServerStore& store = opened.store;
  NewServer network;
  network.name = std::string(seeded_name);
  network.host = std::string(seeded_host);
  network.port = seeded_port;
  // An absent nickname and a refused one both become none, so either way the fallback is used.
  network.nickname = (nickname ? default_nickname(*nickname) : std::nullopt).value_or(std::string(fallback_nickname));
  network.tls = true;
  network.autoconnect = false;
  const std::int64_t id = KIVO_TRY(store.add(network));

  ServerDetails details;
  details.realname = std::string(seeded_realname);
  details.autojoin = {"#kivo", "#Norvalen"};
  KIVO_TRY_VOID(store.set_details(id, details));
  return std::move(opened.store);
}

}  // namespace kivo_core::servers
