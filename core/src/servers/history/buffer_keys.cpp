/*
 * Turns conversation names into the keys their rows are stored under, using the casemapping saved
 * for the server. An unknown server or unrecognised token falls back to rfc1459; only database
 * errors are passed on.
 */
#include "servers/store/database.hpp"

namespace kivo_core::servers {

StoreResult<Casemapping> ServerStore::casemapping(std::int64_t server_id) {
  auto stmt = KIVO_TRY(db_.prepare_cached("SELECT casemapping FROM servers WHERE id=?1", server_id));
  if (!KIVO_TRY(stmt.step())) return Casemapping(Casemapping::rfc1459);  // no such server
  const std::string token = KIVO_TRY(stmt.text(0));
  return Casemapping::from_token(token).value_or(Casemapping(Casemapping::rfc1459));
}

StoreResult<std::string> ServerStore::fold(std::int64_t server_id, std::string_view name) {
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  return mapping.fold(name);
}

}  // namespace kivo_core::servers
