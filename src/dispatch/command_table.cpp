/*
 * Holds the fixed list of commands as compile-time data and answers lookups on it. Parameter lists
 * are static arrays that the table rows view through spans, so nothing is copied or freed and the
 * views hold for the life of the process. find_command turns a name into a row position, and the
 * registry and the dispatcher use that position for bodies and specs alike. command_table_json
 * walks the same rows, so the page's wrappers and the decoding follow one source. Once the lookup
 * map is built, nothing here changes.
 */
#include "dispatch/command_table.hpp"

#include "base/json_writer.hpp"

#include <array>
#include <unordered_map>

namespace kivo_desktop {

namespace {

using K = ArgKind;
constexpr auto sync = CommandKind::sync;
constexpr auto async = CommandKind::async;

// A C array cannot have zero elements, so commands without parameters share this empty std::array;
// its span is empty, and the dispatcher then skips parsing the argument text altogether.
constexpr std::array<Param, 0> none{};
// The keys are the contract with the page and with the bodies, which read arguments by the same
// strings, so a renamed key must change on all sides. This list serves several rows, and an edit
// here alters each of them.
constexpr Param id[] = {{"id", K::integer}};
constexpr Param id_confirmed[] = {{"id", K::integer}, {"confirmed", K::flag}};
constexpr Param subscription[] = {{"subscription", K::unsigned_integer}};

// The order of the entries is the order of decoding and of the args list in command_table_json,
// while bodies look values up by key, so reordering leaves the bodies unaffected.
constexpr Param connect_server[] = {{"id", K::integer},
                                    {"auth", K::optional_sasl_input},
                                    {"useSaved", K::flag},
                                    {"serverPassword", K::optional_password_input},
                                    {"useSavedServerPassword", K::flag},
                                    {"useClientCertificate", K::flag}};
constexpr Param disconnect_server[] = {{"id", K::integer}, {"quit", K::optional_text}};
constexpr Param network_change[] = {
    {"id", K::integer}, {"settings", K::network_settings}, {"password", K::optional_password_input}};

constexpr Param target_text[] = {{"id", K::integer}, {"target", K::text}, {"text", K::text}};
constexpr Param send_multiline[] = {{"id", K::integer}, {"target", K::text}, {"lines", K::texts}};
constexpr Param send_ctcp[] = {
    {"id", K::integer}, {"target", K::text}, {"command", K::text}, {"params", K::text}};
constexpr Param send_raw[] = {{"id", K::integer}, {"line", K::text}};
constexpr Param set_typing[] = {{"id", K::integer}, {"target", K::text}, {"state", K::typing_state}};
constexpr Param mark_read[] = {{"id", K::integer}, {"target", K::text}, {"time", K::integer}};

constexpr Param join_channel[] = {{"id", K::integer}, {"channel", K::text}, {"key", K::text}};
constexpr Param part_channel[] = {{"id", K::integer}, {"channel", K::text}, {"reason", K::text}};
// Also serves the whois row, so a parameter added for change_nickname would become part of whois
// as well.
constexpr Param change_nickname[] = {{"id", K::integer}, {"nickname", K::text}};
constexpr Param set_realname[] = {{"id", K::integer}, {"realname", K::text}};
constexpr Param set_topic[] = {{"id", K::integer}, {"channel", K::text}, {"topic", K::optional_text}};
constexpr Param set_mode[] = {{"id", K::integer}, {"target", K::text}, {"change", K::text}};
constexpr Param kick_member[] = {
    {"id", K::integer}, {"channel", K::text}, {"nickname", K::text}, {"reason", K::text}};
constexpr Param request_channel_list[] = {{"id", K::integer}, {"force", K::flag}};
constexpr Param search_channel_list[] = {{"id", K::integer}, {"query", K::text}};

constexpr Param save_password[] = {{"id", K::integer}, {"input", K::password_input}};
constexpr Param save_sasl[] = {{"id", K::integer}, {"auth", K::sasl_input}};
// The id has an optional kind here and in delete_proxy_password, unlike the plain integer id of
// save_password.
constexpr Param save_proxy_password[] = {{"id", K::optional_integer}, {"input", K::password_input}};
constexpr Param delete_proxy_password[] = {{"id", K::optional_integer}, {"confirmed", K::flag}};
constexpr Param save_client_certificate[] = {
    {"id", K::integer}, {"certPath", K::text}, {"keyPath", K::optional_text}};
constexpr Param load_trusted_roots[] = {{"path", K::text}};

constexpr Param add_server[] = {{"server", K::new_server}, {"details", K::server_details}};
constexpr Param remove_server[] = {{"id", K::integer}, {"keepHistory", K::flag}, {"confirmed", K::flag}};
constexpr Param update_server[] = {{"id", K::integer}, {"server", K::new_server}, {"details", K::server_details}};
constexpr Param set_network_connect[] = {{"id", K::integer}, {"connect", K::flag}};
constexpr Param trust_certificate[] = {{"id", K::integer}, {"fingerprint", K::text}};

constexpr Param id_buffer[] = {{"id", K::integer}, {"buffer", K::text}};
constexpr Param load_history[] = {{"id", K::integer}, {"buffer", K::text}, {"after", K::optional_integer}};
constexpr Param set_buffer_closed[] = {{"id", K::integer}, {"buffer", K::text}, {"closed", K::flag}};
constexpr Param save_draft[] = {{"id", K::integer}, {"buffer", K::text}, {"text", K::text}};
constexpr Param set_history_enabled[] = {{"enabled", K::flag}};
constexpr Param set_retention[] = {{"days", K::optional_days}, {"confirmed", K::flag}};
constexpr Param confirmed[] = {{"confirmed", K::flag}};
constexpr Param clear_buffer[] = {{"id", K::integer}, {"buffer", K::text}, {"confirmed", K::flag}};
constexpr Param delete_backups[] = {{"names", K::texts}, {"confirmed", K::flag}};

// add_ignore and remove_ignore share this list, so an entry is named for removal by the same id,
// nick and channel it was added with.
constexpr Param ignore_entry[] = {{"id", K::integer}, {"nick", K::text}, {"channel", K::text}};
constexpr Param general_settings[] = {{"settings", K::general_settings}};
constexpr Param proxy_settings[] = {{"settings", K::proxy_settings}};
constexpr Param mention_rules[] = {{"rules", K::mention_rules}};
constexpr Param monitor_rules[] = {{"rules", K::monitor_rules}};

// A row's position is its index everywhere else: the registry sizes its body vectors by this
// table, and the dispatcher reads the spec at the found index. Positions are worked out from names
// at run time, so rows can be inserted or moved without touching the bodies. Names must stay
// unique, because the lookup keeps only the first row of a repeated name.
constexpr CommandSpec table[] = {
    // Shell and profile
    {"about", sync, none},
    {"quit_app", sync, none},
    {"profile_needs_upgrade", sync, none},
    {"upgrade_profile", sync, none},
    {"default_nickname", sync, none},
    // Event feed
    {"subscribe_server", sync, id},
    {"next_events", async, subscription},
    {"unsubscribe", sync, subscription},
    // Connections and bouncer networks
    {"connect_server", async, connect_server},
    {"connect_network", async, id},
    {"autoconnect", async, none},
    {"disconnect_server", async, disconnect_server},
    {"add_network", async, network_change},
    {"change_network", async, network_change},
    {"delete_network", async, id_confirmed},
    // Messages
    {"send_message", async, target_text},
    {"send_multiline", async, send_multiline},
    {"send_notice", async, target_text},
    {"send_ctcp", async, send_ctcp},
    {"send_raw", async, send_raw},
    {"set_typing", async, set_typing},
    {"mark_read", async, mark_read},
    // Channels and users
    {"join_channel", async, join_channel},
    {"part_channel", async, part_channel},
    {"change_nickname", async, change_nickname},
    {"set_realname", async, set_realname},
    {"set_topic", async, set_topic},
    {"set_mode", async, set_mode},
    {"kick_member", async, kick_member},
    {"whois", async, change_nickname},
    {"request_channel_list", async, request_channel_list},
    {"search_channel_list", async, search_channel_list},
    // Credentials and certificates
    {"saved_sign_in", async, id},
    {"save_server_password", async, save_password},
    {"delete_server_password", async, id_confirmed},
    {"save_nickserv_password", async, save_password},
    {"delete_nickserv_password", async, id_confirmed},
    {"save_sasl_credentials", async, save_sasl},
    {"delete_sasl_credentials", async, id_confirmed},
    {"save_proxy_password", async, save_proxy_password},
    {"delete_proxy_password", async, delete_proxy_password},
    {"save_client_certificate", async, save_client_certificate},
    {"load_trusted_roots", async, load_trusted_roots},
    // Servers
    {"add_server", async, add_server},
    {"remove_server", async, remove_server},
    {"retry_credential_cleanup", async, none},
    {"list_servers", sync, none},
    {"update_server", sync, update_server},
    {"list_archived_servers", sync, none},
    {"delete_archived_server", sync, id_confirmed},
    {"set_network_connect", sync, set_network_connect},
    {"clear_client_certificate", sync, id},
    {"trust_certificate", sync, trust_certificate},
    {"pending_credential_cleanup", sync, none},
    // Conversations, history and backups
    {"list_buffers", sync, id},
    {"set_buffer_closed", sync, set_buffer_closed},
    {"load_history", sync, load_history},
    {"load_draft", sync, id_buffer},
    {"save_draft", sync, save_draft},
    {"history_settings", sync, none},
    {"set_history_enabled", sync, set_history_enabled},
    {"set_retention", sync, set_retention},
    {"clear_history", sync, confirmed},
    {"clear_buffer", sync, clear_buffer},
    {"list_backups", sync, none},
    {"delete_backups", sync, delete_backups},
    // Ignores, settings, mentions and monitored channels
    {"list_ignores", sync, id},
    {"add_ignore", sync, ignore_entry},
    {"remove_ignore", sync, ignore_entry},
    {"general_settings", sync, none},
    {"set_general_settings", sync, general_settings},
    {"proxy_settings", sync, none},
    {"set_proxy_settings", sync, proxy_settings},
    {"mention_rules", sync, none},
    {"set_mention_rules", sync, mention_rules},
    {"list_mentions", sync, none},
    {"clear_mentions", sync, none},
    {"monitor_rules", sync, none},
    {"set_monitor_rules", sync, monitor_rules},
    {"list_monitored", sync, none},
    {"clear_monitor", sync, none},
};

// Names are 5 to 26 bytes long; anything else is looked up no further.
constexpr std::size_t shortest_name = 5;
// The bounds follow the table: about and whois have 5 bytes, pending_credential_cleanup has 7 + 1
// + 10 + 1 + 7 = 26. A new name outside them must widen them, or find_command refuses a name that
// is in the table and registering its body ends the process.
constexpr std::size_t longest_name = 26;

}  // namespace

std::span<const CommandSpec> command_table() { return table; }

std::optional<std::size_t> find_command(std::string_view name) {
  // A 4-byte name or a 27-byte one returns here without being hashed or touching the map.
  if (name.size() < shortest_name || name.size() > longest_name) return std::nullopt;
  // Built on the first name that passes the length check. The language runs this initialisation
  // once even when threads arrive together, and later calls only read, so no lock is needed. The
  // keys view the table's string literals and copy nothing.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::size_t> map;
    for (std::size_t i = 0; i < std::size(table); ++i) map.emplace(table[i].name, i);
    return map;
  }();
  const auto found = index.find(name);
  // A name of fitting length still needs an exact match: "About" has 5 bytes and ends here.
  if (found == index.end()) return std::nullopt;
  return found->second;
}

// The writers nest over one output string, so each inner writer must be ended before its outer one
// goes on; otherwise the brackets would close in the wrong places.
std::string command_table_json() {
  namespace json = kivo_core::json;
  std::string out;
  json::ArrayWriter commands(out);
  for (const CommandSpec& command : table) {
    json::ObjectWriter o(commands.next());
    o.string("name", command.name);
    // Anything but sync is written as async, so a third kind would need its own text here.
    o.string("kind", command.kind == CommandKind::sync ? "sync" : "async");
    json::ArrayWriter args(o.key("args"));
    // A command without parameters skips this loop, so about yields
    // {"name":"about","kind":"sync","args":[]}.
    for (const Param& param : command.params) {
      json::ObjectWriter a(args.next());
      a.string("key", param.key);
      a.string("type", arg_kind_name(param.kind));
      a.end();
    }
    args.end();
    o.end();
  }
  commands.end();
  return out;
}

}  // namespace kivo_desktop
